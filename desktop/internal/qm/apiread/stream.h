// Event streams of the daemon: a request answered with server-sent events
// (the fleet watches, an agent session's live conversation), opened on a
// connection of its own and read one event at a time.
//
//   base::Expected<Followed> opened = Follow(ctx, socket, req, 15s, 45s, 8 << 20);
//   if (!opened) return Retry(opened.error());     // ErrNotSent or ErrAnswerLost
//   if (!opened->stream) return Refused(opened->answer);  // the daemon's non-200 answer
//   Stream& s = *opened->stream;
//   while (base::Expected<Event> e = s.Next()) {
//     if (e->KeepAlive()) continue;
//     Apply(e->Name, *e->Data);
//   }
//   s.Close();
//
// Every Next waits at most the stream's liveness for its next line; a
// daemon that sends not even a keep-alive comment for that long ends the
// stream with the connection's timeout. Ending ctx, or calling Close from
// any thread, breaks a waiting Next off at once.
//
// Thread-safety: Next is called by one thread at a time; Close may be
// called from any thread, any number of times, also while Next waits.
// Destroying the stream closes it; it must not be destroyed while Next runs.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_STREAM_H_
#define DESKTOP_INTERNAL_QM_APIREAD_STREAM_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/sockdial/conn.h"
#include "internal/cli/localapi/request.h"

namespace qm::apiread {

class answerReader;
class lineScanner;

// One dispatched event: its last "event" field and its "data" lines joined
// by "\n". No name and no data: a keep-alive comment.
struct Event {
  std::string Name{};
  std::optional<std::string> Data{};

  bool KeepAlive() const { return Name.empty() && !Data; }
  friend bool operator==(const Event&, const Event&) = default;
};

class Stream;

// What Follow opened: a stream with an Answer of status 200, or no stream
// and the daemon's other answer (Status and Body).
struct Followed {
  std::unique_ptr<Stream> stream{};
  Answer answer{};
};

// Opens req as an event stream. openBound covers writing the request and
// reading the answer head; liveness bounds each later wait for a line; a
// line may hold at most lineBudget bytes with its line end. Errors sort as
// an exchange's do: before the request is written ErrNotSent, after it
// ErrAnswerLost, a route the daemon lacks ErrNotSent.
// REQUIRES: lineBudget >= 1.
base::Expected<Followed> Follow(const base::Context& ctx, const std::string& socket,
                                const localapi::Request& req, std::chrono::nanoseconds openBound,
                                std::chrono::nanoseconds liveness, std::size_t lineBudget,
                                const Dialer& dial = DefaultDialer());

class Stream {
 public:
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  // The next event, or a keep-alive when a comment comes before any field.
  // base::ErrEOF at the end of the stream; the connection's error when it
  // broke, was closed or stayed silent past the liveness; ErrTooLong for a
  // line over the budget. Fields gathered before a failure are dropped.
  base::Expected<Event> Next();

  // Ends the stream: withdraws the context hook, breaks off a waiting Next
  // and releases the connection. The first call does the work; calls made
  // meanwhile wait for it.
  void Close();

  // The answer's X-Quarrymint-Session-UID; empty when absent.
  const std::string& UID() const { return uid_; }
  // The scopes the daemon applied, as X-Quarrymint-Watch-Scopes lists them.
  const std::string& WatchScopes() const { return watch_scopes_; }

 private:
  friend base::Expected<Followed> Follow(const base::Context&, const std::string&,
                                         const localapi::Request&, std::chrono::nanoseconds,
                                         std::chrono::nanoseconds, std::size_t, const Dialer&);

  Stream(std::unique_ptr<sockdial::Conn> conn, std::chrono::nanoseconds liveness);

  // Moves the deadline a liveness ahead, unless cancelled.
  void refresh();
  // Breaks off any read for good: no refresh moves the deadline again.
  void cancel();

  const std::unique_ptr<sockdial::Conn> conn_;
  std::unique_ptr<answerReader> body_;
  std::unique_ptr<lineScanner> scan_;
  const std::chrono::nanoseconds liveness_;
  std::string uid_;
  std::string watch_scopes_;
  std::mutex mu_;
  bool canceled_ = false;  // guarded by mu_
  // The hook on the opener's context; releasing it waits for a hook that
  // is running, so the hook never outlives the stream.
  base::DoneRegistration stop_;
  std::once_flag once_;
};

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_STREAM_H_
