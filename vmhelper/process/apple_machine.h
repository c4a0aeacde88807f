// The machine on the Virtualization framework (platform/vzf): the helper's
// vm.json turned into a validated framework configuration, with the files it
// keeps in the VM folder (machine-id, efi-vars, serial.log).
//
//   auto machine = vz::AppleMachine::Make(context, std::move(nicEnds));
//   if (!machine) vz::die(machine.error().Text());  // the fatal text
//   (*machine)->start(...);
//
// Files are named relative to the working directory, which is the VM folder.
// machine-id is replaced atomically, so a crash while writing it never costs
// the guest its identity.
//
// Thread-safety: made and used on the main queue only; its completions and end
// report arrive there.
#ifndef VMHELPER_PROCESS_APPLE_MACHINE_H_
#define VMHELPER_PROCESS_APPLE_MACHINE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/dispatch/queue.h"
#include "platform/vzf/simulated_guest.h"
#include "platform/vzf/virtual_machine.h"
#include "vmhelper/common/config.h"
#include "vmhelper/common/guest_machine.h"

namespace vz {

// What a machine takes from the helper process.
struct MachineContext {
  const VMConfig* cfg = nullptr;
  std::vector<std::string> nicMACs{};
  dispatch::Queue* main = nullptr;
  // The process-wide end handler (machineEnded).
  MachineEndHandler ended{};
  // The helper's current state word, for the refused stop request.
  std::function<std::string()> stateWord{};
  // The simulated guest; null reads it from the environment.
  std::shared_ptr<vzf::SimulatedGuest> guest{};
};

class AppleMachine : public GuestMachine, private vzf::VirtualMachineDelegate {
 public:
  // REQUIRES: on the main queue; context.cfg and context.main are set.
  static base::Expected<std::unique_ptr<AppleMachine>> Make(MachineContext context,
                                                            std::vector<base::UniqueFd> nicFDs);
  ~AppleMachine() override;

  void start(StartDone done) override;
  std::optional<std::string> requestStop() override;
  void connect(std::uint32_t toPort, ConnectDone done) override;
  std::optional<std::uint64_t> balloonTargetMiB() const override;
  void setBalloonTarget(std::uint64_t mib) override;
  std::uint64_t balloonMinimumMiB() const override;
  std::optional<FreedReports> freedReports() const override;

 private:
  explicit AppleMachine(MachineContext context) : context_(std::move(context)) {}

  void guestDidStop(vzf::VirtualMachine&) override;
  void didStopWithError(vzf::VirtualMachine&, const base::Error& err) override;
  void guestDidReset(vzf::VirtualMachine&) override;
  void networkAttachmentWasDisconnected(vzf::VirtualMachine&, int device,
                                        const base::Error& err) override;

  MachineContext context_;
  std::unique_ptr<vzf::VirtualMachine> vm_;
};

}  // namespace vz

#endif  // VMHELPER_PROCESS_APPLE_MACHINE_H_
