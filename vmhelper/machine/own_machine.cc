/*
 * Builds one guest machine from a VM configuration and passes the helper's start, stop, connect
 * and balloon requests on to it. The build counts PCI slots first, then loads the firmware,
 * creates the HVMachine and adds the virtio devices. An error at any step returns while the NIC
 * descriptors still belong to the caller. When the guest ends, the exit handler turns its exit
 * into a MachineEnd and queues that on the main queue for the helper's end handler. The destructor
 * and a failed start silence that handler before they tear the machine down.
 */
#include "vmhelper/machine/own_machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include "base/crypto/digest.h"
#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "platform/vzf/configuration.h"
#include "vmhelper/common/log.h"
#include "vmhelper/machine/embedded_firmware.h"
#include "vmhelper/virtio/virtio_block.h"
#include "vmhelper/virtio/virtio_console.h"
#include "vmhelper/virtio/virtio_entropy.h"
#include "vmhelper/virtio/virtio_net.h"

namespace vz {
namespace {

constexpr uint64_t kPagesPerMiB = 256;  // 4 KiB balloon pages

// A reset leaves the switch for the final return, so a kind without a case of its own would also
// ask for a reboot.
MachineEnd handOff(const MachineExit& exit) {
  switch (exit.kind) {
    case MachineExit::Kind::kFailed:
      return MachineEnd::failed(exit.text);
    case MachineExit::Kind::kOff:
      return MachineEnd::off();
    case MachineExit::Kind::kReset:
      break;
  }
  return MachineEnd::reboot();
}

// Clamping before the cast keeps a huge count from wrapping to a small one: 2^32 + 1 becomes
// INT_MAX, not 1. A negative count becomes 0, which the start refuses.
int vcpuCount(int64_t cpus) { return static_cast<int>(std::clamp<int64_t>(cpus, 0, INT_MAX)); }

// Every device takes a slot of its own; a device past the last slot would
// be invisible to the guest, so such a VM is not built at all.
MonitorResult<> checkSlots(const VMConfig& cfg, size_t nics) {
  // Must match the devices make adds unconditionally. With a seed, one NIC and 24 shares the sum
  // is 5 + 1 + 1 + 24 = 31, which just fits.
  constexpr size_t kFixed = 5;  // disk, console, entropy, socket, balloon
  size_t shares = cfg.mounts ? cfg.mounts->size() : 0;
  size_t devices = kFixed + (cfg.seed ? 1 : 0) + nics + shares;
  if (devices <= static_cast<size_t>(PCIHost::lastSlot)) return {};
  return std::unexpected(VMMError{
      fmt::format("the VM has {} virtio devices and the PCI host has {} slots; each NIC and "
                  "each share takes one",
                  devices, PCIHost::lastSlot)});
}

}  // namespace

MonitorResult<std::unique_ptr<OwnMachine>> OwnMachine::make(OwnMachineDeps deps,
                                                            std::vector<base::UniqueFd>& nicFDs) {
  if (!deps.firmware) deps.firmware = embeddedFirmware;
  // Refers to the caller's config, not to deps, so it stays valid after deps is moved below.
  const VMConfig& cfg = *deps.cfg;
  // The smaller of the two NIC counts is also where the NIC loop below stops. Checking here
  // refuses the VM before any file is opened.
  if (auto fits = checkSlots(cfg, std::min(deps.nicMACs.size(), nicFDs.size())); !fits) {
    return std::unexpected(fits.error());
  }
  std::unique_ptr<OwnMachine> m(new OwnMachine(std::move(deps)));
  OwnMachineDeps& d = m->deps_;

  m->vsock_ = std::make_shared<VirtioVsock>(*d.main);
  m->balloon_ = std::make_shared<VirtioBalloon>();

  auto code = d.firmware("__code");
  auto vars = d.firmware("__vars");
  if (!code || !vars) return std::unexpected(VMMError{std::string(missingFirmwareText)});
  auto bank = FlashBank::open(std::string(ownVariableStore), *vars);
  if (!bank) return std::unexpected(bank.error());
  m->serial_ = std::make_unique<SerialLog>("serial.log");
  // The callbacks below keep this raw pointer. serial_ is declared before hv_, so it is destroyed
  // after it and outlives the machine that writes to it.
  SerialLog* serial = m->serial_.get();

  HVMachine::Config config{.cpus = vcpuCount(cfg.cpus),
                           .memoryMiB = cfg.memoryMiB,
                           .firmware = std::move(*code),
                           .variables = std::move(*bank),
                           .uuid = machineUUID(),
                           .serialConsole = true};
  auto hv = HVMachine::create(*d.hv, std::move(config),
                              [serial](std::span<const uint8_t> bytes) { serial->write(bytes); });
  if (!hv) return std::unexpected(hv.error());
  m->hv_ = std::move(*hv);

  auto disk = VirtioBlock::open(cfg.disk, false, "disk");
  if (!disk) return std::unexpected(disk.error());
  m->hv_->addVirtio(*disk);
  if (cfg.seed) {
    auto seed = VirtioBlock::open(*cfg.seed, true, "seed");
    if (!seed) return std::unexpected(seed.error());
    m->hv_->addVirtio(*seed);
  }
  // Texts and descriptors pair up by index, and the surplus of the longer list gets no device. The
  // device only borrows the descriptor, since a later step can still fail and leave it with the
  // caller.
  for (size_t i = 0; i < d.nicMACs.size() && i < nicFDs.size(); ++i) {
    auto mac = parseMAC(d.nicMACs[i]);
    if (!mac) return std::unexpected(mac.error());
    m->hv_->addVirtio(std::make_shared<VirtioNet>(nicFDs[i].get(), *mac));
  }
  m->hv_->addVirtio(std::make_shared<VirtioConsole>(
      [serial](std::span<const uint8_t> bytes) { serial->write(bytes); }));
  m->hv_->addVirtio(std::make_shared<VirtioEntropy>());
  m->hv_->addVirtio(m->vsock_);
  m->hv_->addVirtio(m->balloon_);
  for (const MountConfig& mount : cfg.mounts.value_or(std::vector<MountConfig>{})) {
    // Tested inside the loop, so a VM without shares builds without this factory.
    if (!d.fileSystemDevice) {
      return std::unexpected(VMMError{"this helper's VM monitor has no file-system device"});
    }
    auto fs = d.fileSystemDevice(mount);
    if (!fs) return std::unexpected(fs.error());
    m->hv_->addVirtio(*fs);
    log("share " + mount.path + " -> " + mount.guestPath + " (tag " + mount.tag + ", " +
        (mount.readOnly ? "read-only" : "writable") + ")");
  }

  // The handler copies the queue and the callback instead of capturing the machine, so a block
  // still queued after the machine is gone touches nothing of it. The exit is converted before
  // queueing because it is only a reference.
  m->hv_->setOnExit([main = d.main, ended = d.ended](const MachineExit& exit) {
    main->async([ended, end = handOff(exit)] { ended(end); });
  });
  log(fmt::format("vmm: {} vCPUs and {} MiB on Hypervisor.framework", cfg.cpus, cfg.memoryMiB));
  // No step after this can fail, so ownership changes hands here. The clear leaves the caller's
  // vector empty for certain after the move.
  m->nicFDs_ = std::move(nicFDs);
  nicFDs.clear();
  return m;
}

OwnMachine::~OwnMachine() {
  // hv_ is null when the build failed early. The empty handler goes in first because destroying a
  // running machine reports an end.
  if (hv_) {
    hv_->setOnExit([](const MachineExit&) {});
    hv_->destroy();
  }
}

void OwnMachine::start(StartDone done) {
  auto started = hv_->start();
  if (started) return done(std::nullopt);
  // The failure goes to done alone; without the empty handler the teardown could also report an
  // end.
  hv_->setOnExit([](const MachineExit&) {});
  hv_->destroy();
  done(describe(started.error()));
}

std::optional<std::string> OwnMachine::requestStop() {
  // Returning no error means only that the button was pressed; the guest may ignore it.
  hv_->pressPowerButton();
  return std::nullopt;
}

void OwnMachine::connect(std::uint32_t toPort, ConnectDone done) {
  vsock_->connect(toPort, std::move(done));
}

std::optional<std::uint64_t> OwnMachine::balloonTargetMiB() const {
  uint64_t memory = deps_.cfg->memoryMiB;
  // The balloon holds what the guest gives up, so 65536 pages of a 1024 MiB VM are 256 MiB and the
  // answer is 768. The cap keeps the unsigned subtraction from wrapping.
  return memory - std::min<uint64_t>(balloon_->status().targetPages / kPagesPerMiB, memory);
}

void OwnMachine::setBalloonTarget(std::uint64_t mib) {
  uint64_t memory = deps_.cfg->memoryMiB;
  // A target above the memory size counts as the full size and gives 0 pages instead of wrapping.
  uint64_t pages = (memory - std::min(mib, memory)) * kPagesPerMiB;
  // The device counts in 32 bits; a balloon that large would hold all of RAM anyway.
  balloon_->setTarget(static_cast<uint32_t>(std::min<uint64_t>(pages, UINT32_MAX)));
}

std::optional<FreedReports> OwnMachine::freedReports() const {
  auto s = balloon_->status();
  return FreedReports{
      .reportedMiB = s.reportedBytes >> 20, .reports = s.reports, .failedMiB = s.failedBytes >> 20};
}

// Unlike the destructor this keeps the exit handler, so a machine that still runs reports its end.
void OwnMachine::destroy() { hv_->destroy(); }

std::array<uint8_t, 16> machineUUID() {
  auto id = base::ReadFile("machine-id");
  if (!id) {
    vzf::GenericPlatformConfiguration fresh;
    (void)base::WriteFileAtomic("machine-id", fresh.machineIdentifier.dataRepresentation(), 0644);
    // Read back rather than hashed from memory, so the UUID matches what later runs will find on
    // disk.
    id = base::ReadFile("machine-id");
  }
  std::string bytes = id ? *id : std::string("quarrymint");
  auto digest = base::Sha256(bytes);
  std::array<uint8_t, 16> uuid{};
  if (digest) std::copy_n(digest->begin(), 16, uuid.begin());
  // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
  // 0xA7 becomes 0x47 and 0xF3 becomes 0xB3.
  uuid[6] = (uuid[6] & 0x0F) | 0x40;
  uuid[8] = (uuid[8] & 0x3F) | 0x80;
  return uuid;
}

MonitorResult<std::array<uint8_t, 6>> parseMAC(std::string_view text) {
  std::vector<uint8_t> values;
  std::string_view rest = text;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view piece = rest.substr(0, colon);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 16);
    // The whole piece must parse: "1g" stops early, "100" is 256, and an unsigned parse takes no
    // minus sign, so each of these is skipped.
    if (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size() && value <= 255) {
      values.push_back(static_cast<uint8_t>(value));
    }
    // Tested after the piece is handled, so the text behind the last colon counts too.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (values.size() != 6) {
    return std::unexpected(VMMError{"bad macAddress " + std::string(text)});
  }
  std::array<uint8_t, 6> mac;
  std::copy(values.begin(), values.end(), mac.begin());
  return mac;
}

}  // namespace vz
