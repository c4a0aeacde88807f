/*
 * Runs a simulated virtual machine as a state machine driven by tasks on one dispatch queue.
 * VirtualMachine is a thin handle: the state, configuration and devices live in a shared Core,
 * which queued tasks reach through weak pointers, so a task that outlives the machine does
 * nothing. Starting moves the state through kStarting to kRunning, and endings go through
 * stopped() or resetByGuest(), which tell the delegate. A connect makes a socket pair and gives
 * one end to the service's thread, the other to the caller.
 */
#include "platform/vzf/virtual_machine.h"

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/files/files.h"
#include "fmt/format.h"

namespace vzf {

VirtioSocketConnection::VirtioSocketConnection(base::UniqueFd fd, std::uint32_t destinationPort)
    : fd_(std::move(fd)), port_(destinationPort) {}

// One object plays both the vsock and the balloon device, so the device pointers handed out last
// no longer than it does. It must be owned by a shared_ptr, since later() and stopped() derive
// pointers from this.
struct VirtualMachine::Core final : std::enable_shared_from_this<VirtualMachine::Core>,
                              VirtioSocketDevice,
                              TraditionalMemoryBalloonDevice {
  // balloonTarget reads config because c has been moved from by then; this relies on config being
  // declared first.
  Core(VirtualMachineConfiguration c, dispatch::Queue& q, std::shared_ptr<SimulatedGuest> g)
      : config(std::move(c)), queue(q), guest(std::move(g)), balloonTarget(config.memorySize) {}

  VirtualMachineConfiguration config;
  dispatch::Queue& queue;
  std::shared_ptr<SimulatedGuest> guest;
  VirtualMachineDelegate* delegate = nullptr;
  VirtualMachineState state = VirtualMachineState::kStopped;
  std::uint64_t balloonTarget;

  // Runs fn on the queue while the machine still exists.
  void later(std::chrono::milliseconds delay, std::function<void(Core&)> fn) {
    // The weak pointer keeps a long boot or answer delay from holding a discarded machine alive.
    auto run = [weak = weak_from_this(), fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(*self);
    };
    if (delay.count() > 0) {
      queue.asyncAfter(delay, std::move(run));
    } else {
      queue.async(std::move(run));
    }
  }

  void booted() {
    state = VirtualMachineState::kRunning;
    // Written before start's completion runs, so a caller told of the boot can already read the
    // line. A failed write does not fail the boot.
    for (const auto& port : config.serialPorts) {
      (void)base::WriteAll(port.attachment.fileDescriptor(), "simulated guest: booted\n");
    }
    if (guest->runFor) {
      later(*guest->runFor, [](Core& core) { core.stopped(std::nullopt); });
    }
  }

  // The guest is gone: powered off (no error) or failed.
  void stopped(std::optional<base::Error> err) {
    // The first ending wins. If a shutdown takes 50 ms and runFor expires 20 ms into it, the
    // shutdown task later finds kStopped and returns, so the delegate hears of one end.
    if (state == VirtualMachineState::kStopped || state == VirtualMachineState::kError) return;
    state = err ? VirtualMachineState::kError : VirtualMachineState::kStopped;
    auto keep = shared_from_this();  // the delegate may let the machine go
    if (delegate == nullptr) return;
    if (err) {
      delegate->didStopWithError(*owner, *err);
    } else {
      delegate->guestDidStop(*owner);
    }
  }

  void resetByGuest() {
    // Unlike stopped(), this ignores a reset that comes during boot.
    if (state != VirtualMachineState::kRunning && state != VirtualMachineState::kStopping) return;
    state = VirtualMachineState::kStopped;
    auto keep = shared_from_this();
    if (delegate != nullptr) delegate->guestDidReset(*owner);
  }

  void connect(std::uint32_t port, ConnectCompletion completion) override {
    // Moves the completion away, so it can serve one failure only and each use returns at once.
    auto fail = [this, &completion](base::Error err) {
      later(std::chrono::milliseconds(0),
            [completion = std::move(completion), err = std::move(err)](Core&) {
              completion(base::Fail(err));
            });
    };
    if (state != VirtualMachineState::kRunning) {
      return fail(base::Error(fmt::format("vsock port {}", port),
                              base::Error("the virtual machine is not running")));
    }
    const SimulatedGuest::Port* service = guest->port(port);
    if (service == nullptr) {
      return fail(base::Error(fmt::format("vsock port {}", port), ErrConnectionRefused));
    }
    if (!service->service) return;  // a guest that never answers
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return fail(base::Error::FromErrno("socketpair", errno));
    }
    // Room for a few buffers in flight each way, as a vsock device's credit
    // gives its peer.
    for (int fd : ends) {
      int size = 1 << 20;
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    auto host = std::make_shared<VirtioSocketConnection>(base::UniqueFd(ends[0]), port);
    // The shared_ptr keeps the closure copyable, as std::function requires, while the descriptor
    // inside can still be moved out.
    auto guestEnd = std::make_shared<base::UniqueFd>(ends[1]);
    auto answer = [host, guestEnd, serve = service->service,
                   completion = std::move(completion)](Core&) {
      // The service starts only when the answer is due, on a thread of its own, so one that blocks
      // does not hold up the queue.
      std::thread([serve, fd = std::move(*guestEnd)]() mutable { serve(std::move(fd)); })
          .detach();
      completion(host);
    };
    later(service->answerAfter.value_or(std::chrono::milliseconds(0)), std::move(answer));
  }

  std::uint64_t targetVirtualMachineMemorySize() const override { return balloonTarget; }
  void setTargetVirtualMachineMemorySize(std::uint64_t bytes) override { balloonTarget = bytes; }

  VirtualMachine* owner = nullptr;
};

VirtualMachine::VirtualMachine(VirtualMachineConfiguration config, dispatch::Queue& queue,
                               std::shared_ptr<SimulatedGuest> guest)
    : core_(std::make_shared<Core>(std::move(config), queue, std::move(guest))) {
  core_->owner = this;
  // The Core owns the guest and the guest stores these callbacks, so a strong pointer here would
  // form a cycle. They only post tasks, which lets other threads call them.
  std::weak_ptr<Core> weak = core_;
  core_->guest->attach(SimulatedGuest::Machine{
      .powerOff =
          [weak] {
            if (auto core = weak.lock()) {
              core->later(std::chrono::milliseconds(0),
                          [](Core& c) { c.stopped(std::nullopt); });
            }
          },
      .crash =
          [weak](std::string text) {
            if (auto core = weak.lock()) {
              core->later(std::chrono::milliseconds(0), [text = std::move(text)](Core& c) {
                c.stopped(base::Error(text));
              });
            }
          },
      .reset =
          [weak] {
            if (auto core = weak.lock()) {
              core->later(std::chrono::milliseconds(0), [](Core& c) { c.resetByGuest(); });
            }
          },
      .throwOnQueue =
          [weak](std::string text) {
            if (auto core = weak.lock()) {
              core->later(std::chrono::milliseconds(0),
                          [text = std::move(text)](Core&) { throw std::runtime_error(text); });
            }
          },
  });
}

VirtualMachine::~VirtualMachine() {
  core_->guest->attach({});
  // If a delegate call destroys the machine, the Core lives on until the running task returns, so
  // its pointers to the outside are cleared.
  core_->owner = nullptr;
  core_->delegate = nullptr;
}

void VirtualMachine::setDelegate(VirtualMachineDelegate* delegate) { core_->delegate = delegate; }

VirtualMachineState VirtualMachine::state() const { return core_->state; }

const VirtualMachineConfiguration& VirtualMachine::configuration() const { return core_->config; }

void VirtualMachine::start(std::function<void(std::optional<base::Error>)> completion) {
  // kError counts as not stopped, so a failed machine cannot be started again.
  if (core_->state != VirtualMachineState::kStopped) {
    core_->later(std::chrono::milliseconds(0), [completion = std::move(completion)](Core&) {
      completion(base::Error("the virtual machine cannot start in its current state"));
    });
    return;
  }
  core_->state = VirtualMachineState::kStarting;
  core_->later(core_->guest->bootTime, [completion = std::move(completion)](Core& core) {
    // A crash or power-off during the boot time has already changed the state.
    if (core.state != VirtualMachineState::kStarting) {
      return completion(base::Error("the virtual machine stopped while starting"));
    }
    if (core.guest->startError) {
      core.state = VirtualMachineState::kError;
      return completion(base::Error(*core.guest->startError));
    }
    core.booted();
    completion(std::nullopt);
  });
}

bool VirtualMachine::canRequestStop() const {
  return core_->state == VirtualMachineState::kRunning;
}

base::Expected<> VirtualMachine::requestStop() {
  if (!canRequestStop()) return base::Fail("the virtual machine cannot be asked to stop now");
  // An ignored request still succeeds and leaves the state at kRunning, so the caller may ask
  // again.
  if (core_->guest->ignoresStopRequests) return {};
  core_->state = VirtualMachineState::kStopping;
  core_->later(core_->guest->shutdownTime, [](Core& core) {
    if (core.guest->shutdownError) {
      core.stopped(base::Error(*core.guest->shutdownError));
    } else {
      core.stopped(std::nullopt);
    }
  });
  return {};
}

std::vector<VirtioSocketDevice*> VirtualMachine::socketDevices() {
  // However many socket devices are configured, the one Core stands for them.
  if (core_->config.socketDevices.empty()) return {};
  return {core_.get()};
}

std::vector<TraditionalMemoryBalloonDevice*> VirtualMachine::memoryBalloonDevices() {
  if (core_->config.memoryBalloonDevices.empty()) return {};
  return {core_.get()};
}

}  // namespace vzf
