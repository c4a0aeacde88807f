// The read-only side views of one agent session that only the daemon
// serves: its outline after a position, its notes, its people, and the
// presence of people in sessions of a namespace.
//
//   base::Expected<qm::SessionRouteRead> got = qm::SessionOutline(ctx, "team", "fix", {1, 4});
//   if (!got) return Fail(got.error());          // the daemon did not answer, or failed
//   if (got->Refused) return ShowWords(got->Message);
//   Show(got->Body);                              // the daemon's JSON, unchanged
//
// The tool is never asked: these views exist only in the daemon. Each read
// waits at most 30 s.
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_SESSION_ROUTES_H_
#define DESKTOP_INTERNAL_QM_SESSION_ROUTES_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/session_transcript_window.h"

namespace qm {

inline constexpr std::chrono::seconds sessionRouteTimeout{30};

// One side-view read: the daemon's answer, or its refusal in words.
struct SessionRouteRead {
  // Raw JSON as the daemon sent it (surrounding white space removed).
  std::string Body{};
  bool Refused = false;
  std::string Message{};

  friend bool operator==(const SessionRouteRead&, const SessionRouteRead&) = default;
};

// A daemon document as a side-view read: a transport error becomes "the
// daemon's local API did not answer: <cause>", exit code 2 a refusal (its
// words without one trailing line feed), any other failure an error with
// the trimmed standard error, success the body.
base::Expected<SessionRouteRead> sessionRouteRead(const base::Expected<apiread::Doc>& doc);

base::Expected<SessionRouteRead> SessionOutline(const base::Context& ctx, std::string_view ns,
                                                std::string_view name, TranscriptCursor after);
base::Expected<SessionRouteRead> SessionNotes(const base::Context& ctx, std::string_view ns,
                                              std::string_view name);
base::Expected<SessionRouteRead> SessionPeople(const base::Context& ctx, std::string_view ns,
                                               std::string_view name);
base::Expected<SessionRouteRead> SessionPresence(const base::Context& ctx, std::string_view ns,
                                                 const std::vector<std::string>& names);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_ROUTES_H_
