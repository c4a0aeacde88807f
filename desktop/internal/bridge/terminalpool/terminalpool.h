// The attach pool: at most one attach child per terminal session and fence,
// shared by every open pane of that session, kept warm around the session
// the user looks at.
//
//   auto pool = terminalpool::New(appCtx, nullptr, appSpawn, 0s, 0s);
//   pool->Keep(shownKey, {{nextKey, true}, {prevKey, false}});   // App lock held
//   pool->StartWaiting();                                       // App lock not held
//   auto client = pool->Open(shownKey);   // a pane connection, or the start error
//   (*client)->Write("ls\n");
//   (*client)->Read(buf);                 // the pane's output; base::ErrEOF at its end
//   (*client)->Close();
//   pool->Stop();                         // on close: ends every attach, waits for them
//
// An attach child serves each pane as one numbered client over the attach
// record stream. The pool ends an attach that nothing needs: a neighbour
// stays while it is one, the shown, previous or parked session stays
// warmFor after its role changed or its last shown pane left, and an attach
// that has had a pane stays viewedFor after its last shown pane left. At
// most about 1 MiB waits in each direction per client: a pane that does not
// read holds back the child's output for every pane of the session.
//
// Thread-safety: every method may be called from any thread. Lock order:
// the App's lock (held around Keep, Shown, EndUnoffered, Park, Show and the
// prepare functions of spawn), then the pool's lock, then an attachment's.
// The pool never calls spawn with its own lock held.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALPOOL_TERMINALPOOL_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALPOOL_TERMINALPOOL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/terminal_key.h"
#include "desktop/internal/qm/terminal_session.h"
#include "internal/terminalsession/attachrecord/attachrecord.h"

namespace qm::terminalpool {

using Clock = std::chrono::system_clock;

inline constexpr std::chrono::seconds WarmFor{60};
inline constexpr std::chrono::hours ViewedFor{2};
inline constexpr std::size_t sendBytes = 1 << 20;
inline constexpr std::size_t receiveBytes = 1 << 20;
inline const base::Error errEnded{"the pane's attach has ended"};
inline const base::Error errShuttingDown{"the app is shutting down"};

// A running attach child.
class Process {
 public:
  virtual ~Process() = default;
  // Ends the child; harmless when repeated.
  virtual void Close() = 0;
  // The child's next record; an error once its output ended or broke.
  virtual base::Expected<attachrecord::Record> Next() = 0;
  virtual base::Expected<> Send(const attachrecord::Record& r) = 0;
  // Waits for the child's end; the same Result every time.
  virtual Result Wait() = 0;
};

using Start = std::function<base::Expected<std::shared_ptr<Process>>(const base::Context& ctx,
                                                                     const TerminalKey& key)>;
using FencedStart = std::function<base::Expected<std::shared_ptr<Process>>(
    const base::Context& ctx, const TerminalKey& key, const TerminalFence& fence)>;
// The App's task starter: refuses (false) once the App stops or when
// prepare, run under the App's lock, answers false.
using Spawn = std::function<bool(std::function<void()> fn, std::function<bool()> prepare)>;
// A one-shot timer calling fire after a while; answers its stop function.
using TimerMaker = std::function<std::function<void()>(std::chrono::nanoseconds after,
                                                       std::function<void()> fire)>;

// The real attach child of the tool, fenced when fence has a UID.
base::Expected<std::shared_ptr<Process>> StartTerminalStreamsFenced(
    const base::Context& ctx, const TerminalKey& key, const TerminalFence& fence,
    const Launcher& launcher = Launcher::System());

// A session to keep near the shown one; Start asks for its attach ahead.
struct Neighbor : TerminalKey {
  bool Start = false;
};

// The seams tests move; empty fields take the system's.
struct Deps {
  std::function<Clock::time_point()> Now;
  TimerMaker After;
  // Starter of fenced attaches. Empty: StartTerminalStreamsFenced.
  FencedStart StartFenced;
};

class Pool;
struct attachment;

// One pane connection of an attach child.
class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Closes the client.
  ~Client();

  // Output for the pane, waiting for some; base::ErrEOF once the attach
  // ended and everything that came before was read, or once closed.
  base::Expected<std::size_t> Read(std::span<char> p);
  // Queues p for the child in records of at most 64 KiB, waiting while
  // 1 MiB is queued; errEnded once the client or its attach has ended.
  base::Expected<std::size_t> Write(std::string_view p);
  void Close();
  // How the attach ended for this client; empty when it was closed first.
  Result Wait();
  // Keeps the client open but not shown, or shows it again.
  void Park();
  void Show();

 private:
  friend class Pool;
  friend struct attachment;
  Client(std::shared_ptr<attachment> att, std::uint64_t id);

  const std::shared_ptr<attachment> att;
  const std::uint64_t id;
  bool parked = false;  // guarded by the pool lock
  // Guarded by the attachment lock.
  std::string in;
  std::size_t inOff = 0;
  bool ended = false;
  Result res;
  bool closed = false;
};

class Pool {
 public:
  Pool(base::Context ctx, Start start, Spawn spawn, std::chrono::nanoseconds warmFor,
       std::chrono::nanoseconds viewedFor, Deps deps);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A client on the unfenced attach of key, started when there is none.
  base::Expected<std::shared_ptr<Client>> Open(const TerminalKey& key);
  // A client on the attach of exactly fence.
  base::Expected<std::shared_ptr<Client>> OpenFenced(const TerminalKey& key,
                                                     const TerminalFence& fence);
  // Records the shown session (zero: none) and its neighbours and settles
  // every attach; whether a neighbour waits to be started.
  bool Keep(const TerminalKey& shown, std::span<const Neighbor> neighbors = {});
  // Starts every wanted neighbour's attach, one at a time.
  void StartNeighbors();
  // Spawns StartNeighbors when a neighbour waits.
  void StartWaiting();
  bool Waiting();
  TerminalKey Shown();
  // Ends every attach that shows no client and whose session rows do not
  // offer.
  void EndUnoffered(std::span<const TerminalSession> rows);
  // Forgets the view; the function reaps what that ended (call it outside
  // every lock).
  std::function<void()> Leave();
  // Ends every attach and waits for all of their tasks.
  void Stop();
  // The start time of key's attach while no pane has used it (or the claim
  // time of its neighbour start under way).
  std::optional<Clock::time_point> StartedUnused(const TerminalKey& key);

 private:
  friend class Client;
  friend struct attachment;
  struct neighbor {
    Neighbor n;
    bool wanted = false;
  };
  struct neighborStart {
    int n = 0;
    Clock::time_point at{};
  };
  // When an attach ends unless something needs it again: over now, at due
  // (left from now), or not while it is shown or a neighbour (no due).
  struct window {
    std::optional<Clock::time_point> due;
    std::chrono::nanoseconds left{0};
    bool over = false;
  };

  base::Expected<std::shared_ptr<Client>> open(const TerminalKey& key, const TerminalFence& fence,
                                               bool fenced);
  void startNeighbor(const TerminalKey& key, Clock::time_point at);
  // Spawns the writer of an attachment whose reader runs, or abandons it.
  void startWriter(const std::shared_ptr<attachment>& a);
  std::shared_ptr<attachment> keptLocked(const TerminalKey& key, const TerminalFence* fence) const;
  int roleLocked(const TerminalKey& key) const;
  std::vector<std::shared_ptr<attachment>> settleLocked();
  void endLocked(const std::shared_ptr<attachment>& a);
  void forgetLocked();
  std::shared_ptr<Client> openClientLocked(const std::shared_ptr<attachment>& a);
  window windowOf(const std::shared_ptr<attachment>& a);
  void read(const std::shared_ptr<attachment>& a);
  void keep(const std::shared_ptr<attachment>& a);
  static void reap(const std::vector<std::shared_ptr<attachment>>& list);

  const base::Context ctx;
  const Start start;
  const Spawn spawn;
  const std::chrono::nanoseconds warmFor;
  const std::chrono::nanoseconds viewedFor;
  const Deps deps;

  std::mutex mu;
  std::vector<std::shared_ptr<attachment>> atts;
  TerminalKey shown{};
  TerminalKey last{};
  TerminalKey before{};
  std::vector<neighbor> neighbors;
  std::vector<TerminalKey> parked;
  std::map<TerminalKey, neighborStart> starting;
  std::condition_variable settled;
};

// A pool; a nil start is the real attach child without a fence, zero
// durations take WarmFor and ViewedFor.
std::unique_ptr<Pool> New(base::Context ctx, Start start, Spawn spawn,
                          std::chrono::nanoseconds warmFor, std::chrono::nanoseconds viewedFor,
                          Deps deps = {});

// Whether some row has key and a pane that can open.
bool Offered(std::span<const TerminalSession> rows, const TerminalKey& key);

// "this computer's session <name>" or "session <ns>/<name>", for log lines.
std::string sessionWords(const TerminalKey& key);

}  // namespace qm::terminalpool

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALPOOL_TERMINALPOOL_H_
