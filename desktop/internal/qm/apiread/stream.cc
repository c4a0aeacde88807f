/*
 * Opens a server-sent event stream on its own connection and turns its lines into events. Follow
 * dials, writes the request and reads the answer head; a 200 yields a Stream, another status
 * yields the answer's body or, for a missing route, an error. Next then pulls lines through scan_
 * from body_, which reads conn_. Waits end through the connection's deadline: refresh moves it
 * forward, cancel puts it in the past, and canceled_ under mu_ keeps a late refresh from undoing a
 * cancel.
 */
#include "desktop/internal/qm/apiread/stream.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/line_scanner.h"
#include "desktop/internal/qm/apiread/wire.h"

namespace qm::apiread {

Stream::Stream(std::unique_ptr<sockdial::Conn> conn, std::chrono::nanoseconds liveness)
    : conn_(std::move(conn)), liveness_(liveness) {}

Stream::~Stream() { Close(); }

void Stream::refresh() {
  std::lock_guard lock(mu_);
  if (!canceled_) (void)conn_->SetDeadline(std::chrono::steady_clock::now() + liveness_);
}

void Stream::cancel() {
  std::lock_guard lock(mu_);
  canceled_ = true;
  (void)conn_->SetDeadline(longPast);
}

void Stream::Close() {
  std::call_once(once_, [this] {
    // The hook is withdrawn first, so it cannot touch conn_ after the close. mu_ is not held here,
    // because a hook still running needs it in cancel. The past deadline then breaks off a waiting
    // Next before the connection goes.
    stop_.Release();
    cancel();
    conn_->Close();
  });
}

base::Expected<Event> Stream::Next() {
  std::string name;
  std::optional<std::string> data;
  for (;;) {
    // Renewed per line, not per event, so an event of several lines may take longer in all than
    // one liveness.
    refresh();
    base::Expected<std::string_view> got = scan_->Next();
    if (!got) return base::Fail(got.error());
    const std::string_view line = *got;
    if (line.empty()) {
      if (data) return Event{.Name = std::move(name), .Data = std::move(data)};
      name.clear();
      continue;
    }
    if (line.front() == ':') {
      // The daemon's keep-alive; visible to the caller only between events.
      if (name.empty() && !data) return Event{};
      continue;
    }
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    // Only the first colon splits the line, and one space is dropped after it: "data:  b" gives "
    // b". Without a colon the whole line is the field and the value is empty.
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "data") {
      if (data) {
        data->push_back('\n');
      } else {
        data.emplace();
      }
      data->append(value);
    } else if (field == "event") {
      name.assign(value);
    }
  }
}

base::Expected<Followed> Follow(const base::Context& ctx, const std::string& socket,
                                const localapi::Request& req, std::chrono::nanoseconds openBound,
                                std::chrono::nanoseconds liveness, std::size_t lineBudget,
                                const Dialer& dial) {
  base::Expected<std::unique_ptr<sockdial::Conn>> dialed = [&] {
    auto [dial_ctx, release] = base::WithTimeout(ctx, dialBound);
    base::Defer released(release);
    return dial(dial_ctx, socket);
  }();
  if (!dialed) return base::Fail(joinedTo(ErrNotSent, dialed.error()));

  // From here on the stream owns the connection; every way out but a
  // successful open closes it (its destructor does).
  std::unique_ptr<Stream> s(new Stream(std::move(*dialed), liveness));
  if (base::Expected<> set = s->conn_->SetDeadline(std::chrono::steady_clock::now() + openBound);
      !set) {
    return base::Fail(joinedTo(ErrNotSent, set.error()));
  }
  // Registered after the open's deadline is set; the other way round, a cancel in between would
  // have its past deadline overwritten by openBound.
  s->stop_ = ctx.OnDone([raw = s.get()] { raw->cancel(); });

  base::Expected<std::string> request = requestBytes(req, {}, "text/event-stream", false);
  if (!request) return base::Fail(joinedTo(ErrNotSent, request.error()));
  // The last check before bytes leave: up to here a failure is ErrNotSent, while from the write on
  // the daemon may have seen the request, so errors go through answerLost.
  if (std::optional<base::Error> ended = ctx.Err()) {
    return base::Fail(joinedTo(ErrNotSent, *ended));
  }
  if (base::Expected<> sent = s->conn_->Write(*request); !sent) {
    return base::Fail(answerLost(ctx, sent.error()));
  }
  auto reader = std::make_unique<answerReader>(*s->conn_, false);
  if (base::Expected<> head = reader->ReadHead(); !head) {
    return base::Fail(answerLost(ctx, head.error()));
  }

  const int status = reader->Status();
  if (status == 200) {
    const Header header = reader->CopyHeader();
    s->uid_ = header.Get("X-Quarrymint-Session-UID");
    s->watch_scopes_ = header.Get("X-Quarrymint-Watch-Scopes");
    // The scanner's lambda keeps a plain pointer. It stays valid because body_ owns the reader
    // and, being declared before scan_, is destroyed after it.
    answerReader* body = reader.get();
    s->body_ = std::move(reader);
    s->scan_ = std::make_unique<lineScanner>(
        [body](std::span<std::byte> buf) { return body->ReadSome(buf); }, lineBudget);
    return Followed{.stream = std::move(s), .answer = Answer{.Status = 200}};
  }

  base::Expected<std::string> whole = reader->ReadBody(maxBody, SharedBodyBudget(), ctx);
  if (!whole) {
    return base::Fail(base::Error(fmt::format("{}: the answer to {} {} did not arrive whole",
                                              ErrAnswerLost.Text(), req.Method, req.Target))
                          .Also(ErrAnswerLost));
  }
  if (answerMissingRoute(status, *whole)) {
    return base::Fail(
        base::Error(fmt::format("{}: {} {} answered {} from no route ({})", ErrNotSent.Text(),
                                req.Method, req.Target, status, answerMessage(status, *whole)))
            .Also(ErrNotSent));
  }
  return Followed{.answer = Answer{.Status = status, .Body = std::move(*whole)}};
}

}  // namespace qm::apiread
