// Following one coding-agent session over the daemon's follow route and
// turning it into the session stream: a hello, the session's frames, a
// result line for every input sent through it, and a closing bye, handed
// one by one to a single line callback.
//
//   auto conv = sessionfollow::Conversation::Open(ctx, cfg);
//   if (!conv) return UseTheToolInstead();            // no answer at all
//   std::jthread reader([&] {
//     Refusal r = (*conv)->Read([&](std::string_view line) { Push(line); });
//     if (!r.Message.empty()) ShowRefusal(r);
//   });
//   (*conv)->SendObserved(R"({"kind":"turn","text":"hi"})", [](std::int64_t id, bool ok) {});
//   (*conv)->CloseAndWait();
//
// A gap the daemon reports as "sink-truncated" is filled from forward
// transcript pages; a session that comes to rest or is replaced ends the
// stream with the matching bye.
//
// Thread-safety: Read runs once, in one task, for the life of the stream;
// sends come from any task (one runs at a time); Close and CloseAndWait
// from any task, also before Read and while sends wait. The line callback
// never runs twice at once and never after Read has returned.
#ifndef DESKTOP_INTERNAL_QM_SESSIONFOLLOW_CONVERSATION_H_
#define DESKTOP_INTERNAL_QM_SESSIONFOLLOW_CONVERSATION_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/stream.h"
#include "internal/agentsession/attachjsonl/envelope.h"
#include "internal/agentsession/attachjsonl/repair.h"
#include "pkg/api/route_docs.h"

namespace qm::sessionfollow {

// The follow request must be answered within this.
inline constexpr std::chrono::seconds openBound{20};
// One read of the session's state.
inline constexpr std::chrono::seconds stateBound{5};
// One input send.
inline constexpr std::chrono::seconds sendBound{60};

struct Config {
  std::string Socket{};
  std::string Namespace{};
  std::string Name{};
  // The session uid the caller pins; empty: whichever session bears the name.
  std::string UID{};
  bool ReadOnly = false;
  bool Inputs = false;
  bool Notes = false;
  // The longest the event stream may stay without any line.
  std::chrono::nanoseconds Liveness{std::chrono::seconds(45)};
  // The longest line of the event stream, in bytes.
  std::size_t LineBudget = 12648448;
  // The reason of a result whose answer was lost.
  std::string AnswerLost{};
  // What a send on a read-only conversation returns.
  base::Error ErrReadOnly{"this session is read-only"};
  // How connections to the daemon are opened.
  apiread::Dialer Dial = apiread::DefaultDialer();
};

// Why Read did not follow the session; an empty Message: it was followed to
// its end. Reason: the daemon's status reason word when it refused.
struct Refusal {
  std::string Message{};
  std::string Reason{};
};

using LineFunc = std::function<void(std::string_view line)>;
// Told the input id and whether the input was accepted.
using Observer = std::function<void(std::int64_t input, bool accepted)>;
// Sends an input another way; answers the daemon's record of it.
using SendFunc = std::function<base::Expected<api::SessionInputResult>(const base::Context& ctx)>;

class Conversation {
 public:
  // Sends the follow request. An error: it got no answer (unreachable
  // daemon, missing route, transport failure); a refusal is kept for Read.
  static base::Expected<std::unique_ptr<Conversation>> Open(const base::Context& ctx, Config cfg);

  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  ~Conversation();

  // Runs the conversation to its end in the calling task. Called once.
  Refusal Read(LineFunc onLine);

  // Posts line to the daemon's input route; its answer becomes a result
  // line. An error only when the input was not sent.
  base::Expected<> SendObserved(std::string line, Observer observer = {});
  // As SendObserved, with the input sent by send.
  base::Expected<> SendWith(SendFunc send, Observer observer = {});

  void Close();
  // Close, then release the event stream.
  void CloseAndWait();

  // Whether the daemon opened the stream, and the session uid it named.
  bool Streaming() const { return stream_ != nullptr; }
  std::string StreamUID() const { return stream_ ? stream_->UID() : std::string(); }
  const Config& cfg() const { return cfg_; }

 private:
  struct sessionState {
    bool Rests = false;
    std::string UID{};
  };
  // A send step's outcome: the result line's content, or the send's error.
  using stepResult = base::Expected<attachjsonl::Envelope>;

  Conversation(Config cfg, base::Context ctx, base::CancelFunc cancel);

  std::string label() const;
  Refusal refusal(std::string_view tail) const;
  sessionState state();
  void writeRested(const std::string& uid);
  // Follows the stream; the bye reason it ends with, if any.
  std::optional<std::string> follow(const std::string& fence);
  // One live frame; a bye when it ends the stream.
  std::optional<std::string> frame(std::string data, attachjsonl::Repair& repair,
                                   const std::string& fence);
  base::Expected<attachjsonl::Page> transcriptPage(const base::Context& ctx,
                                                   attachjsonl::Cursor cursor, int limit);
  base::Expected<> send(const std::function<stepResult(const base::Context&)>& step,
                        const Observer& observer);
  stepResult postInput(const base::Context& ctx, const std::string& line);

  // Takes the delivery token; with orClosed, gives up (false) once Close
  // has run.
  bool takeToken(bool orClosed);
  void giveToken();
  // Delivers env under the delivery token.
  void deliver(const attachjsonl::Envelope& env);
  // REQUIRES: the token is held.
  void deliverLocked(const attachjsonl::Envelope& env);

  const Config cfg_;
  const base::Context ctx_;
  const base::CancelFunc cancel_;
  std::unique_ptr<apiread::Stream> stream_;
  apiread::Answer answer_;

  std::mutex mu_;
  std::condition_variable changed_;
  bool closed_ = false;      // guarded by mu_
  bool over_ = false;        // guarded by mu_
  int inflight_ = 0;         // guarded by mu_
  std::int64_t lineNo_ = 0;  // guarded by mu_

  std::mutex sendMu_;

  // The delivery token: whoever holds it may deliver a line.
  std::mutex tokenMu_;
  std::condition_variable tokenFree_;
  bool tokenHeld_ = false;    // guarded by tokenMu_
  bool tokenClosed_ = false;  // guarded by tokenMu_: Close has run
  LineFunc onLine_;           // guarded by the token
  bool ended_ = false;        // guarded by the token
};

}  // namespace qm::sessionfollow

#endif  // DESKTOP_INTERNAL_QM_SESSIONFOLLOW_CONVERSATION_H_
