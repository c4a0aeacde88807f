/*
 * Drives one VM through its life: picks a machine, sets up the services around it, starts it, and
 * turns the way it ends into a final state and an exit status or a reboot. chooseMachine and
 * makeServices must have run before startupStep, which uses machine and network unchecked.
 * machineStarted then opens the port forwards and starts the services, and ended winds things up.
 * vmState, changed through setState, steers these steps, and the services look the machine up on
 * each use because a fallback can replace it.
 */
#include "vmhelper/process/helper_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hv/host.h"
#include "vmhelper/common/log.h"
#include "vmhelper/machine/own_machine.h"
#include "vmhelper/process/apple_machine.h"
#include "vmhelper/process/control_answers.h"
#include "vmhelper/process/control_socket.h"
#include "vmhelper/process/vsock_forward.h"

namespace vz {

std::unique_ptr<GuestMachine> Helper::makeAppleMachine(std::vector<base::UniqueFd> nicEnds) {
  // The ended callback looks machineEnded up when it is called, so the handler that startupStep
  // assigns later still takes effect.
  MachineContext context{
      .cfg = &cfg,
      .nicMACs = nicMACs,
      .main = &main_,
      .ended = [this](MachineEnd end) { machineEnded(std::move(end)); },
      .stateWord = [this] { return vmState; },
      .guest = guest,
  };
  auto machine = AppleMachine::Make(std::move(context), std::move(nicEnds));
  // Nothing is left to fall back on, so a failure here ends the process.
  if (!machine) die(machine.error().Text());
  return std::move(*machine);
}

std::unique_ptr<GuestMachine> Helper::fallBack(const std::string& reason,
                                               std::vector<base::UniqueFd> nicEnds) {
  log("vmm: the VM monitor could not run the VM (" + reason +
      "); running it on Apple's Virtualization framework");
  return makeAppleMachine(std::move(nicEnds));
}

// The NIC ends come by reference because chooseMachine passes the same vector on to fallBack when
// this fails.
MonitorResult<std::unique_ptr<GuestMachine>> Helper::makeOwnMachine(
    std::vector<base::UniqueFd>& nicEnds) {
  auto own = OwnMachine::make(
      {
          .hv = hypervisor,
          .cfg = &cfg,
          .nicMACs = nicMACs,
          .main = &main_,
          .ended = [this](MachineEnd end) { machineEnded(std::move(end)); },
          .fileSystemDevice = fileSystemDevice,
      },
      nicEnds);
  if (!own) return std::unexpected(own.error());
  return std::unique_ptr<GuestMachine>(std::move(*own));
}

void Helper::chooseMachine(std::vector<base::UniqueFd> nicEnds) {
  if (cfg.vmm && *cfg.vmm == kOwnVMM) {
    if (hypervisor == nullptr) {
      machine = fallBack(hv::NoHostHypervisorReason(), std::move(nicEnds));
      return;
    }
    auto own = makeOwnMachine(nicEnds);
    if (!own) {
      machine = fallBack(describe(own.error()), std::move(nicEnds));
      return;
    }
    machine = std::move(*own);
    return;
  }
  machine = makeAppleMachine(std::move(nicEnds));
}

// Asks the object itself rather than cfg.vmm: after a fallback the configuration still names the
// own monitor. Without a machine the cast gives null and the answer is false.
bool Helper::usesAppleMachine() const {
  return dynamic_cast<const AppleMachine*>(machine.get()) != nullptr;
}

std::string Helper::runningVMM() const {
  // Before a machine is in use nothing runs on the own monitor.
  if (!machine || usesAppleMachine()) return "virtualization";
  return std::string(kOwnVMM);
}

void Helper::makeServices() {
  NetworkSettings net = networkSettings;
  net.main = &main_;
  net.fdFloor = networkFDFloor(networkEnds.size());
  // networkGaveUp is part of the state document, so the file is rewritten when it changes.
  net.gaveUpChanged = [this] { writeState(); };
  if (cfg.network) net.argv = cfg.network->argv;
  network = std::make_unique<NetworkProcess>(std::move(net), &networkEnds);
  // Dereferences machine on every call. A reference taken here would dangle once startMachine
  // replaces the machine.
  auto inUse = [this]() -> GuestMachine& { return *machine; };
  auto state = [this] { return vmState; };
  if (cfg.clockPort) {
    clock = std::make_unique<GuestClock>(
        ClockSettings{.port = *cfg.clockPort, .main = &main_, .machine = inUse, .vmState = state});
  }
  if (cfg.balloonPort) {
    balloonPolicy = std::make_unique<BalloonPolicy>(BalloonSettings{
        .port = *cfg.balloonPort,
        .memoryMiB = cfg.memoryMiB,
        .main = &main_,
        .machine = inUse,
        .vmState = state,
    });
  }
  if (cfg.changesPort) {
    changes = std::make_unique<ChangeForwarder>(ChangeSettings{
        .port = *cfg.changesPort,
        .mounts = cfg.mounts.value_or(std::vector<MountConfig>{}),
        .skip = cfg.changesSkip.value_or(std::vector<std::string>{}),
        .main = &main_,
        .machine = inUse,
        .vmState = state,
    });
    if (changes->shares().empty()) {
      if (changes->unwatched() > 0) {
        log("changes: every writable share is inside a folder macOS guards with a privacy "
            "prompt; watching nothing");
      }
      // Never started: nothing runs on its queue yet, so it can go from here.
      changes.reset();
    }
  }
}

StateDocument Helper::stateDocument() const {
  // The cause appears only in the "failed" state, and network is tested because a document can be
  // asked for before makeServices has run.
  return StateDocument{
      .capsulePort = capsulePort,
      .error = vmState == "failed" ? failure_ : std::nullopt,
      .networkGaveUp = network && network->gaveUp(),
      .pid = getpid(),
      .sshPort = sshPort,
      .state = vmState,
      .vmm = runningVMM(),
  };
}

void Helper::failOnFatal() {
  // The fatal hook passes on a message alone, so the document that goes with it is handed over
  // first.
  rememberState();
  setFatalHook([this](const std::string& message) { stateFile_.fail(message); });
}

void Helper::rememberState() { stateFile_.remember(stateDocument()); }

void Helper::writeState() { stateFile_.write(stateDocument()); }

// The word and the cause are set before the write, which builds its document from them; a null
// cause clears an earlier one. The log line comes last, so whoever reads it there finds the state
// already written.
void Helper::setState(const std::string& word, std::optional<std::string> cause) {
  vmState = word;
  failure_ = std::move(cause);
  writeState();
  log("state " + word);
}

void Helper::startupStep() {
  log("starting pid " + std::to_string(getpid()) + " cpus=" + std::to_string(cfg.cpus) +
      " memoryMiB=" + std::to_string(cfg.memoryMiB));
  setState("starting");
  // A control socket that cannot be bound ends the helper before the network process or the guest
  // has been started.
  auto control = serveControl({
      .path = cfg.controlSocket,
      .main = &main_,
      .answer = [this](const std::string& command) { return controlAnswer(command); },
  });
  if (!control) die(control.error().Text());
  network->spawn();
  // Assigned before the start, so that an end reported during it reaches ended.
  machineEnded = [this](MachineEnd end) { ended(std::move(end)); };
  startMachine();
}

void Helper::startMachine() {
  machine->start([this](std::optional<std::string> err) {
    if (!err) return machineStarted();
    // A failed start on this machine is final and exits with 1; a failure once the guest runs
    // exits with 2 through ended.
    if (usesAppleMachine()) {
      log("start failed: " + *err);
      setState("failed", *err);
      network->stop();
      exitProcess(1);
    }
    // Only the own monitor gets here, destroyed already; it hands its NIC
    // ends over once its devices have let go of them.
    std::vector<base::UniqueFd> ends;
    if (auto* own = dynamic_cast<OwnMachine*>(machine.get())) ends = own->takeNICEnds();
    // The old machine goes only after its NIC ends are taken, and before its replacement is built.
    machine.reset();
    machine = fallBack(*err, std::move(ends));
    // Repeats at most once: the machine is now the Apple one, whose failure takes the branch
    // above.
    startMachine();
  });
}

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
  // Comes first because the services act only on a VM whose state is "running"; a clock push, for
  // one, returns at once otherwise.
  setState("running");
  serve("ssh", sshPort, 22);
  // The forward needs both halves: the host port from the command line and the guest port from
  // vm.json.
  if (capsulePort != 0 && cfg.capsuleVsockPort) {
    serve("capsule", capsulePort, *cfg.capsuleVsockPort);
  }
  if (clock) clock->watchForWake();
  if (changes) changes->start();
  // The own monitor's balloon gives memory back by itself.
  if (usesAppleMachine() && balloonPolicy) balloonPolicy->start();
  // Handled last, so the services are up before the state can move on to "stopping". A refusal at
  // this point is only logged and the request is not kept again.
  if (termPending_) {
    termPending_ = false;
    log("SIGTERM: asking the guest to stop now that it runs");
    if (auto refused = requestStop())
      log("SIGTERM: the guest could not be asked to stop: " + *refused);
  }
}

void Helper::ended(MachineEnd end) {
  // Before anything else stops: a batch in progress finishes first.
  if (changes) changes->stop();
  bool reset = std::holds_alternative<MachineEnd::Reboot>(end.kind);
  // A guest asked to stop that resets instead has shut down all the same; a
  // reboot would bring it back and lose the stop its asker waits for.
  bool stopAsked = vmState == "stopping" || termPending_;
  if (reset && stopAsked) log("the guest reset while asked to stop; stopped instead of rebooting");
  // A power-off exits with 0 from any state. A reset does so only if a stop was asked for: in
  // "stopping" it ends here, in plain "running" it goes on to the reboot.
  if (std::holds_alternative<MachineEnd::Off>(end.kind) || (reset && stopAsked)) {
    setState("stopped");
    network->stop();
    exitProcess(0);
  }
  // Does not come back: either the exec replaces the process or die ends it. So only a failure
  // reaches the std::get below, which would throw for another kind.
  if (reset) rebootInPlace();
  const std::string& text = std::get<MachineEnd::Failed>(end.kind).text;
  log("stopped with error: " + text);
  setState("failed", text);
  network->stop();
  exitProcess(2);
}

void Helper::taskFailed(const std::string& cause) {
  // Not through machineEnded, which does nothing until the start-up step
  // has run: a failure before then would leave the helper starting forever.
  ended(MachineEnd::failed(cause));
}

void Helper::stopForReboot() {
  setState("rebooting");
  // Reaped and not just stopped, since the process keeps its pid and its children across the exec,
  // and the new image would inherit a child it knows nothing of.
  network->stopAndReap();
  // The ended machine's vCPU threads are gone before the image is replaced.
  if (auto* own = dynamic_cast<OwnMachine*>(machine.get())) own->destroy();
}

void Helper::rebootInPlace() {
  stopForReboot();
  // A SIGTERM from here on stays blocked and pending across the exec, and
  // the new image takes it up once its signal source is there.
  setenv(std::string(kRebootEnv).c_str(), "1", 1);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which stay alive until the exec, and the null after
  // them ends the list as execv requires.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Returns only on failure, so the line after it needs no test.
  execv(selfExecutable.c_str(), args.data());
  die("reboot: exec " + selfExecutable + ": " + std::strerror(errno));
}

std::string Helper::controlAnswer(const std::string& command) {
  // Built from the current fields, not read back from state.json.
  if (command == "status") return stateJSON(stateDocument()) + "\n";
  if (command == "stop") {
    if (auto refused = requestStop()) return errorAnswer(*refused);
    return okAnswer();
  }
  if (command == "respawn-network") {
    // Tests the configuration, because makeServices creates the network object even when no
    // process is configured.
    if (!cfg.network) return errorAnswer("this VM has no network process");
    network->respawnOnRequest();
    return okAnswer();
  }
  if (command == "sync-time") {
    if (!clock) return errorAnswer("this VM has no clock port");
    // pushClock would return silently in this case, so the asker is told here. The later "ok"
    // means that an attempt was begun, not that the guest has the time.
    if (vmState != "running") return errorAnswer("the VM is " + vmState);
    clock->pushClock("asked on the control socket");
    return okAnswer();
  }
  if (command == "balloon") return balloonAnswer("", *machine, cfg.memoryMiB, vmState);
  if (command.starts_with("balloon ")) {
    // Cuts the eight characters of "balloon " and then blanks and tabs at both ends, so "balloon
    // 512 " passes on "512".
    std::string_view arg = std::string_view(command).substr(8);
    while (!arg.empty() && (arg.front() == ' ' || arg.front() == '\t')) arg.remove_prefix(1);
    while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.remove_suffix(1);
    return balloonAnswer(arg, *machine, cfg.memoryMiB, vmState);
  }
  return errorAnswer("unknown command");
}

std::optional<std::string> Helper::requestStop() {
  // A repeated stop counts as success and does not ask the guest twice. The state changes only
  // once the machine has accepted the request, so a refusal leaves it as it was.
  if (vmState == "stopping") return std::nullopt;
  if (auto refused = machine->requestStop()) return refused;
  setState("stopping");
  return std::nullopt;
}

void Helper::onTerm() {
  auto refused = requestStop();
  if (!refused) return;
  // Until the guest runs it cannot be asked; the request is kept for then
  // rather than lost. Other refusals leave the state as it is, unlogged.
  if (vmState == "starting" && !termPending_) {
    termPending_ = true;
    log("SIGTERM while starting: the guest is asked to stop as soon as it runs");
  }
}

}  // namespace vz
