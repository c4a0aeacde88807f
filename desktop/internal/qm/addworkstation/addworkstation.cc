/*
 * Keeps workstation templates as YAML files in a folder under the home folder, and reads a live
 * workstation back as JSON text. Saving and listing share the folder, the name rule and the size
 * limit, so a file that breaks either rule is refused on save and skipped in the list. A live read
 * asks the daemon first and falls back to the companion tool, then checks that the answer is the
 * workstation asked for. In both halves a name passes validName before it becomes part of a path
 * or a tool argument.
 */
#include "desktop/internal/qm/addworkstation/addworkstation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/json/record.h"
#include "base/unique_fd.h"
#include "desktop/internal/qm/addworkstation/yaml.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/workstation_actions.h"
#include "pkg/api/object.h"

namespace qm::addworkstation {

const base::FieldSet<WorkstationTemplate>& WorkstationTemplate::JSONFields() {
  static const base::FieldSet<WorkstationTemplate> fields{
      {"name", &WorkstationTemplate::Name},
      {"file", &WorkstationTemplate::File},
      {"object", &WorkstationTemplate::Object},
  };
  return fields;
}

const base::FieldSet<SourceReply>& SourceReply::JSONFields() {
  // "ok" is written in every reply, while the other two drop out when empty, so a success carries
  // no "error" key and a failure no "object" key.
  static const base::FieldSet<SourceReply> fields{
      {"ok", &SourceReply::OK},
      {"object", &SourceReply::Object, base::kOmitEmpty},
      {"error", &SourceReply::Error, base::kOmitEmpty},
  };
  return fields;
}

// Only empty fields are filled, so a test can replace one function and keep the default of the
// other. It consumes the Deps it is called on, hence the std::move at the call.
Deps Deps::WithDefaults() && {
  if (!ReadAPI) {
    ReadAPI = [](const base::Context& ctx, const std::string& ns,
                 const std::string& name) -> std::optional<Result> {
      return ReadThroughAPI([&](const std::string& socket) {
        return apiread::DeviceWorkstation(ctx, socket, kSourceReadTimeout, ns, name);
      });
    };
  }
  if (!RunTool) {
    RunTool = [](const base::Context& ctx, std::chrono::nanoseconds timeout,
                 std::vector<std::string> args) {
      return RunContext(ctx, timeout, std::move(args));
    };
  }
  return std::move(*this);
}

bool validName(std::string_view name) { return ValidName(name); }

// Compares lowercase only, which is enough after validName has ruled out capitals. The length test
// comes before name[3] is read and lets "com10" through; "com0" fails the digit range.
bool windowsDeviceName(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  if (std::find(kPlain.begin(), kPlain.end(), name) != kPlain.end()) return true;
  return name.size() == 4 && (name.starts_with("com") || name.starts_with("lpt")) &&
         name[3] >= '1' && name[3] <= '9';
}

base::Expected<std::string> readCapped(int fd, const std::string& path, std::size_t limit) {
  std::string out;
  char buf[16384];
  // Reading goes on while the size is at most limit, so a longer file ends up past it. The last
  // chunk is kept whole, so the text can reach limit + 16384 bytes; callers must compare its size
  // with limit themselves.
  while (out.size() <= limit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal delivered nothing and is simply repeated.
      if (errno == EINTR) continue;
      return base::Fail(base::Error::FromErrno("read " + path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string TemplatesDir() { return Home() + "/workstations/templates"; }

base::Expected<std::string> SaveWorkstationTemplate(const std::string& name,
                                                    std::string_view file) {
  // This check comes before the path is built: a name without "/" or "." cannot point outside the
  // templates folder.
  if (!validName(name)) {
    return base::Fail(base::Quote(name) +
                      " is not a template name: use lowercase letters, digits and dashes");
  }
  if (windowsDeviceName(name)) {
    return base::Fail(base::Quote(name) +
                      " names a device on Windows, so a file can't be called that: pick another "
                      "name");
  }
  // A file of exactly 262144 bytes is still accepted, as it is when the list reads it back.
  if (file.size() > MaxWorkstationFileBytes) return base::Fail("the file is larger than 256 KiB");
  std::string dir = TemplatesDir();
  if (auto made = base::MakeDirs(dir, 0700); !made) return base::Fail(made.error());
  std::string path = dir + "/" + name + ".yaml";
  // Written beside and renamed over the old template, so a failed save
  // keeps the previous one whole.
  if (auto ok = base::WriteFileAtomic(path, file, 0600); !ok) return base::Fail(ok.error());
  return path;
}

namespace {

// The text of the template file at path when it is a regular file (a link
// is not followed) of at most MaxWorkstationFileBytes; nothing otherwise.
std::optional<std::string> readTemplate(const std::string& path) {
  // O_NOFOLLOW and the check on the open file, not on the name, so that an
  // entry swapped for a link or a pipe after the folder was read is still
  // skipped; O_NONBLOCK so that opening a pipe cannot hang.
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Turns a large file away before any of it is read. The size is checked again after the read,
  // because the file may have grown since fstat.
  if (static_cast<std::uintmax_t>(st.st_size) > MaxWorkstationFileBytes) return std::nullopt;
  auto text = readCapped(fd.get(), path, MaxWorkstationFileBytes);
  if (!text || text->size() > MaxWorkstationFileBytes) return std::nullopt;
  return *std::move(text);
}

}  // namespace

base::Expected<std::vector<WorkstationTemplate>> ListWorkstationTemplates() {
  namespace fs = std::filesystem;
  std::vector<WorkstationTemplate> out;
  std::string dir = TemplatesDir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Before the first save the folder may not exist, which counts as an empty list and not as an
  // error.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return base::Fail(base::Error::FromErrno("open " + dir, ec.value()));
  // A failed increment sets ec and makes the iterator equal to the end, so the loop stops as if it
  // were done. The check of ec after the loop is what tells a broken read from a complete one;
  // nothing in the body may overwrite ec.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string file_name = it->path().filename().string();
    if (!file_name.ends_with(".yaml")) continue;
    // Cuts the 5 characters of ".yaml", so "web.yaml" becomes "web". A file called just ".yaml"
    // gives an empty name, which validName refuses.
    std::string name = file_name.substr(0, file_name.size() - 5);
    if (!validName(name)) continue;
    std::optional<std::string> text = readTemplate(dir + "/" + file_name);
    if (!text) continue;
    auto tree = ParseManifestYAML(*text);
    if (!tree) continue;
    out.push_back(WorkstationTemplate{std::move(name), *std::move(text), *std::move(tree)});
  }
  if (ec) return base::Fail(base::Error::FromErrno("read " + dir, ec.value()));
  // A directory is walked in no particular order, so the order by name has to be made here.
  std::sort(out.begin(), out.end(), [](const WorkstationTemplate& a, const WorkstationTemplate& b) {
    return a.Name < b.Name;
  });
  return out;
}

std::pair<std::string, Result> WorkstationSource(const base::Context& ctx, const std::string& ns,
                                                 const std::string& name, Deps deps) {
  // Since a valid name cannot start with "-", the tool below cannot take it for a flag.
  if (!validName(ns) || !validName(name)) {
    Result r;
    r.Err =
        base::Error(base::Quote(name) + " is not a workstation in a namespace " + base::Quote(ns));
    return {"", std::move(r)};
  }
  // Must come before the calls below, as calling an empty std::function throws.
  deps = std::move(deps).WithDefaults();
  std::optional<Result> read = deps.ReadAPI(ctx, ns, name);
  // The tool runs only when the daemon read gave nothing at all. A Result that carries a failure
  // is the final answer and is not tried again through the tool.
  Result r = read ? *std::move(read)
                  : deps.RunTool(ctx, kSourceReadTimeout,
                                 {"workstation", "get", name, "--namespace=" + ns, "-o", "json"});
  if (r.Err || r.ExitCode != 0) return {"", std::move(r)};

  std::string text(base::TrimSpace(r.Output));
  // The object is decoded only to be checked; the caller gets the trimmed text as it was read, not
  // an encoding of obj.
  api::Object obj;
  if (auto decoded = api::DecodeObject(text, &obj); !decoded) {
    r.Err = base::Error("decode workstation", decoded.error());
    return {"", std::move(r)};
  }
  // A read can succeed and still answer something else, so kind, namespace and name must all
  // match. Otherwise the outcome becomes an error and the text stays empty.
  if (obj.Kind != "Workstation" || obj.Metadata.Namespace != ns || obj.Metadata.Name != name) {
    r.Err = base::Error("the read answered " + obj.Kind + " " + base::Quote(obj.Metadata.Name) +
                        " in " + base::Quote(obj.Metadata.Namespace) + ", not workstation " +
                        base::Quote(name) + " in " + base::Quote(ns));
    return {"", std::move(r)};
  }
  return {std::move(text), std::move(r)};
}

SourceReply Source(const base::Context& ctx, const std::string& ns, const std::string& name,
                   Deps deps) {
  auto [text, r] = WorkstationSource(ctx, ns, name, std::move(deps));
  // The empty text is the sign of failure here, which is why WorkstationSource returns "" on each
  // of its error paths and puts the cause in the Result.
  if (!text.empty()) return SourceReply{.OK = true, .Object = {std::move(text)}};
  return SourceReply{.OK = false, .Error = r.Reason()};
}

}  // namespace qm::addworkstation
