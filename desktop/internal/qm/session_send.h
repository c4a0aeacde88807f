// Reading the companion tool's answer to a sent session input, and the two
// texts that tell the user a message was refused or may or may not have
// been sent.
//
//   Result r = RunContext(ctx, 60s, {"agentsession", "send", "-n", ns, "--", name, text});
//   if (r.Err) return base::Fail(sendUnknownError());          // deadline or cancel
//   if (!r.OK() && !SendRefused(r)) return base::Fail(sendUnknownError());
//   if (!r.OK()) return base::Fail(stderrRefusal(r));
//   auto [input, ok] = parseSentInput(r.Output, ns, name);
//
// Thread-safety: pure functions and an immutable sentinel.
#ifndef DESKTOP_INTERNAL_QM_SESSION_SEND_H_
#define DESKTOP_INTERNAL_QM_SESSION_SEND_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "desktop/internal/qm/result.h"
#include "pkg/api/route_docs.h"

namespace qm {

// The status reason a page call carries for a send whose fate is unknown,
// so the page can warn before the same message is sent again.
inline constexpr std::string_view sessionSendUnknownReason = "SessionSendUnknown";

// The error of a session write whose delivery could not be told; recognised
// with base::Is.
const base::Error& sendUnknownError();

// The status reason an error carries: sessionSendUnknownReason for
// sendUnknownError (also wrapped), else empty.
std::string sendStatusReason(const base::Error& err);

// The text up to its first space (all of it without one) as a base-10
// signed number; 0 when it does not read or is negative.
std::int64_t leadingID(std::string_view text);

// The input record in the tool's "send" output for ns/name: the input id
// after "agentsession <ns>/<name>: wrote input " at the start of a line, and
// the joined id as the last word before " was joined into input "; later
// lines win. ok: the input id is above 0.
std::pair<api::SessionInputResult, bool> parseSentInput(std::string_view output,
                                                        std::string_view ns, std::string_view name);

// The last non-blank line of r's standard error, trimmed, is "The message
// was not sent."
bool SendRefused(const Result& r);

// r's standard error lines, trimmed, without empty lines, the line "The
// message was not sent." and lines holding ": warning: ", joined by "\n";
// r.Reason() when none is left.
std::string stderrRefusal(const Result& r);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_SEND_H_
