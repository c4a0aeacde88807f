// The terminal relay: one loopback websocket per shown pane, behind a
// one-use ticket, carrying the pane's bytes between the page's terminal
// client and an attach client of the pool.
//
//   terminalRelayOptions opts{.admission = admission, .origins = host.TerminalOrigins,
//                             .start = startThePanesAttach};
//   auto open = app.startTerminalRelay(key, "main", false, {.paneID = 3}, opts);
//   // open->url: "ws://127.0.0.1:<port>/<ticket>", valid once, for 30 s
//   ...
//   app.stopTerminalRelay(relay);   // never with the App lock held
//
// The ticket is a secret of the page: it is never written into a log line
// or an error text.
//
// Thread-safety: relays are shared between the App's tasks; the fields
// marked "App lock" are guarded by App::mu_.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINAL_RELAY_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINAL_RELAY_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/record.h"
#include "base/net/listener.h"
#include "base/net/socket.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/terminal_key.h"
#include "desktop/internal/relaywire/refusal_log.h"

namespace qm::bridge {

inline constexpr std::chrono::seconds terminalTicketLifetime{30};
inline constexpr std::chrono::seconds terminalHandshakeTimeout{2};
inline constexpr std::size_t terminalHandshakeBytes = 16384;
inline constexpr std::chrono::seconds terminalCloseTimeout{2};
inline constexpr std::size_t terminalPumpBytes = 32768;
// Bytes of the ticket, drawn from the system's strong random source.
inline constexpr std::size_t terminalTicketBytes = 16;

// The attach client a relay carries.
class terminalChild {
 public:
  virtual ~terminalChild() = default;
  virtual void Close() = 0;
  // base::ErrEOF once the attach's output has ended.
  virtual base::Expected<std::size_t> Read(std::span<char> p) = 0;
  virtual Result Wait() = 0;
  virtual base::Expected<std::size_t> Write(std::string_view p) = 0;
};

// Where the pane lives.
struct terminalTarget {
  std::string server{};
  // Absent while the pane has no process yet.
  std::optional<std::int64_t> paneID{};
  // Why the pane may not be opened yet, when it is held.
  std::string held{};
};

struct terminalRelayOptions {
  // The page call's route lifetime: once it ended the relay may not claim.
  base::Context admission{};
  std::chrono::nanoseconds lifetime = terminalTicketLifetime;
  std::vector<std::string> origins{};
  std::function<base::Expected<std::shared_ptr<terminalChild>>(const base::Context&)> start{};
  std::chrono::system_clock::time_point startingUntil{};
};

// What opening a pane answers the page.
struct terminalOpen {
  std::uint64_t id = 0;
  // "ws://127.0.0.1:<port>/<ticket>"; empty for a relay without listener.
  std::string url{};
  std::optional<std::int64_t> paneID{};
  // Other panes of the same server the page's client may fetch ahead.
  std::vector<std::int64_t> aheadPaneIDs{};
  std::string pane{};
  // A parked relay shown again on its kept connection, and its showing count.
  bool parked = false;
  std::uint64_t showing = 0;
  static const base::FieldSet<terminalOpen>& JSONFields();
};

// The relays that show one pane of one session in a row: a reconnect
// continues the chain, another pane or session starts a new one.
struct terminalChain {
  TerminalKey key{};
  std::string pane{};
  // Ends counted since output last reached the page.
  int failures = 0;
  bool carried = false;
  // The target when output last started flowing.
  std::string server{};
  std::optional<std::int64_t> paneID{};
  // The last counted end was a lost connection or an unknown end.
  bool lost = false;
  bool names(const TerminalKey& k, const std::string& p) const { return key == k && pane == p; }
};

// Why a pane cannot be opened; later: it may be opened once the session
// runs again.
struct terminalPaneRefusal {
  std::string why{};
  bool later = false;
};

// A parked relay's park: when, and the signal that ends its timer.
struct terminalPark {
  std::chrono::system_clock::time_point at{};
  base::Context done{};
  base::CancelFunc unpark{};
};

// The attach client's side of parking.
class terminalParker {
 public:
  virtual ~terminalParker() = default;
  virtual void Park() = 0;
  virtual void Show() = 0;
};

struct terminalRelay {
  std::uint64_t id = 0;  // App lock
  TerminalKey key{};
  std::string pane{};
  terminalTarget target{};
  // Absent for a relay whose pane has no server id yet.
  std::optional<base::Listener> ln{};
  std::string ticket{};
  terminalRelayOptions opts{};
  base::Context ctx{};
  base::CancelFunc cancel{};
  // Bounds the lines of connections refused for want of the ticket.
  std::shared_ptr<relaywire::RefusalLog> refusals = std::make_shared<relaywire::RefusalLog>();
  // The serve task's end.
  void markDone();
  void waitDone();
  // App lock.
  bool closed = false;
  std::shared_ptr<base::Socket> conn{};
  std::shared_ptr<terminalChild> child{};
  bool childEnded = false;
  bool counted = false;
  std::uint64_t showing = 0;
  bool removed = false;
  std::shared_ptr<terminalChain> chain{};
  std::optional<terminalPark> park{};

 private:
  std::mutex doneMu;
  std::condition_variable doneCond;
  bool done = false;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINAL_RELAY_H_
