/*
 * Carries network frames between the guest's queues and a socket, one frame per message. Outgoing
 * frames are sent by the link's worker, which notify kicks; incoming ones are read by a separate
 * thread that polls the socket and waits for guest buffers. That thread shares a Receiver with the
 * device and holds the device only weakly, so it can outlast it for a moment. The destructor sets
 * stopping there and wakes the thread from either kind of wait.
 */
#include "vmhelper/virtio/virtio_net.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/dispatch/queue.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {
namespace {

constexpr int txQueue = 1;
constexpr int rxQueue = 0;

}  // namespace

VirtioNet::VirtioNet(int fd, std::array<uint8_t, 6> mac)
    : fd_(fd), mac_(mac), rx_(std::make_shared<Receiver>()) {
  rx_->fd = fd;
  rx_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

VirtioNet::~VirtioNet() {
  {
    // stopping is set under the mutex, so a thread about to wait on the condition cannot miss it.
    // The condition ends a pause; the eventfd ends a poll.
    std::lock_guard guard(rx_->mutex);
    rx_->stopping = true;
  }
  rx_->cond.notify_all();
  uint64_t one = 1;
  if (rx_->wake >= 0) (void)!write(rx_->wake, &one, sizeof one);
  std::lock_guard guard(readerLock_);
  if (reader_.joinable()) {
    // The reader locks the device for each packet and may drop the last reference, which runs this
    // destructor on the reader itself. Joining would then wait for itself.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // it sees stopping once this returns
    } else {
      reader_.join();
    }
  }
}

VirtioNet::Receiver::~Receiver() {
  // Runs when the last holder lets go, so the reader never polls a descriptor that was closed
  // under it.
  if (wake >= 0) ::close(wake);
}

uint64_t VirtioNet::readConfig(int64_t offset, int size) {
  std::vector<uint8_t> config(mac_.begin(), mac_.end());
  append(config, le16(1));  // link up
  return configBytes(config, offset, size);
}

void VirtioNet::activate(VirtioPCI& transport) {
  auto self = weakSelf(this);
  link_.activate(transport, "virtio-net-tx", [self](int) {
    if (auto device = self.lock()) device->transmit();
  });
  std::lock_guard guard(readerLock_);
  // Started once and kept over later activations; the transport is looked up anew for each packet.
  if (!reader_.joinable()) {
    reader_ = std::thread([rx = rx_, self] {
      (void)dispatch::RunReportingFailure("virtio-net-rx", [&] { receive(rx, self); });
    });
  }
}

void VirtioNet::notify(int queue) {
  if (queue == rxQueue) {
    {
      std::lock_guard guard(rx_->mutex);
      rx_->kicked = true;
    }
    rx_->cond.notify_all();
    return;
  }
  link_.kick(queue);
}

void VirtioNet::transmit() {
  auto transport = link_.transport();
  if (!transport) return;
  Virtqueue& tx = transport->queue(txQueue);
  bool wanted = false;
  while (auto chain = tx.pop()) {
    auto bytes = chain->read(transport->memory(), headerSize + maxFrame - 1);
    // A chain with no more than the header holds no frame; nothing is sent, but the chain is still
    // returned.
    if (bytes.size() > headerSize) {
      // A frame the socket cannot take at once is lost, as on a wire.
      (void)send(fd_, bytes.data() + headerSize, bytes.size() - headerSize,
                 MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    wanted |= tx.push(chain->head, 0);
  }
  if (wanted) transport->interrupt();
}

void VirtioNet::receive(std::shared_ptr<Receiver> rx, std::weak_ptr<VirtioNet> weak) {
  pthread_setname_np(pthread_self(), "virtio-net-rx");
  // One buffer for all packets: recv writes behind the header, so the header stays as set here.
  std::vector<uint8_t> packet(headerSize + maxFrame, 0);
  packet[10] = 1;  // num_buffers
  auto stopping = [&] {
    std::lock_guard guard(rx->mutex);
    return rx->stopping;
  };
  // A pause that ends early when the device goes away.
  auto pause = [&] {
    std::unique_lock lock(rx->mutex);
    rx->cond.wait_for(lock, bufferPoll, [&] { return rx->stopping; });
  };
  for (;;) {
    if (stopping()) break;
    // poll skips a negative descriptor and leaves its revents 0, so a missing eventfd needs no
    // case of its own.
    pollfd fds[2] = {{rx->fd, POLLIN, 0}, {rx->wake, POLLIN, 0}};
    // Without a wake descriptor the thread looks for stopping now and then.
    int ready = poll(fds, 2, rx->wake >= 0 ? -1 : static_cast<int>(bufferWait.count()));
    if (ready < 0) {
      if (errno != EINTR) pause();
      continue;
    }
    if (fds[1].revents != 0) break;
    if (ready == 0) continue;
    ssize_t n = recv(rx->fd, packet.data() + headerSize, maxFrame, MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) pause();
      continue;
    }
    if (n == 0) {
      // A peer that went away reads as endless empty datagrams; pause
      // rather than spin on them.
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) pause();
      continue;
    }
    auto device = weak.lock();
    if (!device) break;
    device->deliver(*rx, std::span<const uint8_t>(packet.data(), headerSize + n));
  }
}

// A single attempt without waiting: false when there is no transport or no guest buffer. Bytes
// beyond maxFrame are cut off.
bool VirtioNet::receiveNow(std::span<const uint8_t> frame) {
  auto transport = link_.transport();
  if (!transport) return false;
  std::vector<uint8_t> packet(headerSize, 0);
  packet[10] = 1;  // num_buffers
  packet.insert(packet.end(), frame.begin(), frame.begin() + std::min(frame.size(), maxFrame));
  return offer(*transport, packet);
}

bool VirtioNet::offer(VirtioPCI& transport, std::span<const uint8_t> packet) {
  Virtqueue& queue = transport.queue(rxQueue);
  auto chain = queue.pop();
  // Nothing was consumed when this returns false, so the caller may offer the same packet again.
  if (!chain) return false;
  int64_t written = chain->write(transport.memory(), packet, 0);
  if (queue.push(chain->head, static_cast<uint32_t>(written))) transport.interrupt();
  return true;
}

// Retries until bufferWait has passed, then gives the packet up. Meanwhile later frames stay in
// the socket.
bool VirtioNet::deliver(Receiver& rx, std::span<const uint8_t> packet) {
  auto transport = link_.transport();
  if (!transport) return false;
  auto deadline = std::chrono::steady_clock::now() + bufferWait;
  for (;;) {
    if (offer(*transport, packet)) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::unique_lock lock(rx.mutex);
    // A notify between the failed offer and this lock has left kicked set, so the wait is skipped
    // and the offer repeated at once. The wait is at most bufferPoll long, so buffers added
    // without a notify are found too.
    if (!rx.kicked && !rx.stopping) {
      rx.cond.wait_until(lock, std::min(now + bufferPoll, deadline));
    }
    rx.kicked = false;
    if (rx.stopping) return false;
  }
}

}  // namespace vz
