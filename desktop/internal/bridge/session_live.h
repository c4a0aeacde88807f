// The agent sessions the page follows live: one record per held session,
// the window of its recent stream lines, and the kept tails of ended
// streams. The App holds them in its tables under its lock; a record's
// channels signal across tasks without it.
//
//   auto rec = std::make_shared<liveSession>();
//   rec->key = sessionKey("team", "s1", "u1");
//   rec->done->Close();          // the reader finished
//   waitClosed(ctx, *rec->done);  // true once closed, false when ctx ended
//
// Thread-safety: every field of liveSession is guarded by the App lock but
// the channels, which are safe to use from any task.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSION_LIVE_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSION_LIVE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/session_attach.h"
#include "desktop/internal/qm/session_transcript_window.h"

namespace qm::bridge {

// A channel that is only ever closed: a one-time signal.
using doneChannel = base::Channel<bool>;
// Waits until ch is closed (true) or ctx ends (false).
bool waitClosed(const base::Context& ctx, doneChannel& ch);

// The most held sessions attached at once, and the most ended tails kept.
inline constexpr std::size_t kMaxLiveSessions = 3;
inline constexpr std::size_t kMaxSessionTails = 3;
// The window of recent lines kept per session; the newest always stays.
inline constexpr std::size_t kSessionWindowLines = 100;
inline constexpr std::size_t kSessionWindowBytes = 1048576;

inline const base::Error ErrSessionClosed{"the session was closed"};
inline const base::Error ErrSessionsNotEnabled{"sessions is not enabled"};
inline const base::Error ErrAppShuttingDown{"the app is shutting down"};

struct sessionStreamDelivery {
  std::uint64_t delivery = 0;
  std::shared_ptr<const std::string> line;  // raw JSON, as the stream sent it
};

struct sessionStreamEnd {
  std::uint64_t delivery = 0;
  std::deque<sessionStreamDelivery> deliveries;
  std::uint64_t used = 0;
};

// The answer of the page call "sessionStreamState".
struct sessionStreamState {
  bool attached = false;
  bool ended = false;
  std::uint64_t delivery = 0;
  std::uint64_t retainedFrom = 0;
  std::vector<sessionStreamDelivery> deliveries;
};
std::string MarshalSessionStreamState(const sessionStreamState& s);

// A position in a transcript; (0, 0) is its end.
struct sessionHistoryCursor {
  std::uint64_t run = 0;
  std::uint64_t seq = 0;
  friend bool operator==(const sessionHistoryCursor&, const sessionHistoryCursor&) = default;
};

// One page of a session's history: "loadOlderSessionHistory",
// "reloadSessionHistory", and the history of an open.
struct sessionHistory {
  std::vector<std::string> frames;  // raw JSON, oldest first; null when empty
  std::string notice;
  std::optional<sessionHistoryCursor> olderCursor;
  bool olderAvailable = false;
  bool olderBlocked = false;
};
std::string MarshalSessionHistory(const sessionHistory& h);

// The answer of the page call "openSession".
struct sessionOpen {
  std::string ns, name, uid;
  bool canSend = false;
  std::vector<std::string> history;  // raw JSON frames; null when empty
  std::optional<sessionHistoryCursor> olderCursor;
  bool olderAvailable = false;
  bool olderBlocked = false;
  std::string historyNotice;
  std::string historyWarning;
  std::string agent, model, effort;
  bool resolved = false;
  bool cannotInterrupt = false;
  std::vector<std::string> readers;
};
std::string MarshalSessionOpen(const sessionOpen& o);

// The history and capability reads of one open, each run in a task of its
// own; a task fills its fields and then closes its done channel, so its
// fields may be read once that channel is closed.
struct sessionOpenReads {
  // Cancels both reads.
  base::CancelFunc cancel;
  doneChannel historyDone;
  sessionHistory history;
  std::optional<base::Error> historyErr;
  bool capsStarted = false;
  doneChannel capsDone;
  qm::SessionCapabilities caps;
  qm::Result capsResult;
};

struct liveSession {
  std::string key, ns, name, uid;
  base::Context ctx;
  base::CancelFunc cancel;
  std::shared_ptr<qm::SessionAttach> attach;
  bool canSend = false;
  std::shared_ptr<doneChannel> done = std::make_shared<doneChannel>();
  std::uint64_t used = 0;
  bool readerStarted = false;
  std::shared_ptr<doneChannel> openDone = std::make_shared<doneChannel>();
  bool openFinished = false;
  sessionOpen openResult;
  std::optional<base::Error> openErr;
  std::shared_ptr<doneChannel> startDone = std::make_shared<doneChannel>();
  bool startFinished = false;
  int historyRunning = 0;
  std::shared_ptr<doneChannel> historyDone;
  std::uint64_t delivery = 0;
  std::deque<sessionStreamDelivery> deliveries;
  std::size_t deliveryBytes = 0;
  bool ended = false;
};

// ns + "/" + name, then "/" + uid when a uid is given.
std::string sessionKey(std::string_view ns, std::string_view name, std::string_view uid);

// Appends line to a window as number delivery, then drops the oldest lines
// while more than one is kept and the window is over its bounds.
void appendToWindow(std::deque<sessionStreamDelivery>& window, std::size_t& bytes,
                    std::uint64_t delivery, std::shared_ptr<const std::string> line);

// The state answer of a window whose last number is delivery.
sessionStreamState windowState(const std::deque<sessionStreamDelivery>& window,
                               std::uint64_t delivery, std::uint64_t after);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSION_LIVE_H_
