// The exchange: one HTTP/1.1 request to the local daemon on a fresh
// connection to its unix socket, read back whole.
//
//   base::Expected<qm::apiread::Answer> got =
//       qm::apiread::Send(ctx, socket, qm::localapi::Workstations(500, ""), "");
//   if (!got) {
//     // got.error() matches ErrNotSent (nothing reached the daemon) or
//     // ErrAnswerLost (the daemon may have acted on it).
//   }
//
// Every request opens its own connection, says "Connection: close", reads
// one answer and closes; nothing is pooled and nothing is retried. The
// connect is bounded by dialBound; the rest by ctx alone, whose deadline
// becomes the connection's and whose end breaks a read or write off at
// once, from whatever thread ends it. An answer body may hold at most
// maxBody bytes, and the bodies being read at once share a BodyBudget (the
// application's unless a caller hands in another): an answer whose room is
// not there fails as lost with errNoRoomForBody, never cut short.
//
// The connection comes from a Dialer: sockdial::Dial (the owner-checked
// dial) unless a caller hands in another, as tests and benchmarks do.
//
// Thread-safety: exchanges share nothing; any number may run at once.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_EXCHANGE_H_
#define DESKTOP_INTERNAL_QM_APIREAD_EXCHANGE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "desktop/internal/qm/apiread/body_budget.h"
#include "desktop/internal/sockdial/conn.h"
#include "internal/cli/localapi/request.h"

namespace qm::apiread {

// Opens a connection to the daemon socket.
using Dialer = std::function<base::Expected<std::unique_ptr<sockdial::Conn>>(
    const base::Context& ctx, const std::string& socket)>;

// sockdial::Dial, through which every daemon connection of the application
// is opened.
const Dialer& DefaultDialer();

// The connect may take this long.
inline constexpr std::chrono::seconds dialBound{2};
// The largest answer body read.
inline constexpr std::size_t maxBody = 67108864;
// A deadline long past: set on a connection, it breaks off a blocked read
// or write at once.
inline constexpr base::SteadyTime longPast{std::chrono::seconds(1)};

// The injectable sender through which writes reach the daemon.
using Exchange = std::function<base::Expected<Answer>(
    const base::Context& ctx, const localapi::Request& req, std::string_view body)>;

// One request and its whole answer, whatever the status. body is sent as
// it is, with a JSON Content-Type; empty means no body. The four device
// capability fields go with a request whose target is exactly
// /device/v1/status.
base::Expected<answer> exchange(const base::Context& ctx, const std::string& socket,
                                const localapi::Request& r, std::string_view body,
                                const Dialer& dial = DefaultDialer(),
                                BodyBudget& budget = SharedBodyBudget());

// exchange without a body.
base::Expected<answer> get(const base::Context& ctx, const std::string& socket,
                           const localapi::Request& req, const Dialer& dial = DefaultDialer(),
                           BodyBudget& budget = SharedBodyBudget());

// exchange, with a route the daemon lacks (404 or 405 without a status
// document) failing as ErrNotSent: a write may then still go through the
// tool. Any other status is an Answer, not an error.
base::Expected<Answer> Send(const base::Context& ctx, const std::string& socket,
                            const localapi::Request& req, std::string_view body,
                            const Dialer& dial = DefaultDialer());

// Send on socket, as an Exchange value.
Exchange socketExchange(std::string socket, Dialer dial = DefaultDialer());

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_EXCHANGE_H_
