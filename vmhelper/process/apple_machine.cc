/*
 * Builds a framework virtual machine from the VM's settings and then passes the helper's requests
 * on to it. Make fills the configuration device by device, returns at the first failure with an
 * error for that step, and creates the machine only after the whole configuration validates. From
 * then on the methods forward to vm_, while the framework's delegate calls come back as end
 * reports through context_.ended.
 */
#include "vmhelper/process/apple_machine.h"

#include <sys/stat.h>

#include <limits>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "vmhelper/common/log.h"

namespace vz {
namespace {

// Settings and the GuestMachine interface count in MiB, the framework in bytes.
constexpr std::uint64_t kMiB = 1048576;

// The identifier kept in machine-id, or a fresh one written there.
base::Expected<vzf::GenericMachineIdentifier> machineIdentifier() {
  // A file that cannot be read and one whose bytes do not decode are treated alike: both lead to a
  // fresh identifier that replaces it.
  if (base::Expected<std::string> data = base::ReadFile("machine-id"); data) {
    if (auto id = vzf::GenericMachineIdentifier::FromDataRepresentation(*data)) return *id;
  }
  vzf::GenericPlatformConfiguration fresh;
  // Written before it is used, so the guest does not run under an identifier that the next start
  // could not read back.
  if (auto ok = base::WriteFileAtomic("machine-id", fresh.machineIdentifier.dataRepresentation(),
                                      0644);
      !ok) {
    return base::Fail("write machine-id", ok.error());
  }
  return fresh.machineIdentifier;
}

// Opens the store when efi-vars exists and creates it otherwise. Unlike machine-id, an existing
// store that fails to open is an error and is not replaced, so the guest's saved variables are not
// overwritten.
base::Expected<vzf::EFIVariableStore> variableStore() {
  struct stat st {};
  if (stat("efi-vars", &st) == 0) return vzf::EFIVariableStore::Open("efi-vars");
  auto store = vzf::EFIVariableStore::Create("efi-vars");
  if (!store) return base::Fail("EFI variable store", store.error());
  return store;
}

}  // namespace

base::Expected<std::unique_ptr<AppleMachine>> AppleMachine::Make(
    MachineContext context, std::vector<base::UniqueFd> nicFDs) {
  const VMConfig& cfg = *context.cfg;
  vzf::VirtualMachineConfiguration config;

  config.cpuCount = cfg.cpus;
  // Checked before the multiplication, which would wrap. The largest value let through is
  // 17592186044415; one more would be exactly 2^64 bytes and come out as 0.
  if (cfg.memoryMiB > std::numeric_limits<std::uint64_t>::max() / kMiB) {
    return base::Fail("validate", base::Error("memoryMiB " + std::to_string(cfg.memoryMiB) +
                                              " is more bytes than 64 bits hold"));
  }
  config.memorySize = cfg.memoryMiB * kMiB;

  auto id = machineIdentifier();
  if (!id) return base::Fail(id.error());
  config.platform.emplace();
  config.platform->machineIdentifier = *id;

  auto store = variableStore();
  if (!store) return base::Fail(store.error());
  config.bootLoader = vzf::EFIBootLoader{std::move(*store)};

  // The disk is added before the optional seed, so its place among the devices is the same with
  // and without one.
  auto disk = vzf::DiskImageAttachment::Make(cfg.disk, false, vzf::CachingMode::kCached,
                                             vzf::SynchronizationMode::kFsync);
  if (!disk) return base::Fail("attach disks", disk.error());
  config.storageDevices.push_back({std::move(*disk)});
  if (cfg.seed) {
    auto seed = vzf::DiskImageAttachment::Make(*cfg.seed, true);
    if (!seed) return base::Fail("attach disks", seed.error());
    config.storageDevices.push_back({std::move(*seed)});
  }

  // Addresses and descriptors pair up by index, and the shorter list sets the number of devices:
  // two addresses with one descriptor give one network device.
  for (std::size_t i = 0; i < context.nicMACs.size() && i < nicFDs.size(); ++i) {
    auto mac = vzf::MACAddress::FromString(context.nicMACs[i]);
    if (!mac) return base::Fail("bad macAddress " + context.nicMACs[i]);
    config.networkDevices.push_back(
        {*mac, vzf::FileHandleNetworkDeviceAttachment(std::move(nicFDs[i]))});
  }

  auto serial = vzf::FileSerialPortAttachment::Make("serial.log", true);
  if (!serial) return base::Fail("serial log", serial.error());
  config.serialPorts.push_back({std::move(*serial)});

  // The tag is checked share by share so that the error can name it. guestPath goes into the log
  // only; the device gets the tag, the host path and the read-only flag.
  for (const MountConfig& m : cfg.mounts.value_or(std::vector<MountConfig>{})) {
    if (auto ok = vzf::VirtioFileSystemDeviceConfiguration::validateTag(m.tag); !ok) {
      return base::Fail("share tag " + m.tag, ok.error());
    }
    config.directorySharingDevices.push_back({m.tag, {m.path, m.readOnly}});
    log("share " + m.path + " -> " + m.guestPath + " (tag " + m.tag +
        (m.readOnly ? ", read-only)" : ", writable)"));
  }

  // The later methods depend on these devices: the balloon calls use the first balloon device and
  // connect the first socket device.
  config.entropyDevices.emplace_back();
  config.memoryBalloonDevices.emplace_back();
  config.socketDevices.emplace_back();

  // Has to follow the last change to config, which is moved into the virtual machine below.
  if (auto ok = config.validate(); !ok) return base::Fail("validate", ok.error());

  if (!context.guest) {
    auto guest = vzf::SimulatedGuest::FromEnvironment();
    if (!guest) return base::Fail(guest.error());
    context.guest = *guest;
  }
  // The constructor is private, so make_unique cannot call it. context is moved from here on,
  // which is why the next lines read the queue and the guest from machine->context_.
  std::unique_ptr<AppleMachine> machine(new AppleMachine(std::move(context)));
  machine->vm_ = std::make_unique<vzf::VirtualMachine>(std::move(config), *machine->context_.main,
                                                       machine->context_.guest);
  machine->vm_->setDelegate(machine.get());
  return machine;
}

// Detaches the delegate first, so the framework holds no pointer to a machine that is being
// destroyed. vm_ is null if Make did not get as far as setting it.
AppleMachine::~AppleMachine() {
  if (vm_) vm_->setDelegate(nullptr);
}

void AppleMachine::start(StartDone done) {
  vm_->start([done = std::move(done)](std::optional<base::Error> err) {
    if (err) return done(err->Text());
    done(std::nullopt);
  });
}

// Nullopt means the request was passed on, not that the guest has stopped; a stop is reported
// later through guestDidStop.
std::optional<std::string> AppleMachine::requestStop() {
  if (!vm_->canRequestStop()) {
    return "the VM cannot be asked to stop in state " +
           (context_.stateWord ? context_.stateWord() : std::string());
  }
  if (auto ok = vm_->requestStop(); !ok) return "requestStop: " + ok.error().Text();
  return std::nullopt;
}

// The close function holds c, so the framework's connection stays alive as long as that function
// does, and with it the descriptor handed out.
void AppleMachine::connect(std::uint32_t toPort, ConnectDone done) {
  std::vector<vzf::VirtioSocketDevice*> devices = vm_->socketDevices();
  if (devices.empty()) return done(base::Fail("the VM has no vsock device"));
  devices[0]->connect(toPort, [done = std::move(done)](auto conn) {
    if (!conn) return done(base::Fail(conn.error()));
    std::shared_ptr<vzf::VirtioSocketConnection> c = *conn;
    done(std::make_shared<GuestConnection>(c->fileDescriptor(), [c] { c->close(); }));
  });
}

// Nullopt tells BalloonPolicy::hold that there is no balloon to set.
std::optional<std::uint64_t> AppleMachine::balloonTargetMiB() const {
  auto devices = vm_->memoryBalloonDevices();
  if (devices.empty()) return std::nullopt;
  return devices[0]->targetVirtualMachineMemorySize() / kMiB;
}

void AppleMachine::setBalloonTarget(std::uint64_t mib) {
  auto devices = vm_->memoryBalloonDevices();
  if (devices.empty()) return;
  devices[0]->setTargetVirtualMachineMemorySize(mib * kMiB);
}

// Rounds up, since rounding down would allow a target below the framework's minimum: 4194305
// bytes, one more than 4 MiB, give 5.
std::uint64_t AppleMachine::balloonMinimumMiB() const {
  std::uint64_t bytes = vzf::VirtualMachineConfiguration::minimumAllowedMemorySize();
  return (bytes + kMiB - 1) / kMiB;
}

std::optional<FreedReports> AppleMachine::freedReports() const { return std::nullopt; }

// This and the two other end callbacks each report a different MachineEnd, so the handler can tell
// a power-off from a failure and a reboot.
void AppleMachine::guestDidStop(vzf::VirtualMachine&) {
  if (context_.ended) context_.ended(MachineEnd::off());
}

void AppleMachine::didStopWithError(vzf::VirtualMachine&, const base::Error& err) {
  if (context_.ended) context_.ended(MachineEnd::failed(err.Text()));
}

// Only the simulated framework reports a reset (the real one powers off).
void AppleMachine::guestDidReset(vzf::VirtualMachine&) {
  if (context_.ended) context_.ended(MachineEnd::reboot());
}

// Losing a network device is only logged and does not count as the machine's end.
void AppleMachine::networkAttachmentWasDisconnected(vzf::VirtualMachine&, int,
                                                    const base::Error& err) {
  log("nic disconnected: " + err.Text());
}

}  // namespace vz
