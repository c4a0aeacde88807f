// One attach child of the pool and its clients; the package's own.
//
// Thread-safety: fields marked "pool lock" are guarded by Pool::mu, those
// marked "own lock" by mu below; the rest are fixed or atomic.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALPOOL_ATTACHMENT_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALPOOL_ATTACHMENT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/internal/bridge/terminalpool/terminalpool.h"

namespace qm::terminalpool {

enum role : int { roleNone = 0, roleBefore = 1, roleShown = 2, roleNeighbor = 3 };

struct attachment {
  attachment(Pool* pool, TerminalKey key, TerminalFence fence, std::shared_ptr<Process> proc,
             Clock::time_point startedAt)
      : fence(std::move(fence)),
        pool(pool),
        key(std::move(key)),
        proc(std::move(proc)),
        startedAt(startedAt) {}

  const TerminalFence fence;
  Pool* const pool;
  const TerminalKey key;
  const std::shared_ptr<Process> proc;
  const Clock::time_point startedAt;

  // Pokes of the writer, coalesced, and the halt signal it also waits for.
  void poke();
  void halt();
  // Counts one task as ended; the last one marks the attachment done.
  void taskEnded();
  // Blocks until both tasks have ended.
  void waitDone();
  // Writes the queue and closes the child no more: the writer could not
  // start.
  void abandon();

  // Hands a Data payload to client id, waiting while it holds
  // receiveBytes unread. REQUIRES: lock holds mu.
  void deliverLocked(std::unique_lock<std::mutex>& lock, std::uint64_t id, std::string&& payload);
  // REQUIRES: mu held.
  void endClientLocked(Client& c, const Result& r);

  std::mutex wakeMu;
  std::condition_variable wakeCond;
  bool wake = false;     // guarded by wakeMu
  bool stop = false;     // guarded by wakeMu
  bool done = false;     // guarded by wakeMu
  std::atomic<int> running{2};

  // Pool lock.
  bool closed = false;
  int clients = 0;
  int shown = 0;
  Clock::time_point idleAt{};
  int role = roleNone;
  bool viewed = false;
  Clock::time_point leftAt{};
  std::uint64_t nextID = 0;

  // Own lock.
  std::mutex mu;
  std::condition_variable cond;
  std::map<std::uint64_t, Client*> clientsByID;
  std::deque<attachrecord::Record> out;
  std::size_t outBytes = 0;
  bool ended = false;
  Result res;
  bool halted = false;
};

}  // namespace qm::terminalpool

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALPOOL_ATTACHMENT_H_
