// The answer the page gets for a failed call.
//
// A failure is a CallError: the error, and the daemon's status reason word
// when the daemon refused the work. Handlers fail with a plain base::Error
// (it converts) or attach the reason of the Result that failed them:
//
//   if (!r.OK()) {
//     return std::unexpected(callreply::CallError(base::Error(r.Reason()), r.StatusReason));
//   }
//   ...
//   std::string js = callreply::Rejection(failure);
//   // {"message":"couldn't attach: refused","reason":"SessionAttachRefused"}
//   // or, without a reason, the text alone: "couldn't attach: refused"
//
// The page turns an object with a text `message` into an error carrying
// `reason`, and anything else into an error whose message is the text.
//
// Thread-safety: plain values and pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_CALLREPLY_CALLREPLY_H_
#define DESKTOP_INTERNAL_BRIDGE_CALLREPLY_CALLREPLY_H_

#include <string>
#include <utility>

#include "base/error.h"

namespace qm::callreply {

// A failed page call. The status reason rides beside the error because an
// error value carries only its sentences; the innermost code that holds the
// daemon's Result attaches it, and wrapping keeps it with WrapCallError.
class CallError {
 public:
  // Implicit, so that `return base::Fail(...)` fails a call without a reason.
  CallError(base::Error err) : err_(std::move(err)) {}  // NOLINT(google-explicit-constructor)
  CallError(base::Error err, std::string statusReason)
      : err_(std::move(err)), statusReason_(std::move(statusReason)) {}

  const base::Error& Err() const { return err_; }
  // The daemon's status reason word; empty when the daemon gave none.
  const std::string& StatusReason() const { return statusReason_; }
  std::string Text() const { return err_.Text(); }

 private:
  base::Error err_;
  std::string statusReason_;
};

// cause wrapped in sentence, keeping cause's status reason.
CallError WrapCallError(std::string sentence, const CallError& cause);

// The rejection JSON of a failure: {"message":<text>,"reason":<reason>}
// when it carries a non-empty status reason, else the text as a JSON
// string. Invalid UTF-8 is written as U+FFFD; the result is JSON, not yet
// made safe for script text.
std::string Rejection(const CallError& failure);

}  // namespace qm::callreply

#endif  // DESKTOP_INTERNAL_BRIDGE_CALLREPLY_CALLREPLY_H_
