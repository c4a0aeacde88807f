/*
 * Reads two lists of objects and returns each beside the Result it came from. Both readers pass
 * their Result through one decoding step, which skips a failed read and notes a decoding error on
 * a successful one, so the caller has a single place to look for trouble.
 */
#include "desktop/internal/qm/bindings/bindings.h"

#include <optional>
#include <string>

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/fleet_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/run.h"

namespace qm::bindings {
namespace {

// Decodes r's output into objects; a decoding error becomes r's Err under
// sentence.
Objects decodeInto(Result& r, const char* sentence) {
  base::Expected<Objects> objects = ParseLocalBindings(r);
  if (!objects) {
    r.Err = base::Error(sentence, objects.error());
    return {};
  }
  return std::move(*objects);
}

}  // namespace

base::Expected<Objects> ParseLocalBindings(const Result& result) {
  // Output of a failed read isn't parsed, so a decoding error can't replace the failure the caller
  // should report.
  if (result.Err || result.ExitCode != 0) return Objects{};
  const std::string_view text = base::TrimSpace(result.Output);
  if (text.empty()) return Objects{};
  // null decodes to an empty vector.
  base::Expected<Objects> objects = base::DecodeJSON<Objects>(text);
  if (!objects) return base::Fail(objects.error());
  return std::move(*objects);
}

std::pair<Objects, Result> ListLocalBindings(const base::Context& ctx, const Launcher& launcher) {
  std::optional<Result> r = ReadThroughAPI(
      [&](const std::string& socket) { return apiread::LocalBindings(ctx, socket, readBound); });
  // Reached when the daemon gave no answer; a refusal such as 403 is an answer and stays in r.
  if (!r) r = RunContext(ctx, readBound, {"binding", "get", "-A", "-o", "json"}, launcher);
  // Must run before r is moved out below, since it may set r's Err.
  Objects objects = decodeInto(*r, "decode binding list");
  return {std::move(objects), std::move(*r)};
}

std::pair<Objects, Result> ListHostAccesses(const base::Context& ctx) {
  base::Expected<apiread::Doc> doc = apiread::HostAccesses(ctx, apiSocket(), readBound);
  if (!doc) {
    Result failed;
    failed.ExitCode = 1;
    failed.Err = base::Error("the daemon did not answer the host access read");
    return {Objects{}, std::move(failed)};
  }
  Result r = resultOf(*doc);
  Objects objects = decodeInto(r, "decode host access list");
  return {std::move(objects), std::move(r)};
}

}  // namespace qm::bindings
