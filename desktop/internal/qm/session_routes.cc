/*
 * Each of the four reads makes one apiread call on the daemon's socket under the shared time limit
 * and passes the document straight to sessionRouteRead. That function alone decides between body,
 * refusal and error, so the views cannot differ in how they report failure. Nothing is kept
 * between calls.
 */
#include "desktop/internal/qm/session_routes.h"

#include "base/gotext/space.h"
#include "desktop/internal/qm/apiread/session_reads.h"
#include "desktop/internal/qm/daemon_socket.h"

namespace qm {

// The order of the checks matters: doc can be dereferenced only once it is known to hold a value,
// and exit code 2 must be tested before the general non-zero case, which would turn a refusal into
// an error.
base::Expected<SessionRouteRead> sessionRouteRead(const base::Expected<apiread::Doc>& doc) {
  if (!doc) return base::Fail(base::Error("the daemon's local API did not answer", doc.error()));
  if (doc->ExitCode == 2) {
    std::string message = doc->Stderr;
    // One line feed goes, no more: "two\n\n" becomes "two\n".
    if (message.ends_with('\n')) message.pop_back();
    return SessionRouteRead{.Refused = true, .Message = std::move(message)};
  }
  if (doc->ExitCode != 0) return base::Fail(base::Error(std::string(base::TrimSpace(doc->Stderr))));
  return SessionRouteRead{.Body = doc->Stdout};
}

base::Expected<SessionRouteRead> SessionOutline(const base::Context& ctx, std::string_view ns,
                                                std::string_view name, TranscriptCursor after) {
  return sessionRouteRead(
      apiread::SessionOutline(ctx, apiSocket(), sessionRouteTimeout, ns, name, after.Run, after.Seq));
}

base::Expected<SessionRouteRead> SessionNotes(const base::Context& ctx, std::string_view ns,
                                              std::string_view name) {
  return sessionRouteRead(apiread::SessionNotes(ctx, apiSocket(), sessionRouteTimeout, ns, name));
}

base::Expected<SessionRouteRead> SessionPeople(const base::Context& ctx, std::string_view ns,
                                               std::string_view name) {
  return sessionRouteRead(apiread::SessionPeople(ctx, apiSocket(), sessionRouteTimeout, ns, name));
}

base::Expected<SessionRouteRead> SessionPresence(const base::Context& ctx, std::string_view ns,
                                                 const std::vector<std::string>& names) {
  return sessionRouteRead(
      apiread::SessionPresence(ctx, apiSocket(), sessionRouteTimeout, ns, names));
}

}  // namespace qm
