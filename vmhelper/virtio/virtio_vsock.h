// The virtio socket device: host-initiated streams to the guest's vsock
// ports, the host at context 2 and the guest at context 3. connect asks the
// guest for a stream and, once it accepts, hands the caller one end of a
// unix stream socket pair; the device copies bytes between the other end and
// the guest with credit-based flow control both ways, buffering at most
// 256 KiB per connection. Requests from the guest are refused.
//
//   auto vsock = std::make_shared<VirtioVsock>(dispatch::MainQueue());
//   host.add(slot, std::make_shared<VirtioPCI>(vsock, memory, slot, host));
//   vsock->connect(22, [](base::Expected<std::shared_ptr<GuestConnection>> conn) { ... });
//
// Thread-safety: connect may be called from any thread, activate and notify
// from vCPU threads; they share only the pending requests and the running
// flag under lock_. Everything else belongs to the loop thread
// ("virtio-vsock"), which waits on an epoll set. Completions run on the main
// queue. Destroying the device stops the loop and fails the requests still
// waiting for the guest.
#ifndef VMHELPER_VIRTIO_VIRTIO_VSOCK_H_
#define VMHELPER_VIRTIO_VIRTIO_VSOCK_H_

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/queue.h"
#include "vmhelper/common/guest_machine.h"
#include "vmhelper/virtio/virtio_device.h"
#include "vmhelper/virtio/virtqueue.h"
#include "vmhelper/virtio/vsock_packet.h"

namespace vz {

// The first port from start that is at least 1024 and not taken, searching
// upwards and wrapping from 0xFFFFFFFF to 1024.
// REQUIRES: some port from 1024 up is free.
uint32_t pickVsockPort(uint32_t start, const std::function<bool(uint32_t)>& taken);

class VirtioVsock : public VirtioDevice {
 public:
  using ConnectDone = GuestMachine::ConnectDone;
  using Clock = std::chrono::steady_clock;

  static constexpr uint64_t hostCID = 2;
  static constexpr uint64_t guestCID = 3;
  static constexpr uint32_t bufAlloc = 0x40000;  // the most buffered per connection
  static constexpr uint32_t maxPayload = 65536;  // per receive packet
  static constexpr uint32_t creditThreshold = 65536;
  static constexpr size_t controlLimit = 1024;
  static constexpr uint32_t firstPort = 1024;
  static constexpr size_t maxBurst = 64;  // receive buffers filled by one read
  static constexpr std::chrono::seconds connectTimeout{10};

  // Without loopThread, activation starts no loop and serveRound runs its
  // rounds (for the fuzz target).
  explicit VirtioVsock(dispatch::Queue& main, bool loopThread = true);
  ~VirtioVsock() override;

  uint32_t deviceID() const override { return 19; }
  uint64_t features() const override { return 0; }
  std::vector<uint16_t> queueSizes() const override { return {128, 128, 16}; }
  uint64_t readConfig(int64_t offset, int size) override;
  void activate(VirtioPCI& transport) override;
  void notify(int queue) override;

  // Stops the loop thread and waits for it (the loop never ends by itself):
  // for an owner tearing down the machine while the device's transport and
  // host are still whole. Connections stay until the device goes.
  void stop();

  // Opens a stream to guest port toPort; done runs once, on the main queue.
  void connect(uint32_t toPort, ConnectDone done);

  // One round of the loop: new connects, both queue passes, deadlines.
  // REQUIRES: made without loopThread.
  void serveRound();
  // Handles one packet the guest transmitted, as the loop does.
  // REQUIRES: made without loopThread, or before the first activation.
  void handleTransmitted(std::span<const uint8_t> packet);
  // Packets waiting for receive buffers. Same REQUIREMENT as above.
  size_t controlCount() const { return control_.size(); }

 private:
  enum class State { connecting, connected };
  struct Conn {
    uint32_t hostPort = 0;
    uint32_t guestPort = 0;
    int fd = -1;
    State state = State::connecting;
    ConnectDone done;
    Clock::time_point deadline;
    uint32_t peerBufAlloc = 0;
    uint32_t peerFwdCnt = 0;
    uint32_t txCnt = 0;
    uint32_t fwdCnt = 0;
    uint32_t lastAdvertised = 0;
    std::vector<uint8_t> toHost;
    bool hostEOF = false;
    bool guestDone = false;
    bool readArmed = false;
    bool writeArmed = false;
    // The last read of fd found nothing, and the loop has not reported it
    // readable since.
    bool drained = false;
  };
  struct Request {
    uint32_t port = 0;
    ConnectDone done;
  };
  // What the loop thread shares with the device; it outlives the device when
  // the device goes away on that thread.
  struct Loop {
    ~Loop();
    int epoll = -1;
    int wake = -1;  // an eventfd: the device's user event
    std::atomic<bool> stopping = false;
    void trigger() const;
  };

  static void run(std::shared_ptr<Loop> loop, std::weak_ptr<VirtioVsock> device);
  // writable and readable: the host ports whose descriptors the loop found
  // ready.
  void round(std::span<const uint32_t> writable, std::span<const uint32_t> readable);

  void startConnects();
  void transmitPass(VirtioPCI& transport);
  void receivePass(VirtioPCI& transport);
  // false when the queue ran dry (the pass starves).
  bool receiveFrom(Conn& conn, VirtioPCI& transport, bool& wanted);
  void expire();

  VsockHeader header(Conn& conn, uint16_t op, uint32_t len = 0, uint32_t flags = 0);
  void queueControl(const VsockHeader& h);
  // Handles chain when it is data that can go to the host end without a
  // copy; false when it is not, and nothing happened.
  bool forwardInPlace(const Chain& chain, const GuestMemory& memory);
  void flushToHost(Conn& conn);
  // What follows a write to the host end: write watching, a pending
  // half-close, an unasked credit update.
  void flushed(Conn& conn);
  void drop(Conn& conn);
  // Removes conn from conns_ (conn is gone afterwards), closing its
  // descriptor; a request still waiting for the guest is failed.
  void remove(Conn& conn);
  void complete(Conn& conn, base::Expected<std::shared_ptr<GuestConnection>> result);
  void armRead(Conn& conn, bool on);
  void armWrite(Conn& conn, bool on);
  void watch(Conn& conn, bool wasWatched);

  dispatch::Queue& main_;
  const bool loopThread_;
  std::shared_ptr<Loop> loop_;
  std::mutex threadLock_;
  std::thread thread_;  // guarded by threadLock_

  std::mutex lock_;
  std::weak_ptr<VirtioPCI> transport_;  // guarded by lock_
  std::vector<Request> newConnects_;    // guarded by lock_
  bool running_ = false;                // guarded by lock_

  // The loop thread's alone.
  std::unordered_map<uint32_t, std::unique_ptr<Conn>> conns_;
  uint32_t nextPort_ = firstPort;
  std::deque<std::array<uint8_t, VsockHeader::size>> control_;
  // Scratch of the receive and transmit passes.
  struct Filling {
    Chain chain;
    uint32_t room = 0;  // payload bytes it takes
  };
  std::vector<Filling> burst_;
  std::vector<iovec> iov_;
  std::vector<uint8_t> packet_;
};

}  // namespace vz

#endif  // VMHELPER_VIRTIO_VIRTIO_VSOCK_H_
