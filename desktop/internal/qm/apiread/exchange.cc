/*
 * Carries one request over a fresh connection in fixed steps: dial, tie the connection to ctx,
 * build the request, write it, read the answer. The write is the dividing line, since a failure
 * before it is joined to ErrNotSent and one from it onward to ErrAnswerLost. Send adds a single
 * judgement on top, that an answer from no route counts as unsent.
 */
#include "desktop/internal/qm/apiread/exchange.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/wire.h"

namespace qm::apiread {
namespace {

constexpr std::string_view kDeviceStatusTarget = "/device/v1/status";

}  // namespace

base::Expected<answer> exchange(const base::Context& ctx, const std::string& socket,
                                const localapi::Request& r, std::string_view body,
                                const Dialer& dial, BodyBudget& budget) {
  base::Expected<std::unique_ptr<sockdial::Conn>> dialed = [&] {
    // The shorter context covers the connect alone and is released when the lambda returns; the
    // steps after it run on ctx.
    auto [dial_ctx, release] = base::WithTimeout(ctx, dialBound);
    base::Defer released(release);
    return dial(dial_ctx, socket);
  }();
  if (!dialed) return base::Fail(joinedTo(ErrNotSent, dialed.error()));
  sockdial::Conn& conn = **dialed;
  // Declared before the hook, so it runs after the hook is withdrawn: the
  // hook never touches a closed connection.
  base::Defer close([&conn] { conn.Close(); });

  // Set before the hook is registered: in the other order, a cancellation in between would have
  // its longPast overwritten by this later deadline.
  if (std::optional<base::SteadyTime> deadline = ctx.Deadline()) {
    if (base::Expected<> set = conn.SetDeadline(*deadline); !set) {
      return base::Fail(joinedTo(ErrNotSent, set.error()));
    }
  }
  base::DoneRegistration hook = ctx.OnDone([&conn] { (void)conn.SetDeadline(longPast); });

  base::Expected<std::string> request =
      requestBytes(r, body, "application/json", r.Target == kDeviceStatusTarget);
  if (!request) return base::Fail(joinedTo(ErrNotSent, request.error()));
  // The last point at which an ended ctx can still be reported as unsent.
  if (std::optional<base::Error> ended = ctx.Err()) {
    return base::Fail(joinedTo(ErrNotSent, *ended));
  }
  // A deadline that has passed ends ctx a moment later, on the timer's
  // thread; the write would fail on it without sending a byte.
  if (std::optional<std::chrono::nanoseconds> left = ctx.Remaining(); left && left->count() <= 0) {
    return base::Fail(joinedTo(ErrNotSent, base::ErrDeadlineExceeded));
  }

  // Even a failed write counts as lost, because part of the request may have gone out before it
  // failed.
  if (base::Expected<> sent = conn.Write(*request); !sent) {
    return base::Fail(answerLost(ctx, sent.error()));
  }
  // An answer to HEAD has no body even when it announces a length, so the reader has to know the
  // method.
  answerReader reader(conn, r.Method == "HEAD");
  if (base::Expected<> head = reader.ReadHead(); !head) {
    return base::Fail(answerLost(ctx, head.error()));
  }
  base::Expected<std::string> whole = reader.ReadBody(maxBody, budget, ctx);
  if (!whole && base::Is(whole.error(), errBodyTooLarge)) {
    return base::Fail(base::Error(fmt::format("{}: the answer to {} {} is over {} bytes",
                                              ErrAnswerLost.Text(), r.Method, r.Target, maxBody))
                          .Also(ErrAnswerLost));
  }
  // The reader's error stays on as the cause, so callers can still match errNoRoomForBody.
  if (!whole && base::Is(whole.error(), errNoRoomForBody)) {
    return base::Fail(answerLost(
        ctx, base::Error(fmt::format("the answer to {} {} was not read", r.Method, r.Target),
                         whole.error())));
  }
  if (!whole) return base::Fail(answerLost(ctx, whole.error()));
  return answer{
      .status = reader.Status(), .body = std::move(*whole), .header = reader.CopyHeader()};
}

base::Expected<answer> get(const base::Context& ctx, const std::string& socket,
                           const localapi::Request& req, const Dialer& dial, BodyBudget& budget) {
  return exchange(ctx, socket, req, {}, dial, budget);
}

base::Expected<Answer> Send(const base::Context& ctx, const std::string& socket,
                            const localapi::Request& req, std::string_view body,
                            const Dialer& dial) {
  base::Expected<answer> got = exchange(ctx, socket, req, body, dial);
  if (!got) return base::Fail(got.error());
  // The text opens with the sentinel's sentence and Also makes the error match it, as in ": POST
  // /nowhere answered 404 from no route (404 page not found)".
  if (got->missingRoute()) {
    return base::Fail(
        base::Error(fmt::format("{}: {} {} answered {} from no route ({})", ErrNotSent.Text(),
                                req.Method, req.Target, got->status, got->message()))
            .Also(ErrNotSent));
  }
  return Answer{
      .Status = got->status, .Body = std::move(got->body), .Header = std::move(got->header)};
}

Exchange socketExchange(std::string socket, Dialer dial) {
  // Socket and dialer are moved into the closure, so the Exchange may outlive the caller's
  // variables.
  return [socket = std::move(socket), dial = std::move(dial)](
             const base::Context& ctx, const localapi::Request& req, std::string_view body) {
    return Send(ctx, socket, req, body, dial);
  };
}

}  // namespace qm::apiread
