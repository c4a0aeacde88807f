// Reading terminal sessions: the user's own, this computer's and one shared
// session; and whether a listing can be taken as whole.
#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/gotext/space.h"
#include "desktop/internal/qm/apiread/fleet_reads.h"
#include "desktop/internal/qm/apiread/session_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/terminal_session.h"

namespace qm {
namespace {

// Pairs a result with its parsed rows. The parser gives no rows and no error for a result that had
// already failed, so the first failure reaches the caller as it was and is not covered by a decode
// error.
std::pair<std::vector<TerminalSession>, Result> rowsOf(
    Result r, std::string_view failure,
    base::Expected<std::vector<TerminalSession>> (*parse)(const Result&)) {
  base::Expected<std::vector<TerminalSession>> rows = parse(r);
  if (!rows) {
    r.Err = base::Error(std::string(failure), rows.error());
    return {{}, std::move(r)};
  }
  return {std::move(*rows), std::move(r)};
}

}  // namespace

std::pair<std::vector<TerminalSession>, Result> ListOwnTerminalSessions(const base::Context& ctx,
                                                                        const Launcher& launcher) {
  // Empty only when the daemon gave no answer. An error status such as 500 is a value, so it is
  // returned below and does not start the tool.
  std::optional<Result> r = fromAPI(
      apiread::FleetList(ctx, apiSocket(), terminalListTimeout, "terminalsessions"));
  if (!r) {
    // The tool gets a full terminalListTimeout of its own, on top of the time already spent on the
    // daemon.
    r = RunContext(ctx, terminalListTimeout, {"terminal", "get", "-A", "--mine", "-o", "json"},
                   launcher);
  }
  return rowsOf(std::move(*r), "decode terminal-session list", ParseTerminalSessions);
}

std::pair<std::vector<TerminalSession>, Result> ListLocalTerminalSessions(const base::Context& ctx) {
  std::optional<Result> r =
      fromAPI(apiread::LocalTerminalSessions(ctx, apiSocket(), terminalListTimeout));
  if (!r) {
    // Reported as a failure, because an empty success would read as if every local session were
    // gone.
    Result failed;
    failed.ExitCode = 1;
    failed.Err = base::Error("this computer's daemon did not answer the read of its terminal sessions");
    return {{}, std::move(failed)};
  }
  return rowsOf(std::move(*r), "decode local terminal-session list", ParseLocalTerminalSessions);
}

// Can fail at three stages: no answer, an error status, or an object that does not decode or
// match. Each returns early with the row at its defaults.
SharedTerminalRead ReadSharedTerminalSession(const base::Context& ctx,
                                             std::chrono::nanoseconds timeout,
                                             std::string_view origin, std::string_view ns,
                                             std::string_view name) {
  SharedTerminalRead out;
  base::Expected<apiread::Doc> doc =
      apiread::TerminalSession(ctx, apiSocket(), timeout, origin, ns, name);
  // Without an answer refused stays false, so the caller can keep the row.
  if (!doc) {
    out.r.Err = doc.error();
    return out;
  }
  out.r = resultOf(*doc);
  if (!out.r.OK()) {
    out.refused = out.r.StatusReason == "NotFound" || out.r.StatusReason == "Forbidden";
    return out;
  }
  api::Object o;
  if (auto decoded = api::DecodeObject(base::TrimSpace(out.r.Output), &o); !decoded) {
    out.r.Err = base::Error("decode terminal session", decoded.error());
    return out;
  }
  base::Expected<TerminalSession> row = projectChecked(o, "TerminalSession", projectTerminalSession);
  // Asking for team/s1 and getting team/s2 ends here. The message is formatted before the
  // assignment replaces the row it reads from, and the error then takes the shared wrapping below.
  if (row && (row->Namespace != ns || row->Name != name)) {
    row = base::Fail(fmt::format("the daemon answered {}/{} for {}/{}", row->Namespace, row->Name,
                                 ns, name));
  }
  if (!row) {
    out.r.Err = base::Error("decode terminal session", row.error());
    return out;
  }
  out.row = std::move(*row);
  out.row.Shared = true;
  return out;
}

// Any doubt gives false, since a caller may drop rows missing from a whole listing. A clean exit
// is not enough: a warning about one unread origin also counts.
bool ListingComplete(const Result& list, const AuthStatus& status) {
  if (!list.OK() || !list.UnreadOrigins().empty()) return false;
  if (!status.Read || !status.OriginsUnavailable.empty()) return false;
  // One origin that is logged out or needs a new login is enough, as its sessions may be absent
  // without an error. With no origins listed the loop decides nothing.
  for (const Origin& o : status.Origins) {
    if (!o.LoggedIn || o.NeedsReauth) return false;
  }
  return true;
}

}  // namespace qm
