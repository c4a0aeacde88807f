// The virtio network device: one guest network card bound to one host
// datagram socket, one Ethernet frame per datagram. The transmit worker sends
// each frame without its 12-byte header, never blocking; the receive thread
// waits at most 100 ms for the guest to post a buffer and cuts the frame to
// the buffers it gets.
//
//   auto nic = std::make_shared<VirtioNet>(socketFd, mac);   // fd stays the caller's
//   host.add(slot, std::make_shared<VirtioPCI>(nic, memory, slot, host));
//
// Frames are dropped, never queued: no buffer within 100 ms, no transport,
// or a socket that cannot take a transmitted frame at once.
//
// Thread-safety: notify and readConfig run on vCPU threads; transmission on
// the worker ("virtio-net-tx"); reception on the thread "virtio-net-rx".
// Destroying the device stops the receive thread.
#ifndef VMHELPER_VIRTIO_VIRTIO_NET_H_
#define VMHELPER_VIRTIO_VIRTIO_NET_H_

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "vmhelper/virtio/device_activation.h"
#include "vmhelper/virtio/virtio_device.h"

namespace vz {

class VirtioNet : public VirtioDevice {
 public:
  static constexpr size_t headerSize = 12;
  static constexpr size_t maxFrame = 65536;
  static constexpr std::chrono::milliseconds bufferWait{100};
  static constexpr std::chrono::milliseconds bufferPoll{10};

  VirtioNet(int fd, std::array<uint8_t, 6> mac);
  ~VirtioNet() override;

  uint32_t deviceID() const override { return 1; }
  uint64_t features() const override { return 1 << 5; }  // MAC
  std::vector<uint16_t> queueSizes() const override { return {256, 256}; }
  uint64_t readConfig(int64_t offset, int size) override;
  void activate(VirtioPCI& transport) override;
  void notify(int queue) override;

  // One pass over the transmit queue, as the worker runs it (also for fuzz
  // targets, which run it without a worker).
  void transmit();
  // One frame into the guest's next posted receive buffer, if it has posted
  // one by now: the receive thread's step without its wait (for fuzz
  // targets). False when no buffer is there or the device has no transport.
  bool receiveNow(std::span<const uint8_t> frame);

 private:
  // What the receive thread shares with the device; it outlives the device
  // when the device goes away on that thread.
  struct Receiver {
    ~Receiver();
    int fd = -1;
    int wake = -1;  // an eventfd: the device is going away
    std::mutex mutex;
    std::condition_variable cond;
    bool kicked = false;    // guarded by mutex
    bool stopping = false;  // guarded by mutex
  };
  static void receive(std::shared_ptr<Receiver> rx, std::weak_ptr<VirtioNet> device);
  // Hands packet to the guest within the buffer wait; false when dropped.
  bool deliver(Receiver& rx, std::span<const uint8_t> packet);
  // Hands packet (header and frame) to the next posted buffer; false when
  // the guest has posted none.
  static bool offer(VirtioPCI& transport, std::span<const uint8_t> packet);

  const int fd_;
  const std::array<uint8_t, 6> mac_;
  DeviceLink link_;
  std::shared_ptr<Receiver> rx_;
  std::mutex readerLock_;
  std::thread reader_;  // guarded by readerLock_
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VIRTIO_NET_H_
