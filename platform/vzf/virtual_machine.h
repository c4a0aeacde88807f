// A virtual machine of the simulated Virtualization framework, made from a
// validated configuration and served on one dispatch queue.
//
//   vzf::VirtualMachine vm(std::move(config), dispatch::MainQueue(), guest);
//   vm.setDelegate(&myDelegate);
//   vm.start([](std::optional<base::Error> err) { ... });  // on the queue
//   ...
//   vm.socketDevices()[0]->connect(22, [](auto conn) {
//     if (conn) Use((*conn)->fileDescriptor());
//   });
//   if (vm.canRequestStop()) vm.requestStop();  // the guest powers off later
//
// The guest is simulated (simulated_guest.h): it boots, answers vsock
// connections through in-process services and stops as its script says. The
// machine writes one line to its serial port when the guest has booted.
//
// Thread-safety: a VirtualMachine and its devices are used on its queue only;
// completions and delegate calls arrive there. The descriptor of a socket
// connection may be used on any thread by its owner.
#ifndef PLATFORM_VZF_VIRTUAL_MACHINE_H_
#define PLATFORM_VZF_VIRTUAL_MACHINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/dispatch/queue.h"
#include "platform/vzf/configuration.h"
#include "platform/vzf/simulated_guest.h"

namespace vzf {

class VirtualMachine;

// The cause of a connect to a port no guest service listens on.
inline const base::Error ErrConnectionRefused{"connection refused"};

// Receives the machine's events on its queue. Every method has a default that
// does nothing.
class VirtualMachineDelegate {
 public:
  virtual ~VirtualMachineDelegate() = default;
  virtual void guestDidStop(VirtualMachine&) {}
  virtual void didStopWithError(VirtualMachine&, const base::Error&) {}
  // Simulation only: the scripted guest reset the system (see
  // SimulatedGuest::reset); the machine has stopped.
  virtual void guestDidReset(VirtualMachine&) {}
  virtual void networkAttachmentWasDisconnected(VirtualMachine&, int /*device*/,
                                                const base::Error&) {}
};

enum class VirtualMachineState { kStopped, kStarting, kRunning, kStopping, kError };

// One connected stream to a guest vsock port. close() closes the host end;
// destroying the connection closes it too.
class VirtioSocketConnection {
 public:
  VirtioSocketConnection(base::UniqueFd fd, std::uint32_t destinationPort);
  int fileDescriptor() const { return fd_.get(); }
  std::uint32_t destinationPort() const { return port_; }
  void close() { fd_.Reset(); }

 private:
  base::UniqueFd fd_;
  std::uint32_t port_;
};

class VirtioSocketDevice {
 public:
  using ConnectCompletion =
      std::function<void(base::Expected<std::shared_ptr<VirtioSocketConnection>>)>;
  // Opens a stream to the guest port. The completion runs on the queue, later
  // (never inside this call), once; for a port whose service never answers it
  // never runs. No time limit is applied.
  virtual void connect(std::uint32_t port, ConnectCompletion completion) = 0;

 protected:
  ~VirtioSocketDevice() = default;
};

class TraditionalMemoryBalloonDevice {
 public:
  // What the guest is asked to keep, in bytes; starts at the memory size.
  virtual std::uint64_t targetVirtualMachineMemorySize() const = 0;
  virtual void setTargetVirtualMachineMemorySize(std::uint64_t bytes) = 0;

 protected:
  ~TraditionalMemoryBalloonDevice() = default;
};

class VirtualMachine {
 public:
  // REQUIRES: config.validate() succeeded; guest is not null.
  VirtualMachine(VirtualMachineConfiguration config, dispatch::Queue& queue,
                 std::shared_ptr<SimulatedGuest> guest);
  VirtualMachine(const VirtualMachine&) = delete;
  VirtualMachine& operator=(const VirtualMachine&) = delete;
  ~VirtualMachine();

  // REQUIRES: delegate outlives the machine (or is reset first).
  void setDelegate(VirtualMachineDelegate* delegate);

  VirtualMachineState state() const;
  const VirtualMachineConfiguration& configuration() const;

  // Boots the guest; completion gets nothing once it runs, or the error.
  // Starting a machine that is not stopped fails at once (on the queue).
  void start(std::function<void(std::optional<base::Error>)> completion);
  // Whether requestStop would be passed to the guest now: while it runs.
  bool canRequestStop() const;
  // Asks the guest to shut down; it stops later (guestDidStop).
  base::Expected<> requestStop();

  std::vector<VirtioSocketDevice*> socketDevices();
  std::vector<TraditionalMemoryBalloonDevice*> memoryBalloonDevices();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace vzf

#endif  // PLATFORM_VZF_VIRTUAL_MACHINE_H_
