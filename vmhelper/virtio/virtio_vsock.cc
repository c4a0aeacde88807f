#include "vmhelper/virtio/virtio_vsock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/device_activation.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {
namespace {

constexpr int rxQueue = 0;
constexpr int txQueue = 1;
constexpr uint64_t wakeTag = ~uint64_t{0};
constexpr int maxEvents = 64;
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

}  // namespace

uint32_t pickVsockPort(uint32_t start, const std::function<bool(uint32_t)>& taken) {
  uint32_t port = start;
  while (port < VirtioVsock::firstPort || taken(port)) {
    port = port == 0xFFFFFFFF ? VirtioVsock::firstPort : port + 1;
  }
  return port;
}

VirtioVsock::Loop::~Loop() {
  if (epoll >= 0) ::close(epoll);
  if (wake >= 0) ::close(wake);
}

void VirtioVsock::Loop::trigger() const {
  uint64_t one = 1;
  if (wake >= 0) (void)!write(wake, &one, sizeof one);
}

VirtioVsock::VirtioVsock(dispatch::Queue& main, bool loopThread)
    : main_(main),
      loopThread_(loopThread),
      loop_(std::make_shared<Loop>()),
      readBuffer_(VsockHeader::size + maxPayload) {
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
  stop();
  // The loop is gone: whoever still waits for the guest hears it now.
  std::vector<Request> pending;
  {
    std::lock_guard guard(lock_);
    pending.swap(newConnects_);
  }
  for (auto& request : pending) {
    main_.async([done = std::move(request.done), port = request.port] {
      done(base::Fail(endedEarly(port)));
    });
  }
  while (!conns_.empty()) remove(*conns_.begin()->second);
}

void VirtioVsock::stop() {
  loop_->stopping = true;
  loop_->trigger();
  std::lock_guard guard(threadLock_);
  if (!thread_.joinable()) return;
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
    transport_ = transport.weak_from_this();
    running_ = true;
  }
  std::lock_guard guard(threadLock_);
  if (loopThread_ && !loop_->stopping && !thread_.joinable()) {
    thread_ = std::thread([loop = loop_, self = weakSelf(this)] {
      (void)dispatch::RunReportingFailure("virtio-vsock", [&] { run(loop, self); });
    });
  }
}

void VirtioVsock::notify(int) { loop_->trigger(); }

void VirtioVsock::connect(uint32_t toPort, ConnectDone done) {
  {
    std::lock_guard guard(lock_);
    if (running_) {
      newConnects_.push_back({toPort, std::move(done)});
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
  while (!loop->stopping) {
    int n = epoll_wait(loop->epoll, events, maxEvents, waitMillis);
    if (loop->stopping) break;
    writable.clear();
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == wakeTag) {
        uint64_t count;
        (void)!read(loop->wake, &count, sizeof count);
      } else if ((events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
        writable.push_back(static_cast<uint32_t>(events[i].data.u64));
      }
    }
    auto device = weak.lock();
    if (!device) break;
    device->round(writable);
  }
}

void VirtioVsock::round(std::span<const uint32_t> writable) {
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
    requests.swap(newConnects_);
  }
  for (auto& request : requests) {
    uint32_t port = pickVsockPort(nextPort_, [&](uint32_t p) { return conns_.contains(p); });
    nextPort_ = port == 0xFFFFFFFF ? firstPort : port + 1;
    auto conn = std::make_unique<Conn>();
    conn->hostPort = port;
    conn->guestPort = request.port;
    conn->done = std::move(request.done);
    conn->deadline = Clock::now() + connectTimeout;
    queueControl(header(*conn, VsockOp::request));
    conns_[port] = std::move(conn);
  }
}

void VirtioVsock::transmitPass(VirtioPCI& transport) {
  Virtqueue& tx = transport.queue(txQueue);
  bool wanted = false;
  while (auto chain = tx.pop()) {
    auto packet = chain->read(transport.memory(), VsockHeader::size + maxPayload);
    handleTransmitted(packet);
    wanted |= tx.push(chain->head, 0);
  }
  if (wanted) transport.interrupt();
}

void VirtioVsock::handleTransmitted(std::span<const uint8_t> packet) {
  auto h = VsockHeader::parse(packet);
  if (!h || h->type != vsockStreamType || h->op < VsockOp::request ||
      h->op > VsockOp::creditRequest) {
    return;
  }
  auto it = conns_.find(h->dstPort);
  if (it == conns_.end() || it->second->guestPort != h->srcPort) {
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
      if (conn.state != State::connecting) return;
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        complete(conn, base::Fail(std::string("socketpair: ") + std::strerror(errno)));
        queueControl(header(conn, VsockOp::rst));
        remove(conn);
        return;
      }
      fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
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
        if (conn.toHost.empty() && conn.fd >= 0) ::shutdown(conn.fd, SHUT_WR);
      }
      if ((h->flags & VsockShutdown::receive) != 0) {
        conn.hostEOF = true;
        armRead(conn, false);
      }
      if (conn.guestDone && conn.hostEOF && conn.toHost.empty()) drop(conn);
      return;
    case VsockOp::rw: {
      if (conn.state != State::connected || h->len == 0 ||
          packet.size() < VsockHeader::size + uint64_t{h->len}) {
        return;
      }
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
  auto starve = [&] {
    for (auto& [port, conn] : conns_) armRead(*conn, false);
    if (wanted) transport.interrupt();
  };
  while (!control_.empty()) {
    auto chain = rx.pop();
    if (!chain) return starve();
    int64_t n = chain->write(transport.memory(), control_.front(), 0);
    control_.pop_front();
    wanted |= rx.push(chain->head, static_cast<uint32_t>(n));
  }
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

bool VirtioVsock::receiveFrom(Conn& conn, VirtioPCI& transport, bool& wanted) {
  Virtqueue& rx = transport.queue(rxQueue);
  GuestMemory& memory = transport.memory();
  auto send = [&](const Chain& chain, std::span<const uint8_t> bytes) {
    int64_t n = chain.write(memory, bytes, 0);
    wanted |= rx.push(chain.head, static_cast<uint32_t>(n));
  };
  for (;;) {
    uint32_t inFlight = conn.txCnt - conn.peerFwdCnt;
    if (inFlight >= conn.peerBufAlloc) break;
    uint32_t credit = conn.peerBufAlloc - inFlight;
    auto chain = rx.pop();
    if (!chain) return false;
    int64_t writable = chain->writableLength();
    if (writable <= static_cast<int64_t>(VsockHeader::size)) {
      // No room for payload: a read of nothing would look like the end of the
      // stream, so the buffer carries the current credit instead.
      send(*chain, header(conn, VsockOp::creditUpdate).bytes());
      continue;
    }
    size_t room = std::min<uint64_t>(
        {credit, static_cast<uint64_t>(writable) - VsockHeader::size, maxPayload});
    ssize_t n = ::read(conn.fd, readBuffer_.data() + VsockHeader::size, room);
    if (n > 0) {
      conn.txCnt += static_cast<uint32_t>(n);
      auto h = header(conn, VsockOp::rw, static_cast<uint32_t>(n)).bytes();
      std::copy(h.begin(), h.end(), readBuffer_.begin());
      send(*chain, std::span<const uint8_t>(readBuffer_.data(), VsockHeader::size + n));
      continue;
    }
    if (n == 0) {
      conn.hostEOF = true;
      armRead(conn, false);
      send(*chain, header(conn, VsockOp::shutdown, 0, VsockShutdown::send).bytes());
      if (conn.guestDone && conn.toHost.empty()) drop(conn);
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      rx.undo();
      break;
    }
    send(*chain, header(conn, VsockOp::rst).bytes());
    remove(conn);
    return true;
  }
  uint32_t inFlight = conn.txCnt - conn.peerFwdCnt;
  armRead(conn, inFlight < conn.peerBufAlloc && !conn.hostEOF);
  return true;
}

void VirtioVsock::expire() {
  auto now = Clock::now();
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
  if (control_.size() < controlLimit) control_.push_back(h.bytes());
}

void VirtioVsock::flushToHost(Conn& conn) {
  if (conn.fd < 0) return;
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
  if (conn.toHost.empty()) {
    armWrite(conn, false);
    if (conn.guestDone) ::shutdown(conn.fd, SHUT_WR);
  }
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
    if (conn.readArmed || conn.writeArmed) {
      epoll_ctl(loop_->epoll, EPOLL_CTL_DEL, conn.fd, nullptr);
    }
    ::close(conn.fd);
    conn.fd = -1;
  }
  uint32_t port = conn.hostPort;
  conns_.erase(port);  // conn is gone from here on
}

void VirtioVsock::complete(Conn& conn, base::Expected<std::shared_ptr<GuestConnection>> result) {
  auto done = std::exchange(conn.done, nullptr);
  if (!done) return;
  main_.async([done = std::move(done), result = std::move(result)] { done(result); });
}

void VirtioVsock::armRead(Conn& conn, bool on) {
  if (conn.fd < 0 || conn.readArmed == on) return;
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
  int op = !wasWatched ? EPOLL_CTL_ADD : watched ? EPOLL_CTL_MOD : EPOLL_CTL_DEL;
  if (!wasWatched && !watched) return;
  epoll_ctl(loop_->epoll, op, conn.fd, &ev);
}

}  // namespace vz
