/*
 * Carries stream connections that the host opens to guest ports, moving bytes between a local
 * socket pair and vsock packets in two virtqueues. connect leaves a request and wakes the loop
 * thread; each wake-up runs one round, which flushes buffered bytes to the host ends, sends new
 * requests, handles what the guest transmitted, fills its receive buffers and expires late
 * connects. Requests, the transport and the running flag are shared under lock_. The connection
 * table has no lock: it belongs to the thread running the rounds, and to the destructor after
 * stop. Results reach callers through the main queue.
 */
#include "vmhelper/virtio/virtio_vsock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/device_activation.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {
namespace {

constexpr int rxQueue = 0;
constexpr int txQueue = 1;
// All 64 bits set, which no connection's tag can equal, since those are 32-bit ports.
constexpr uint64_t wakeTag = ~uint64_t{0};
constexpr int maxEvents = 64;
// Also bounds how late expire can notice a passed deadline when no event arrives: about a second.
constexpr int waitMillis = 1000;

std::string refused(uint32_t port) {
  return "the guest refused a connect to port " + std::to_string(port);
}
std::string timedOut(uint32_t port) {
  return "the guest did not answer a connect to port " + std::to_string(port) + " in time";
}
std::string endedEarly(uint32_t port) {
  return "the guest ended a connect to port " + std::to_string(port) + " before accepting it";
}

// iovecs over the writable bytes of chain after the header's room, at most
// limit bytes; stops at a segment not wholly in RAM. The bytes covered.
uint64_t gatherWritable(const Chain& chain, const GuestMemory& memory, uint64_t limit,
                        std::vector<iovec>& out) {
  // Say the header is 44 bytes and the writable segments are 20 and 100: the first lowers skip to
  // 24, and the second gives its last 76 bytes.
  uint64_t skip = VsockHeader::size;
  uint64_t covered = 0;
  for (const auto& s : chain.segments) {
    if (!s.writable) continue;
    uint64_t len = static_cast<uint64_t>(s.len);
    if (skip >= len) {
      skip -= len;
      continue;
    }
    uint64_t n = std::min(len - skip, limit - covered);
    uint8_t* p = memory.pointer(s.addr + skip, static_cast<int64_t>(n));
    // What was covered so far still counts, unlike in gatherReadable, where a gap fails the whole
    // packet.
    if (p == nullptr) break;
    out.push_back({p, n});
    covered += n;
    skip = 0;
    if (covered == limit) break;
  }
  return covered;
}

// The same over the readable bytes after the header, exactly len of them;
// false when they are not all there.
bool gatherReadable(const Chain& chain, const GuestMemory& memory, uint64_t len,
                    std::vector<iovec>& out) {
  uint64_t skip = VsockHeader::size;
  uint64_t covered = 0;
  for (const auto& s : chain.segments) {
    if (covered == len) break;
    if (s.writable) continue;
    uint64_t slen = static_cast<uint64_t>(s.len);
    if (slen == 0) return false;  // where a plain read of the chain stops too
    if (skip >= slen) {
      skip -= slen;
      continue;
    }
    uint64_t n = std::min(slen - skip, len - covered);
    uint8_t* p = memory.pointer(s.addr + skip, static_cast<int64_t>(n));
    if (p == nullptr) return false;
    out.push_back({p, n});
    covered += n;
    skip = 0;
  }
  // Also false when the chain ends early, so a length claimed in the header is never taken on its
  // word.
  return covered == len;
}

}  // namespace

// Searches upwards from start and wraps from 0xFFFFFFFF to firstPort, so ports below firstPort are
// never handed out. At least one port must be free, or the search does not end.
uint32_t pickVsockPort(uint32_t start, const std::function<bool(uint32_t)>& taken) {
  uint32_t port = start;
  while (port < VirtioVsock::firstPort || taken(port)) {
    port = port == 0xFFFFFFFF ? VirtioVsock::firstPort : port + 1;
  }
  return port;
}

// The loop thread shares ownership of the Loop, so the descriptors stay open until both it and the
// device have let go.
VirtioVsock::Loop::~Loop() {
  if (epoll >= 0) ::close(epoll);
  if (wake >= 0) ::close(wake);
}

// An eventfd adds up its writes, so several triggers before the loop reads it cause a single
// wake-up.
void VirtioVsock::Loop::trigger() const {
  uint64_t one = 1;
  if (wake >= 0) (void)!write(wake, &one, sizeof one);
}

VirtioVsock::VirtioVsock(dispatch::Queue& main, bool loopThread)
    : main_(main), loopThread_(loopThread), loop_(std::make_shared<Loop>()) {
  loop_->epoll = epoll_create1(EPOLL_CLOEXEC);
  loop_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (loop_->epoll >= 0 && loop_->wake >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = wakeTag;
    epoll_ctl(loop_->epoll, EPOLL_CTL_ADD, loop_->wake, &ev);
  }
}

VirtioVsock::~VirtioVsock() {
  // Must come first: the table below may be touched without a lock only when no other thread runs
  // rounds.
  stop();
  // The loop is gone: whoever still waits for the guest hears it now.
  std::vector<Request> pending;
  {
    std::lock_guard guard(lock_);
    pending.swap(newConnects_);
  }
  for (auto& request : pending) {
    // Posted rather than called, so done does not run inside the destructor; the lambda carries
    // copies and needs nothing of the device.
    main_.async([done = std::move(request.done), port = request.port] {
      done(base::Fail(endedEarly(port)));
    });
  }
  while (!conns_.empty()) remove(*conns_.begin()->second);
}

void VirtioVsock::stop() {
  // Set before the trigger, so the woken loop sees it instead of going back to wait.
  loop_->stopping = true;
  loop_->trigger();
  std::lock_guard guard(threadLock_);
  if (!thread_.joinable()) return;
  // The destructor runs on the loop thread when the reference held for a round was the last one,
  // and a thread cannot join itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // it sees stopping once this round returns
  } else {
    thread_.join();
  }
}

uint64_t VirtioVsock::readConfig(int64_t offset, int size) {
  return configBytes(le64(guestCID), offset, size);
}

void VirtioVsock::activate(VirtioPCI& transport) {
  {
    std::lock_guard guard(lock_);
    // Held weakly, because the transport owns the device and a strong reference back would keep
    // both alive forever.
    transport_ = transport.weak_from_this();
    running_ = true;
  }
  std::lock_guard guard(threadLock_);
  if (loopThread_ && !loop_->stopping && !thread_.joinable()) {
    // The thread owns the Loop but holds the device weakly, so it never keeps the device alive
    // between rounds. A later activation finds it joinable and reuses it.
    thread_ = std::thread([loop = loop_, self = weakSelf(this)] {
      (void)dispatch::RunReportingFailure("virtio-vsock", [&] { run(loop, self); });
    });
  }
}

// Either queue leads to the same full round, so the number does not matter.
void VirtioVsock::notify(int) { loop_->trigger(); }

void VirtioVsock::connect(uint32_t toPort, ConnectDone done) {
  {
    std::lock_guard guard(lock_);
    if (running_) {
      newConnects_.push_back({toPort, std::move(done)});
      // A null done marks the request as accepted; the moved-from value alone would not reliably
      // say so.
      done = nullptr;
    }
  }
  if (done) {
    main_.async([done = std::move(done)] {
      done(base::Fail("the guest has not started its vsock driver"));
    });
    return;
  }
  loop_->trigger();
}

void VirtioVsock::run(std::shared_ptr<Loop> loop, std::weak_ptr<VirtioVsock> weak) {
  pthread_setname_np(pthread_self(), "virtio-vsock");
  epoll_event events[maxEvents];
  std::vector<uint32_t> writable;
  std::vector<uint32_t> readable;
  while (!loop->stopping) {
    // On failure, such as an interrupted wait, n is -1: the event loop below is skipped and the
    // round runs with empty lists.
    int n = epoll_wait(loop->epoll, events, maxEvents, waitMillis);
    if (loop->stopping) break;
    writable.clear();
    readable.clear();
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == wakeTag) {
        uint64_t count;
        (void)!read(loop->wake, &count, sizeof count);
        continue;
      }
      auto port = static_cast<uint32_t>(events[i].data.u64);
      // An error or hang-up goes into both lists, so the next send or read meets the failure and
      // ends the connection.
      if ((events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) writable.push_back(port);
      if ((events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) readable.push_back(port);
    }
    // The strong reference lasts for one round and keeps the device alive while its state is in
    // use.
    auto device = weak.lock();
    if (!device) break;
    device->round(writable, readable);
  }
}

void VirtioVsock::serveRound() {
  // Without the loop nothing reports readiness: every connection is read.
  for (auto& [port, conn] : conns_) conn->drained = false;
  round({}, {});
}

// The order matters. Flushing first empties toHost, which lets forwardInPlace take its direct
// path; receiving after the connects and the transmit pass lets their control packets leave in the
// same round. Packets queued by expire wait for the next one. A port may name a connection that is
// already gone, hence the lookups.
void VirtioVsock::round(std::span<const uint32_t> writable, std::span<const uint32_t> readable) {
  for (uint32_t port : readable) {
    auto it = conns_.find(port);
    if (it != conns_.end()) it->second->drained = false;
  }
  for (uint32_t port : writable) {
    auto it = conns_.find(port);
    if (it != conns_.end()) flushToHost(*it->second);
  }
  startConnects();
  std::shared_ptr<VirtioPCI> transport;
  {
    std::lock_guard guard(lock_);
    transport = transport_.lock();
  }
  if (transport && transport->queueCount() >= 2) transmitPass(*transport);
  if (transport && transport->queueCount() >= 1) receivePass(*transport);
  expire();
}

void VirtioVsock::startConnects() {
  std::vector<Request> requests;
  {
    std::lock_guard guard(lock_);
    // Swapped out under the lock, so a connect on another thread waits for no more than the swap.
    requests.swap(newConnects_);
  }
  for (auto& request : requests) {
    uint32_t port = pickVsockPort(nextPort_, [&](uint32_t p) { return conns_.contains(p); });
    // The next search starts past this port, so a port just closed is not reused at once while
    // others are free.
    nextPort_ = port == 0xFFFFFFFF ? firstPort : port + 1;
    auto conn = std::make_unique<Conn>();
    conn->hostPort = port;
    conn->guestPort = request.port;
    conn->done = std::move(request.done);
    // The clock starts when the round picks the request up, not when connect was called.
    conn->deadline = Clock::now() + connectTimeout;
    queueControl(header(*conn, VsockOp::request));
    conns_[port] = std::move(conn);
  }
}

void VirtioVsock::transmitPass(VirtioPCI& transport) {
  Virtqueue& tx = transport.queue(txQueue);
  GuestMemory& memory = transport.memory();
  bool wanted = false;
  // Each chain goes back with length 0, as nothing is written into it, and the answers to push are
  // gathered so that the whole pass raises at most one interrupt.
  while (auto chain = tx.pop()) {
    if (!forwardInPlace(*chain, memory)) {
      chain->read(memory, VsockHeader::size + maxPayload, packet_);
      handleTransmitted(packet_);
    }
    wanted |= tx.push(chain->head, 0);
  }
  if (wanted) transport.interrupt();
}

bool VirtioVsock::forwardInPlace(const Chain& chain, const GuestMemory& memory) {
  // The common case of data for a connection with nothing buffered goes to
  // the host end straight from guest RAM; anything else is handled on a
  // copy of the packet.
  std::array<uint8_t, VsockHeader::size> head{};
  // The whole header must lie in the first segment; a split one takes the copying path.
  if (chain.segments.empty() || chain.segments[0].writable ||
      chain.segments[0].len < static_cast<int64_t>(VsockHeader::size)) {
    return false;
  }
  const uint8_t* p = memory.pointer(chain.segments[0].addr, VsockHeader::size);
  if (p == nullptr) return false;
  // The guest can still write this memory, so the checks and the later use both rely on one
  // private copy.
  std::memcpy(head.data(), p, head.size());
  auto h = VsockHeader::parse(head);
  if (!h || h->type != vsockStreamType || h->op != VsockOp::rw || h->len == 0 ||
      h->len > maxPayload) {
    return false;
  }
  auto it = conns_.find(h->dstPort);
  if (it == conns_.end()) return false;
  Conn& conn = *it->second;
  // With bytes still waiting in toHost, sending directly would overtake them and break the
  // stream's order.
  if (conn.guestPort != h->srcPort || conn.state != State::connected || conn.fd < 0 ||
      !conn.toHost.empty()) {
    return false;
  }
  iov_.clear();
  // Up to here nothing of the connection has changed, so false lets the copying path start afresh.
  // From here on the packet counts as handled, even when the connection is dropped.
  if (!gatherReadable(chain, memory, h->len, iov_)) return false;
  conn.peerBufAlloc = h->bufAlloc;
  conn.peerFwdCnt = h->fwdCnt;
  msghdr msg{};
  msg.msg_iov = iov_.data();
  msg.msg_iovlen = iov_.size();
  size_t left = h->len;
  while (left > 0) {
    ssize_t n = ::sendmsg(conn.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      left -= static_cast<size_t>(n);
      // Counts bytes the host socket has taken; reported back in headers, this is the room the
      // guest regains.
      conn.fwdCnt += static_cast<uint32_t>(n);
      // Step past what went out.
      for (size_t done = static_cast<size_t>(n); done > 0;) {
        // If 150 bytes went out of pieces of 100 and 200, the first is used up and skipped, and
        // the second moves on by 50 and keeps 150.
        size_t step = std::min(done, msg.msg_iov->iov_len);
        msg.msg_iov->iov_base = static_cast<uint8_t*>(msg.msg_iov->iov_base) + step;
        msg.msg_iov->iov_len -= step;
        done -= step;
        if (msg.msg_iov->iov_len == 0) {
          ++msg.msg_iov;
          --msg.msg_iovlen;
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The rest waits in toHost for the host end to take it.
      for (size_t i = 0; i < msg.msg_iovlen; ++i) {
        auto* b = static_cast<const uint8_t*>(msg.msg_iov[i].iov_base);
        conn.toHost.insert(conn.toHost.end(), b, b + msg.msg_iov[i].iov_len);
      }
      armWrite(conn, true);
      break;
    }
    // drop destroys conn, so flushed must not run after it.
    drop(conn);
    return true;
  }
  flushed(conn);
  return true;
}

void VirtioVsock::handleTransmitted(std::span<const uint8_t> packet) {
  auto h = VsockHeader::parse(packet);
  if (!h || h->type != vsockStreamType || h->op < VsockOp::request ||
      h->op > VsockOp::creditRequest) {
    return;
  }
  auto it = conns_.find(h->dstPort);
  if (it == conns_.end() || it->second->guestPort != h->srcPort) {
    // A packet for no known connection is answered with a reset, its ports swapped. A reset itself
    // gets no answer, or the two ends could bounce resets endlessly.
    if (h->op != VsockOp::rst) {
      VsockHeader answer{.srcCID = hostCID,
                         .dstCID = guestCID,
                         .srcPort = h->dstPort,
                         .dstPort = h->srcPort,
                         .type = vsockStreamType,
                         .op = VsockOp::rst,
                         .bufAlloc = bufAlloc};
      queueControl(answer);
    }
    return;
  }
  Conn& conn = *it->second;
  conn.peerBufAlloc = h->bufAlloc;
  conn.peerFwdCnt = h->fwdCnt;
  switch (h->op) {
    case VsockOp::response: {
      // A repeated response is ignored; otherwise a second socket pair would replace the one in
      // use.
      if (conn.state != State::connecting) return;
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        // Completed before remove, which would otherwise report the less exact ended-early error.
        complete(conn, base::Fail(std::string("socketpair: ") + std::strerror(errno)));
        queueControl(header(conn, VsockOp::rst));
        remove(conn);
        return;
      }
      // Just the loop's end is made non-blocking; the end handed to the caller keeps its default
      // mode.
      fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
      // Room for what the guest may have in flight, each way: what the
      // guest sends goes on at once and its credit comes back sooner, and a
      // read takes up to a burst of receive buffers.
      for (int end : pair) {
        int size = static_cast<int>(bufAlloc);
        setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      }
      conn.fd = pair[0];
      conn.state = State::connected;
      armRead(conn, true);
      int theirs = pair[1];
      complete(conn, std::make_shared<GuestConnection>(theirs, [theirs] { ::close(theirs); }));
      return;
    }
    case VsockOp::rst:
      if (conn.state == State::connecting) complete(conn, base::Fail(refused(conn.guestPort)));
      remove(conn);
      return;
    case VsockOp::shutdown:
      if ((h->flags & VsockShutdown::send) != 0) {
        conn.guestDone = true;
        // With bytes still buffered the half-close has to wait; flushed does it once they are out.
        if (conn.toHost.empty() && conn.fd >= 0) ::shutdown(conn.fd, SHUT_WR);
      }
      if ((h->flags & VsockShutdown::receive) != 0) {
        // The guest takes no more data, so the host end is treated as if it had already ended and
        // is no longer read.
        conn.hostEOF = true;
        armRead(conn, false);
      }
      if (conn.guestDone && conn.hostEOF && conn.toHost.empty()) drop(conn);
      return;
    case VsockOp::rw: {
      // The copy was cut at maxPayload, so a packet claiming more than was copied fails this check
      // and is ignored.
      if (conn.state != State::connected || h->len == 0 ||
          packet.size() < VsockHeader::size + uint64_t{h->len}) {
        return;
      }
      // Each header promises the guest bufAlloc bytes of room; a guest that overruns it has broken
      // the credit rule and loses the connection.
      if (conn.toHost.size() + h->len > bufAlloc) {
        drop(conn);
        return;
      }
      auto payload = packet.subspan(VsockHeader::size, h->len);
      conn.toHost.insert(conn.toHost.end(), payload.begin(), payload.end());
      flushToHost(conn);
      return;
    }
    case VsockOp::creditRequest:
      queueControl(header(conn, VsockOp::creditUpdate));
      return;
    default:  // REQUEST (the guest opens nothing) and CREDIT_UPDATE
      return;
  }
}

void VirtioVsock::receivePass(VirtioPCI& transport) {
  Virtqueue& rx = transport.queue(rxQueue);
  bool wanted = false;
  // The guest has run out of receive buffers. Watching the host ends any longer would make epoll
  // report the same unread data at once, again and again; the guest's next notify starts a round
  // that reads them.
  auto starve = [&] {
    for (auto& [port, conn] : conns_) armRead(*conn, false);
    if (wanted) transport.interrupt();
  };
  while (!control_.empty()) {
    // The packet leaves control_ only after a buffer is found, so a dry queue loses nothing.
    auto chain = rx.pop();
    if (!chain) return starve();
    int64_t n = chain->write(transport.memory(), control_.front(), 0);
    control_.pop_front();
    wanted |= rx.push(chain->head, static_cast<uint32_t>(n));
  }
  // Ports are copied because receiveFrom can remove connections, which would invalidate an
  // iterator into the table.
  std::vector<uint32_t> ports;
  ports.reserve(conns_.size());
  for (auto& [port, conn] : conns_) ports.push_back(port);
  for (uint32_t port : ports) {
    auto it = conns_.find(port);
    if (it == conns_.end()) continue;
    Conn& conn = *it->second;
    if (conn.state != State::connected || conn.fd < 0 || conn.hostEOF) continue;
    if (!receiveFrom(conn, transport, wanted)) return starve();
  }
  if (wanted) transport.interrupt();
}

// False means the receive queue ran dry. On true the connection may have been removed, so the
// caller must not touch conn again.
bool VirtioVsock::receiveFrom(Conn& conn, VirtioPCI& transport, bool& wanted) {
  Virtqueue& rx = transport.queue(rxQueue);
  GuestMemory& memory = transport.memory();
  auto send = [&](const Chain& chain, std::span<const uint8_t> bytes) {
    int64_t n = chain.write(memory, bytes, 0);
    wanted |= rx.push(chain.head, static_cast<uint32_t>(n));
  };
  // The chains of a burst that read nothing go back to the queue; they are
  // the last ones popped.
  auto giveBack = [&](size_t from) {
    // Each undo takes back the latest pop, so this has to happen before anything else is popped.
    for (size_t i = from; i < burst_.size(); ++i) rx.undo();
  };
  // The last read found nothing and the loop has not reported the host end
  // readable since: another read would find nothing either.
  if (conn.drained && conn.readArmed) return true;
  for (;;) {
    // Unsigned subtraction stays right when the counters wrap: txCnt 5 and peerFwdCnt 0xFFFFFFFB
    // give 10 bytes in flight.
    uint32_t inFlight = conn.txCnt - conn.peerFwdCnt;
    if (inFlight >= conn.peerBufAlloc) break;
    uint32_t credit = conn.peerBufAlloc - inFlight;
    // One read fills a burst of receive buffers straight in guest RAM, each
    // one packet, as far as the credit reaches.
    burst_.clear();
    iov_.clear();
    uint64_t room = 0;
    bool dry = false;
    uint64_t want = std::min(credit, bufAlloc);  // about what a host socket holds
    // The last condition leaves space for one more chain's segments, since readv fails outright
    // with more than IOV_MAX pieces.
    while (room < want && burst_.size() < maxBurst &&
           iov_.size() + 2 * size_t{rx.max()} <= IOV_MAX) {
      auto chain = rx.pop();
      if (!chain) {
        dry = true;
        break;
      }
      int64_t writable = chain->writableLength();
      // The smallest of the budget left, the chain's space behind the header, and maxPayload. A
      // chain no larger than the header gets 0, which also keeps the subtraction from wrapping.
      uint64_t cap =
          writable <= static_cast<int64_t>(VsockHeader::size)
              ? 0
              : std::min<uint64_t>(
                    {want - room, static_cast<uint64_t>(writable) - VsockHeader::size, maxPayload});
      uint64_t mapped = cap == 0 ? 0 : gatherWritable(*chain, memory, cap, iov_);
      if (mapped == 0) {
        if (!burst_.empty()) {
          rx.undo();  // it comes first in the next burst
          break;
        }
        // No room for payload: a read of nothing would look like the end of
        // the stream, so the buffer carries the current credit instead.
        send(*chain, header(conn, VsockOp::creditUpdate).bytes());
        continue;
      }
      burst_.push_back({std::move(*chain), static_cast<uint32_t>(mapped)});
      room += mapped;
    }
    if (burst_.empty()) {
      // A dry queue matters only with an empty burst; buffers already gathered are read into
      // first.
      if (dry) return false;
      continue;
    }
    ssize_t n = ::readv(conn.fd, iov_.data(), static_cast<int>(iov_.size()));
    // Saved at once, before later calls can overwrite errno.
    int error = errno;
    if (n > 0) {
      size_t left = static_cast<size_t>(n);
      size_t used = 0;
      // With three buffers of 1500 bytes and 2000 read, the first packet gets 1500, the second
      // 500, and the third goes back unused. Headers are written now because the lengths were
      // unknown before the read.
      for (; used < burst_.size() && left > 0; ++used) {
        uint32_t len = static_cast<uint32_t>(std::min<size_t>(left, burst_[used].room));
        left -= len;
        conn.txCnt += len;
        auto h = header(conn, VsockOp::rw, len).bytes();
        burst_[used].chain.write(memory, h, 0);
        wanted |= rx.push(burst_[used].chain.head, VsockHeader::size + len);
      }
      giveBack(used);
      continue;
    }
    if (n == 0) {
      // The first chain is kept to carry the shutdown packet; the others return to the queue
      // before it is pushed.
      giveBack(1);
      conn.hostEOF = true;
      armRead(conn, false);
      send(burst_[0].chain, header(conn, VsockOp::shutdown, 0, VsockShutdown::send).bytes());
      if (conn.guestDone && conn.toHost.empty()) drop(conn);
      return true;
    }
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
      giveBack(0);
      // An interrupted read says nothing about the socket, so the next round must try again.
      conn.drained = error != EINTR;
      break;
    }
    giveBack(1);
    send(burst_[0].chain, header(conn, VsockOp::rst).bytes());
    remove(conn);
    return true;
  }
  uint32_t inFlight = conn.txCnt - conn.peerFwdCnt;
  // Without credit the host end is not watched, or its waiting data would wake the loop over and
  // over. The guest's credit update arrives through the transmit queue and starts a round that
  // reads on.
  armRead(conn, inFlight < conn.peerBufAlloc && !conn.hostEOF);
  return true;
}

void VirtioVsock::expire() {
  auto now = Clock::now();
  // Collected first, since remove erases from the table being walked.
  std::vector<uint32_t> late;
  for (auto& [port, conn] : conns_) {
    if (conn->state == State::connecting && conn->deadline <= now) late.push_back(port);
  }
  for (uint32_t port : late) {
    Conn& conn = *conns_.at(port);
    complete(conn, base::Fail(timedOut(conn.guestPort)));
    queueControl(header(conn, VsockOp::rst));
    remove(conn);
  }
}

VsockHeader VirtioVsock::header(Conn& conn, uint16_t op, uint32_t len, uint32_t flags) {
  // Every header reports fwdCnt, so building one counts as telling the guest its credit; flushed
  // measures from here.
  conn.lastAdvertised = conn.fwdCnt;
  return {.srcCID = hostCID,
          .dstCID = guestCID,
          .srcPort = conn.hostPort,
          .dstPort = conn.guestPort,
          .len = len,
          .type = vsockStreamType,
          .op = op,
          .flags = flags,
          .bufAlloc = bufAlloc,
          .fwdCnt = conn.fwdCnt};
}

void VirtioVsock::queueControl(const VsockHeader& h) {
  // Past the limit new packets are discarded, so the list cannot grow without end while the guest
  // posts no buffers.
  if (control_.size() < controlLimit) control_.push_back(h.bytes());
}

void VirtioVsock::flushToHost(Conn& conn) {
  if (conn.fd < 0) return;
  // Sent bytes are counted here and erased once at the end, sparing a shift of the buffer after
  // each send. An error drops the connection, so callers must not use conn afterwards.
  size_t sent = 0;
  while (sent < conn.toHost.size()) {
    ssize_t n = ::send(conn.fd, conn.toHost.data() + sent, conn.toHost.size() - sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      conn.fwdCnt += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      armWrite(conn, true);
      break;
    }
    drop(conn);
    return;
  }
  conn.toHost.erase(conn.toHost.begin(), conn.toHost.begin() + static_cast<ptrdiff_t>(sent));
  flushed(conn);
}

void VirtioVsock::flushed(Conn& conn) {
  if (conn.toHost.empty()) {
    // An idle socket is nearly always writable, so leaving the watch on would wake the loop
    // constantly.
    armWrite(conn, false);
    if (conn.guestDone) ::shutdown(conn.fd, SHUT_WR);
  }
  // Small advances wait for the next header or until the threshold is reached, so not every packet
  // costs an extra credit update.
  if (conn.fwdCnt - conn.lastAdvertised >= creditThreshold) {
    queueControl(header(conn, VsockOp::creditUpdate));
  }
}

void VirtioVsock::drop(Conn& conn) {
  queueControl(header(conn, VsockOp::rst));
  remove(conn);
}

void VirtioVsock::remove(Conn& conn) {
  // A request still waiting for the guest is answered whatever ends it.
  if (conn.done) complete(conn, base::Fail(endedEarly(conn.guestPort)));
  if (conn.fd >= 0) {
    // Unwatched before closing: the pair's number may be reused by the next descriptor opened.
    if (conn.readArmed || conn.writeArmed) {
      epoll_ctl(loop_->epoll, EPOLL_CTL_DEL, conn.fd, nullptr);
    }
    ::close(conn.fd);
    conn.fd = -1;
  }
  // Copied out because erase destroys conn along with its hostPort.
  uint32_t port = conn.hostPort;
  conns_.erase(port);  // conn is gone from here on
}

void VirtioVsock::complete(Conn& conn, base::Expected<std::shared_ptr<GuestConnection>> result) {
  // Taking done out leaves null behind, so a connect is answered at most once, however many paths
  // reach this.
  auto done = std::exchange(conn.done, nullptr);
  if (!done) return;
  main_.async([done = std::move(done), result = std::move(result)] { done(result); });
}

void VirtioVsock::armRead(Conn& conn, bool on) {
  if (conn.fd < 0 || conn.readArmed == on) return;
  // Unwatched, the host end may fill unseen: the next pass reads it.
  if (!on) conn.drained = false;
  bool was = conn.readArmed || conn.writeArmed;
  conn.readArmed = on;
  watch(conn, was);
}

void VirtioVsock::armWrite(Conn& conn, bool on) {
  if (conn.fd < 0 || conn.writeArmed == on) return;
  bool was = conn.readArmed || conn.writeArmed;
  conn.writeArmed = on;
  watch(conn, was);
}

void VirtioVsock::watch(Conn& conn, bool wasWatched) {
  epoll_event ev{};
  ev.events = (conn.readArmed ? EPOLLIN : 0u) | (conn.writeArmed ? EPOLLOUT : 0u);
  ev.data.u64 = conn.hostPort;
  bool watched = ev.events != 0;
  // Turning writing on while reading is already watched modifies the entry; the first interest
  // adds it, and losing the last one deletes it.
  int op = !wasWatched ? EPOLL_CTL_ADD : watched ? EPOLL_CTL_MOD : EPOLL_CTL_DEL;
  if (!wasWatched && !watched) return;
  epoll_ctl(loop_->epoll, op, conn.fd, &ev);
}

}  // namespace vz
