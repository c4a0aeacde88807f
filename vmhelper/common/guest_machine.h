// The protocol between the helper process and the machine that runs its
// guest, with the guest streams it hands out and the ways it can end.
//
// Every operation is called on the main dispatch queue, and every callback
// and end report arrives there. A machine reports its end once, through the
// end handler it was made with.
//
//   machine->start([](std::optional<std::string> err) { ... });
//   machine->connect(22, [](base::Expected<std::shared_ptr<GuestConnection>> conn) {
//     if (conn) Splice(*conn, tcp);
//   });
#ifndef VMHELPER_COMMON_GUEST_MACHINE_H_
#define VMHELPER_COMMON_GUEST_MACHINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.h"

namespace vz {

// One connected guest vsock stream. Releasing the object runs nothing: whoever
// holds it calls close() when done with it.
class GuestConnection {
 public:
  GuestConnection(int fileDescriptor, std::function<void()> close)
      : fileDescriptor_(fileDescriptor), onClose_(std::move(close)) {}
  GuestConnection(const GuestConnection&) = delete;
  GuestConnection& operator=(const GuestConnection&) = delete;

  int fileDescriptor() const { return fileDescriptor_; }
  void close() {
    if (onClose_) std::exchange(onClose_, nullptr)();
  }

 private:
  int fileDescriptor_;
  std::function<void()> onClose_;
};

// How a machine ended: failed (with why), the guest powered off, or the guest
// asked to be reset.
struct MachineEnd {
  struct Failed {
    std::string text;
  };
  struct Off {};
  struct Reboot {};
  std::variant<Failed, Off, Reboot> kind;

  static MachineEnd failed(std::string text) { return {Failed{std::move(text)}}; }
  static MachineEnd off() { return {Off{}}; }
  static MachineEnd reboot() { return {Reboot{}}; }
};

using MachineEndHandler = std::function<void(MachineEnd)>;

struct FreedReports {
  std::uint64_t reportedMiB = 0;
  std::uint64_t reports = 0;
  std::uint64_t failedMiB = 0;
};

class GuestMachine {
 public:
  using StartDone = std::function<void(std::optional<std::string> error)>;
  using ConnectDone = std::function<void(base::Expected<std::shared_ptr<GuestConnection>>)>;

  virtual ~GuestMachine() = default;

  // Boots the guest; done runs once, with nothing when the guest runs.
  virtual void start(StartDone done) = 0;
  // Asks the guest to shut down; a text says why the request was not passed on.
  virtual std::optional<std::string> requestStop() = 0;
  // Opens a stream to a guest vsock port; done runs once.
  virtual void connect(std::uint32_t toPort, ConnectDone done) = 0;
  virtual std::optional<std::uint64_t> balloonTargetMiB() const = 0;
  virtual void setBalloonTarget(std::uint64_t mib) = 0;
  virtual std::uint64_t balloonMinimumMiB() const = 0;
  virtual std::optional<FreedReports> freedReports() const = 0;
};

}  // namespace vz

#endif  // VMHELPER_COMMON_GUEST_MACHINE_H_
