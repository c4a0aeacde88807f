// One open conversation with a coding-agent session, as the page bridge
// holds it while the session is open on the page. It reaches the session
// either through the daemon's follow route (while the write gate is open
// and the daemon answers) or through a child of the companion tool
// ("agentsession attach" or "agentsession logs" with "-o jsonl"); either way
// the caller gets one stream of lines, sends with callbacks that fire when
// the input is answered, and a Result when the stream ends:
//
//   auto attach = qm::StartSessionAttach(ctx, gate, "team", "s1", uid);
//   if (!attach) return Fail(attach.error());
//   spawn([&] { qm::Result end = (*attach)->Read([&](std::string_view l) { Push(l); }); });
//   (*attach)->SendRetainedObserved(line, [](bool refused) { ... },
//                                   [](std::int64_t input, bool accepted) { ... });
//   (*attach)->CloseAndWait();
//
// A tool too old for "--include-notes" or "--include-inputs" fails before
// printing a line; it is started again without that flag. Every input's
// release callback is called exactly once: with its result line, or with
// false at a restart, at close, after a failed write, or at once on the
// daemon path.
//
// Thread-safety: Read runs once, in the task that reads the session; sends
// come from any task; Close and CloseAndWait from any task. No callback is
// called with a lock held; a line's callbacks run before the line callback
// sees it.
#ifndef DESKTOP_INTERNAL_QM_SESSION_ATTACH_H_
#define DESKTOP_INTERNAL_QM_SESSION_ATTACH_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/process/pipe.h"
#include "base/process/process.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm {
namespace sessionfollow {
class Conversation;
}  // namespace sessionfollow

// A send on a conversation opened read-only.
inline const base::Error ErrSessionReadOnly{"this session is read-only"};

// A tail child wrote a line longer than sessionAttachScannerBudget.
inline const base::Error ErrSessionLineTooLong{
    "the session stream sent a line longer than 12648448 bytes"};

// The longest a daemon conversation's event stream may stay silent.
inline constexpr std::chrono::seconds sessionLiveness{45};
// The longest line read from the stream, either way.
inline constexpr std::size_t sessionAttachScannerBudget = 12648448;
// How much of a tail child's standard error is kept; the rest is drained.
inline constexpr std::size_t sessionStderrBytes = 16384;
// One send of a turn with local files through the tool.
inline constexpr std::chrono::seconds sessionSendBound{60};
// Adding a note.
inline constexpr std::chrono::seconds sessionNoteBound{45};

// The reason of a result whose answer the daemon lost.
inline constexpr std::string_view sessionAnswerLostReason =
    "The daemon received this request but its answer was lost, so the next refresh shows "
    "whether it took effect.";

using SessionLineFunc = std::function<void(std::string_view line)>;
// Called once per input: refused is true only when its result line says it
// was not accepted.
using SessionRelease = std::function<void(bool refused)>;
// Told the input id and whether the input was accepted.
using SessionObserve = std::function<void(std::int64_t input, bool accepted)>;

// Whether a tail child is started with "--include-inputs" and
// "--include-notes".
struct tailFlags {
  bool inputs = false;
  bool notes = false;

  // The flags without the one the tool's standard error says it does not
  // know (notes first); nothing when it names neither of those it was given.
  std::optional<tailFlags> without(std::string_view stderrText) const;
  friend bool operator==(const tailFlags&, const tailFlags&) = default;
};

class SessionAttach {
 public:
  SessionAttach(const SessionAttach&) = delete;
  SessionAttach& operator=(const SessionAttach&) = delete;
  ~SessionAttach();

  // Runs until the stream ends, handing every line to onLine. Called once.
  Result Read(const SessionLineFunc& onLine);

  // Sends one input line. An error when it was not sent; release (when
  // given) is called exactly once in any case.
  base::Expected<> SendRetainedObserved(std::string line, SessionRelease release = {},
                                        SessionObserve observe = {});

  bool CanSend() const { return !readOnly_; }

  // Through the daemon, whose event stream is open for the session uid
  // (any session when uid is empty): the stream already names the session
  // its hello will confirm.
  bool StreamsSession(std::string_view uid) const;

  void Close();
  // Close, then wait for the child (or the event stream) to be gone.
  void CloseAndWait();

 private:
  friend struct sessionTailStarter;

  using retryFunc =
      std::function<base::Expected<std::unique_ptr<SessionAttach>>(const std::string& stderrText)>;

  SessionAttach(std::string ns, std::string name, bool readOnly, Launcher launcher);

  Result readChild(const SessionLineFunc& onLine);
  base::Expected<> sendThroughAPI(const std::string& line, const SessionObserve& observe);
  void releaseAnswered(std::string_view line);
  void releaseAll();
  // Waits, once, for the child to end; its exit and standard error.
  const base::RunResult& waitChild();

  const std::string namespace_;
  const std::string name_;
  const bool readOnly_;
  const Launcher launcher_;

  // The daemon conversation; absent for a tool child.
  std::unique_ptr<sessionfollow::Conversation> conv_;

  // The tool child.
  std::optional<base::Process> cmd_;
  base::CancelFunc cancel_;
  base::Context ctx_;
  base::PipeWriter stdin_;  // guarded by writeMu_ once started
  base::PipeReader stdout_;
  retryFunc retry_;  // used by Read only
  std::once_flag waitOnce_;
  base::RunResult waited_;

  std::mutex writeMu_;  // taken before mu_
  std::mutex mu_;
  bool closed_ = false;                              // guarded by mu_
  std::unique_ptr<SessionAttach> child_;             // guarded by mu_
  std::int64_t written_ = 0;                         // guarded by mu_
  std::map<std::int64_t, SessionRelease> retained_;  // guarded by mu_
  std::map<std::int64_t, SessionObserve> observed_;  // guarded by mu_
  bool drained_ = false;                             // guarded by mu_
};

// A sendable conversation with ns/name; uid (when not empty) pins the
// session. An error when the namespace or name is unusable or the tool
// child could not be started.
base::Expected<std::unique_ptr<SessionAttach>> StartSessionAttach(
    const base::Context& ctx, const WriteGate& gate, std::string_view ns, std::string_view name,
    std::string_view uid = {}, const Launcher& launcher = Launcher::System());
// A read-only one.
base::Expected<std::unique_ptr<SessionAttach>> StartSessionLogs(
    const base::Context& ctx, const WriteGate& gate, std::string_view ns, std::string_view name,
    std::string_view uid = {}, const Launcher& launcher = Launcher::System());

// The attach failed because the user lacks the attach right on the session.
bool AttachDenied(const Result& r);

// Adds a note at (run, seq) (both 0: no position) within 45 s: through the
// daemon while the gate is open, else through the tool with the text on its
// standard input.
Result AddSessionNote(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                      std::string_view name, std::string_view text, std::uint64_t run,
                      std::uint64_t seq, const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_ATTACH_H_
