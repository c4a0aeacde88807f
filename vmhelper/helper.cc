/*
 * Takes one virtual machine from its choice to the exit of the process. chooseMachine must fill
 * machine before startupStep starts it; machineStarted then opens the port forwards, and ended
 * turns the way the machine stopped into a last state and an exit. setState carries each change to
 * the state file and the log.
 */
#include "vmhelper/helper.h"

#include <unistd.h>

#include "vmhelper/apple_machine.h"
#include "vmhelper/log.h"
#include "vmhelper/vsock_forward.h"

namespace vz {

std::unique_ptr<GuestMachine> Helper::makeAppleMachine(std::vector<base::UniqueFd> nicEnds) {
  // The ended callback looks up machineEnded only when called, so the machine can be built before
  // startupStep assigns it.
  MachineContext context{
      .cfg = &cfg,
      .nicMACs = nicMACs,
      .main = &main_,
      .ended = [this](MachineEnd end) { machineEnded(std::move(end)); },
      .stateWord = [this] { return vmState; },
      .guest = nullptr,
  };
  auto machine = AppleMachine::Make(std::move(context), std::move(nicEnds));
  // die must not return: the next line dereferences the result.
  if (!machine) die(machine.error().Text());
  return std::move(*machine);
}

std::unique_ptr<GuestMachine> Helper::fallBack(const std::string& reason,
                                               std::vector<base::UniqueFd> nicEnds) {
  log("vmm: the VM monitor could not run the VM (" + reason +
      "); running it on Apple's Virtualization framework");
  return makeAppleMachine(std::move(nicEnds));
}

void Helper::chooseMachine(std::vector<base::UniqueFd> nicEnds) {
  if (cfg.vmm && *cfg.vmm == kOwnVMM) {
    // The own monitor over the hypervisor layer is not part of this build.
    machine = fallBack("it is not built into this helper", std::move(nicEnds));
    return;
  }
  machine = makeAppleMachine(std::move(nicEnds));
}

std::string Helper::runningVMM() const {
  return dynamic_cast<const AppleMachine*>(machine.get()) != nullptr ? "virtualization"
                                                                     : std::string(kOwnVMM);
}

StateDocument Helper::stateDocument() const {
  return StateDocument{
      .capsulePort = capsulePort,
      .networkGaveUp = networkGaveUp,
      .pid = getpid(),
      .sshPort = sshPort,
      .state = vmState,
      .vmm = runningVMM(),
  };
}

void Helper::setState(const std::string& word) {
  // Set first, because stateDocument reads it.
  vmState = word;
  stateFile_.write(stateDocument());
  log("state " + word);
}

void Helper::startupStep() {
  log("starting pid " + std::to_string(getpid()) + " cpus=" + std::to_string(cfg.cpus) +
      " memoryMiB=" + std::to_string(cfg.memoryMiB));
  setState("starting");
  machineEnded = [this](MachineEnd end) { ended(std::move(end)); };
  startMachine();
}

void Helper::startMachine() {
  machine->start([this](std::optional<std::string> err) {
    if (!err) return machineStarted();
    // A failed start is final for an AppleMachine. Another kind is replaced by one, so
    // startMachine re-enters itself at most once.
    if (dynamic_cast<AppleMachine*>(machine.get()) != nullptr) {
      log("start failed: " + *err);
      setState("failed");
      exitProcess(1);
    }
    // Only the own monitor gets here; it hands its NIC ends over with it.
    machine = fallBack(*err, {});
    startMachine();
  });
}

// The forwarder gets a lookup, not a reference, so each call yields what machine holds at that
// moment.
void Helper::serve(const std::string& label, std::uint16_t hostPort, std::uint32_t guestPort) {
  auto port = serveVsock({
      .label = label,
      .hostPort = hostPort,
      .guestPort = guestPort,
      .main = &main_,
      .machine = [this]() -> GuestMachine& { return *machine; },
  });
  if (!port) die(port.error().Text());
}

void Helper::machineStarted() {
  setState("running");
  serve("ssh", sshPort, 22);
  // A host port of 0 or an unset guest port leaves this forward out.
  if (capsulePort != 0 && cfg.capsuleVsockPort) {
    serve("capsule", capsulePort, *cfg.capsuleVsockPort);
  }
}

// Exits with 0 after a power-off and 2 after a failure; startMachine uses 1 for a failed start.
// exitProcess must not return, or Off would reach the std::get below, which throws.
void Helper::ended(MachineEnd end) {
  if (std::holds_alternative<MachineEnd::Off>(end.kind)) {
    setState("stopped");
    exitProcess(0);
  }
  if (std::holds_alternative<MachineEnd::Reboot>(end.kind)) {
    setState("rebooting");
    die("the guest asked for a reset, and reboot in place is not built into this helper");
  }
  log("stopped with error: " + std::get<MachineEnd::Failed>(end.kind).text);
  setState("failed");
  exitProcess(2);
}

// Returns the machine's refusal and keeps the state, so a later request asks again; nullopt means
// accepted. A repeat while stopping succeeds without asking the machine.
std::optional<std::string> Helper::requestStop() {
  if (vmState == "stopping") return std::nullopt;
  if (auto refused = machine->requestStop()) return refused;
  setState("stopping");
  return std::nullopt;
}

void Helper::onTerm() {
  // A refused request is not logged: the state stays as it is.
  (void)requestStop();
}

}  // namespace vz
