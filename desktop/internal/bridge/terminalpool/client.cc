// One pane connection: reading its output, queueing its input, parking it.
#include <algorithm>
#include <cstring>

#include "base/net/errors.h"
#include "desktop/internal/bridge/terminalpool/attachment.h"

namespace qm::terminalpool {

// Connects one pane to the shared child through buffers guarded by the attachment's mu. Write cuts
// input into records on the out queue and pokes the writer task; the reader task fills in, from
// which Read copies. Close, Park and Show also change the shown count under the pool's mu, and
// their poke makes the writer work out its deadline again. Where both locks are held, the pool's
// is taken first.
Client::Client(std::shared_ptr<attachment> att, std::uint64_t id) : att(std::move(att)), id(id) {}

Client::~Client() { Close(); }

base::Expected<std::size_t> Client::Read(std::span<char> p) {
  std::unique_lock lock(att->mu);
  att->cond.wait(lock, [&] { return inOff < in.size() || ended || closed; });
  // An ended client still hands out its buffered output before EOF; a closed one gives EOF at
  // once.
  if (closed || inOff == in.size()) return base::Fail(base::ErrEOF);
  const std::size_t n = std::min(p.size(), in.size() - inOff);
  std::memcpy(p.data(), in.data() + inOff, n);
  inOff += n;
  if (inOff == in.size()) {
    in.clear();
    inOff = 0;
  } else if (inOff > in.size() / 2) {
    // With 100 bytes buffered, reading 60 drops them and keeps 40, while reading 50 only moves
    // inOff.
    in.erase(0, inOff);
    inOff = 0;
  }
  att->cond.notify_all();
  return n;
}

base::Expected<std::size_t> Client::Write(std::string_view p) {
  std::unique_lock lock(att->mu);
  att->cond.wait(lock, [&] { return att->outBytes < sendBytes || ended || att->ended || closed; });
  if (ended || att->ended || closed) return base::Fail(errEnded);
  // Room was checked once for the whole write, so a large one can pass sendBytes. 65537 bytes
  // become records of 65536 and 1; an empty write queues none.
  for (std::size_t off = 0; off < p.size(); off += attachrecord::MaxPayload) {
    const std::string_view chunk = p.substr(off, attachrecord::MaxPayload);
    att->out.push_back({.Kind = attachrecord::Data, .Client = id, .Payload = std::string(chunk)});
    att->outBytes += chunk.size();
  }
  lock.unlock();
  if (!p.empty()) att->poke();
  return p.size();
}

void Client::Close() {
  {
    std::lock_guard lock(att->mu);
    if (closed) return;
    closed = true;
    in.clear();
    inOff = 0;
    att->clientsByID.erase(id);
    if (!ended && !att->ended)
      att->out.push_back({.Kind = attachrecord::Close, .Client = id, .Payload = {}});
    att->cond.notify_all();
  }
  {
    Pool& pool = *att->pool;
    std::lock_guard lock(pool.mu);
    --att->clients;
    // A parked client has already left the shown count, so closing it must not lower the count or
    // restart the windows.
    if (!parked && --att->shown == 0) att->idleAt = att->leftAt = pool.deps.Now();
  }
  att->poke();
}

Result Client::Wait() {
  std::unique_lock lock(att->mu);
  att->cond.wait(lock, [&] { return ended || closed; });
  return res;
}

void Client::Park() {
  {
    Pool& pool = *att->pool;
    std::lock_guard lock(pool.mu);
    bool isClosed = false;
    {
      std::lock_guard own(att->mu);
      isClosed = closed;
    }
    if (parked || isClosed) return;
    parked = true;
    if (--att->shown == 0) att->idleAt = att->leftAt = pool.deps.Now();
  }
  att->poke();
}

void Client::Show() {
  {
    Pool& pool = *att->pool;
    std::lock_guard lock(pool.mu);
    bool isClosed = false;
    {
      std::lock_guard own(att->mu);
      isClosed = closed;
    }
    if (!parked || isClosed) return;
    parked = false;
    ++att->shown;
    att->idleAt = {};
  }
  att->poke();
}

}  // namespace qm::terminalpool
