// The errors of a daemon exchange, sorted by what the caller may still do.
//
// Every failed exchange matches exactly one of two sentinels: ErrNotSent
// (nothing reached the daemon, so a write may still go through the tool) or
// ErrAnswerLost (the daemon may have read, and acted on, the request, so a
// write must not be sent again):
//
//   auto answer = qm::apiread::Send(ctx, socket, req, body);
//   if (!answer && base::Is(answer.error(), qm::apiread::ErrNotSent)) return RunTool();
//   if (!answer) return LostAnswer();
//   log("daemon write: " + qm::apiread::ExchangeFailure(answer.error()));
//
// Thread-safety: immutable values and pure functions.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_ERRORS_H_
#define DESKTOP_INTERNAL_QM_APIREAD_ERRORS_H_

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace qm::apiread {

inline const base::Error ErrNotSent{"the request never reached the daemon"};
inline const base::Error ErrAnswerLost{"the daemon received the request but its answer was lost"};
// A route the daemon does not serve: the request counts as never sent.
extern const base::Error ErrNoRoute;

// cause behind the sentence of sentinel, matching both:
// "<sentinel>: <cause's text>".
base::Error joinedTo(const base::Error& sentinel, base::Error cause);

// cause joined to ErrAnswerLost. When ctx has ended, the error also matches
// ctx's reason (ErrCanceled, ErrDeadlineExceeded), so a caller can tell a
// request it gave up on from a broken one; the text stays the same.
base::Error answerLost(const base::Context& ctx, base::Error cause);

// A short word for a failed exchange, for logs: "nothing was sent", "the
// answer was lost", "timed out", "cancelled" or "transport error".
std::string ExchangeFailure(const base::Error& err);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_ERRORS_H_
