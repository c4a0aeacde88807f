// The helper process: its process-wide values, the start of the machine and
// of the guest services, the state word and state.json, SIGTERM and the end of
// the process with its exit status.
//
//   int main(int argc, char** argv) { vz::runHelper(argc, argv); }
//
// runHelper performs the start-up on the main thread (command line, the VM
// folder, log rotation, helper.log, vm.json, the NIC wires, the machine, the
// signal handling), queues the start-up step on the main queue and runs that
// queue for good. From then on every value of Helper is touched on the main
// queue only; the process ends by exiting:
//
//   0  the guest powered off                         (state "stopped")
//   1  a fatal error, or the machine failed to start (state "failed", with the cause,
//                                                      once the VM folder is entered)
//   2  the machine stopped with an error             (state "failed", with the cause)
#ifndef VMHELPER_PROCESS_HELPER_PROCESS_H_
#define VMHELPER_PROCESS_HELPER_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/signal_source.h"
#include "platform/hv/hypervisor.h"
#include "platform/vzf/simulated_guest.h"
#include "vmhelper/common/config.h"
#include "vmhelper/common/guest_machine.h"
#include "vmhelper/monitor/vmm_error.h"
#include "vmhelper/process/balloon_policy.h"
#include "vmhelper/process/change_forwarder.h"
#include "vmhelper/process/guest_clock.h"
#include "vmhelper/process/network_process.h"
#include "vmhelper/process/state.h"
#include "vmhelper/virtio/virtio_device.h"

namespace vz {

inline constexpr std::string_view kOwnVMM = "hypervisor";
inline constexpr std::string_view kRebootEnv = "QUARRYMINT_VZ_REBOOTED";

[[noreturn]] void runHelper(int argc, char** argv);

class Helper {
 public:
  explicit Helper(dispatch::Queue& main) : main_(main) {}

  // The command line as received, program name first, with the VM folder
  // made absolute: what a reboot in place executes again.
  std::vector<std::string> argv;
  std::uint16_t sshPort = 0;
  std::uint16_t capsulePort = 0;
  std::string vmDir;
  bool rebooted = false;
  std::string selfExecutable;
  VMConfig cfg;
  std::vector<std::string> nicMACs;
  std::vector<base::UniqueFd> networkEnds;
  std::unique_ptr<GuestMachine> machine;
  // What the own monitor runs on; null when this host has nothing that runs
  // guest code, and the own monitor then cannot run.
  hv::Hypervisor* hypervisor = nullptr;
  // One file-system device per share for the own monitor.
  std::function<MonitorResult<std::shared_ptr<VirtioDevice>>(const MountConfig&)>
      fileSystemDevice;
  // The simulated guest the machine runs; null reads it from the environment.
  std::shared_ptr<vzf::SimulatedGuest> guest;
  std::string vmState = "starting";
  // The network process's timing; makeServices fills in the rest.
  NetworkSettings networkSettings{};
  std::unique_ptr<NetworkProcess> network;
  std::unique_ptr<GuestClock> clock;  // when vm.json has a clockPort
  std::unique_ptr<BalloonPolicy> balloonPolicy;  // when vm.json has a balloonPort
  // When vm.json has a changesPort and at least one writable share is watched.
  std::unique_ptr<ChangeForwarder> changes;
  MachineEndHandler machineEnded = [](MachineEnd) {};
  std::unique_ptr<dispatch::SignalSource> term;

  // The machine for cfg: the Virtualization framework's, or the own monitor's
  // when vm.json asks for it and it can run (else the fall-back).
  // REQUIRES: on the main thread during start-up.
  void chooseMachine(std::vector<base::UniqueFd> nicEnds);

  // The network process, the clock, the balloon policy and the change
  // forwarder that vm.json asks for. REQUIRES: on the main thread during start-up, after chooseMachine.
  void makeServices();

  // From here on a fatal end (die, on any thread) leaves state.json saying
  // "failed" with its cause, built on the document known so far.
  // REQUIRES: on the main thread during start-up, before other threads start;
  // the working directory is the VM folder.
  void failOnFatal();
  // The document a fatal end builds on, once more is known (the machine).
  void rememberState();

  // The rest runs on the main queue.
  void startupStep();
  // Starts the machine in use; a failed own machine gives way to the
  // virtualization layer's. REQUIRES: machineEnded is the end handler.
  void startMachine();
  // The answer to one control socket command, after its immediate effect.
  std::string controlAnswer(const std::string& command);
  // cause: why the helper failed, for the state "failed".
  void setState(const std::string& word, std::optional<std::string> cause = std::nullopt);
  std::optional<std::string> requestStop();
  void onTerm();
  // A task that threw, on any queue or device thread: the machine ends as
  // failed with cause, whether or not it runs yet.
  void taskFailed(const std::string& cause);
  // A reboot in place up to the point where the program is executed again:
  // the state "rebooting", the network process stopped and waited for, then
  // the own machine's VM released. REQUIRES: the machine has ended.
  void stopForReboot();
  StateDocument stateDocument() const;
  std::string runningVMM() const;

 private:
  std::unique_ptr<GuestMachine> fallBack(const std::string& reason,
                                         std::vector<base::UniqueFd> nicEnds);
  std::unique_ptr<GuestMachine> makeAppleMachine(std::vector<base::UniqueFd> nicEnds);
  // The own monitor's machine; nothing (with the reason logged by fallBack's
  // caller) when it cannot be built, the NIC ends left in nicEnds then.
  MonitorResult<std::unique_ptr<GuestMachine>> makeOwnMachine(
      std::vector<base::UniqueFd>& nicEnds);
  void machineStarted();
  void ended(MachineEnd end);
  [[noreturn]] void rebootInPlace();
  bool usesAppleMachine() const;
  void serve(const std::string& label, std::uint16_t hostPort, std::uint32_t guestPort);
  // state.json for what is known now.
  void writeState();

  dispatch::Queue& main_;
  StateFile stateFile_{"state.json"};
  std::optional<std::string> failure_;  // the cause of the state "failed"
  // A SIGTERM came while the guest could not be asked to stop yet.
  bool termPending_ = false;
};

}  // namespace vz

#endif  // VMHELPER_PROCESS_HELPER_PROCESS_H_
