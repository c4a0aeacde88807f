/*
 * Reads bindings and runs the companion tool to change them. SetEnabled, Delete and YAML go
 * through runNamed, which checks both names before it builds the argument list; Apply instead
 * encodes a whole object into a temporary file and passes its path. Read joins two lists and sorts
 * the sum. A bad name or a file failure also comes back as a Result with exit code 1, so a caller
 * handles one shape.
 */
#include "desktop/internal/qm/bindings/verbs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/files/files.h"
#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "desktop/internal/qm/bindings/bindings.h"
#include "desktop/internal/qm/resource_name.h"
#include "desktop/internal/qm/run.h"

namespace qm::bindings {
namespace {

// For failures of this program's own system calls: the cause goes in Err, while refuseBadNames
// puts its sentence in Stderr.
Result failed(base::Error err) {
  Result r;
  r.ExitCode = 1;
  r.Err = std::move(err);
  return r;
}

// A refusal before anything runs: a name the tool would not read as one.
std::optional<Result> refuseBadNames(std::string_view ns, std::string_view name) {
  // The name is checked first, so when both are bad the sentence speaks of the binding name.
  for (auto [what, value] : {std::pair{"binding name", name}, std::pair{"namespace", ns}}) {
    if (ValidResourceName(value)) continue;
    Result r;
    r.ExitCode = 1;
    r.Stderr = base::QuoteCut(value) + " is not a valid " + what + "\n";
    return r;
  }
  return std::nullopt;
}

Result runNamed(const base::Context& ctx, std::vector<std::string> verb, std::string_view ns,
                std::string_view name, std::vector<std::string> tail, const Launcher& launcher) {
  if (std::optional<Result> refused = refuseBadNames(ns, name)) return *refused;
  std::vector<std::string> args = std::move(verb);
  // For YAML this gives "binding get dev -n team -o yaml", with each value as one argument.
  args.insert(args.end(), {std::string(name), "-n", std::string(ns)});
  args.insert(args.end(), tail.begin(), tail.end());
  return RunContext(ctx, commandBound, std::move(args), launcher);
}

// The system's temporary folder, as MakeTempDir picks it.
std::string tempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Removes the file when it leaves scope, whatever path got there.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() { ::unlink(path_.c_str()); }

 private:
  std::string path_;
};

}  // namespace

std::pair<std::vector<Binding>, Result> Read(const base::Context& ctx, const Launcher& launcher) {
  auto [objects, r] = ListLocalBindings(ctx, launcher);
  if (!r.OK()) return {{}, std::move(r)};
  std::vector<Binding> list;
  list.reserve(objects.size());
  for (const api::Object& o : objects) list.push_back(Decode(o));
  auto [accesses, ignored] = ListHostAccesses(ctx);
  for (const api::Object& o : accesses) {
    if (auto [b, listed] = DecodeHostAccess(o); listed) list.push_back(std::move(b));
  }
  // Sorted only after both sources are in, so host accesses mix with local bindings instead of
  // trailing them.
  SortBindings(list);
  return {std::move(list), std::move(r)};
}

Result Apply(const base::Context& ctx, const api::Object& o, const Launcher& launcher) {
  const std::string json = base::EncodeJSON(o);
  // mkostemps fills in the six X's in place and needs them right before the suffix, whose length,
  // 5 for ".json", it is told.
  std::string path = tempFolder() + "/qm-binding-XXXXXX.json";
  // Exclusive, mode 0600, with a random name.
  const int fd = ::mkostemps(path.data(), 5, O_CLOEXEC);
  if (fd < 0) return failed(base::Error::FromErrno("create binding file", errno));
  // Set up only once the file exists, and destroyed after RunContext has returned, so the file
  // outlasts that call.
  RemoveOnExit remove(path);
  base::Expected<> written = base::WriteAll(fd, json);
  // Closed before the write result is looked at, so the descriptor is released on the failing path
  // too.
  const int closed = ::close(fd);
  if (!written) return failed(base::Error("write " + path, written.error()));
  if (closed != 0) return failed(base::Error::FromErrno("close " + path, errno));
  return RunContext(ctx, applyBound, {"apply", "--filename=" + path}, launcher);
}

Result SetEnabled(const base::Context& ctx, std::string_view ns, std::string_view name, bool on,
                  const Launcher& launcher) {
  return runNamed(ctx, {"binding", on ? "enable" : "disable"}, ns, name, {}, launcher);
}

Result Delete(const base::Context& ctx, std::string_view ns, std::string_view name,
              const Launcher& launcher) {
  return runNamed(ctx, {"binding", "delete"}, ns, name, {}, launcher);
}

Result YAML(const base::Context& ctx, std::string_view ns, std::string_view name,
            const Launcher& launcher) {
  return runNamed(ctx, {"binding", "get"}, ns, name, {"-o", "yaml"}, launcher);
}

}  // namespace qm::bindings
