// The machine on the helper's own VM monitor: an HVMachine with the disk,
// the seed image, the NICs, the console, entropy, the socket device, the
// balloon and one file-system device per share, in that PCI slot order from
// slot 1. Its end reaches the helper's end handler on the main queue.
//
//   auto machine = OwnMachine::make({.hv = hv, .cfg = &cfg, .nicMACs = macs,
//                                    .main = &main, .ended = machineEnded}, nicEnds);
//   if (!machine) ... fall back to the virtualization layer's machine ...
//   (*machine)->start([](std::optional<std::string> err) { ... });
//
// Files are named relative to the working directory, the VM folder:
// edk2-vars, serial.log and machine-id.
//
// Thread-safety: made, started, stopped and destroyed on the main queue; the
// balloon calls only touch the balloon device, which guards itself.
#ifndef VMHELPER_MACHINE_OWN_MACHINE_H_
#define VMHELPER_MACHINE_OWN_MACHINE_H_

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "platform/dispatch/queue.h"
#include "platform/hv/hypervisor.h"
#include "vmhelper/common/config.h"
#include "vmhelper/common/guest_machine.h"
#include "vmhelper/machine/hv_machine.h"
#include "vmhelper/monitor/serial_log.h"
#include "vmhelper/virtio/virtio_balloon.h"
#include "vmhelper/virtio/virtio_vsock.h"

namespace vz {

inline constexpr std::string_view missingFirmwareText =
    "this helper was built without the EDK2 firmware; rebuild it with `scripts/build`";

struct OwnMachineDeps {
  hv::Hypervisor* hv = nullptr;
  const VMConfig* cfg = nullptr;
  std::vector<std::string> nicMACs{};
  dispatch::Queue* main = nullptr;
  MachineEndHandler ended{};
  // The file-system device serving one share. Without it a VM with shares
  // cannot run on this machine.
  std::function<MonitorResult<std::shared_ptr<VirtioDevice>>(const MountConfig&)>
      fileSystemDevice{};
  // A firmware section ("__code", "__vars"); the helper's own by default.
  std::function<std::optional<std::vector<uint8_t>>(std::string_view)> firmware{};
};

class OwnMachine : public GuestMachine {
 public:
  static constexpr uint64_t balloonMinimum = 64;

  // Builds the whole machine; nothing runs yet. The NIC ends are taken only
  // when it succeeds, so a caller can hand them on after a failure.
  // REQUIRES: on the main queue; deps.hv, deps.cfg and deps.main are set.
  static MonitorResult<std::unique_ptr<OwnMachine>> make(OwnMachineDeps deps,
                                                         std::vector<base::UniqueFd>& nicFDs);
  ~OwnMachine() override;

  void start(StartDone done) override;
  std::optional<std::string> requestStop() override;
  void connect(std::uint32_t toPort, ConnectDone done) override;
  std::optional<std::uint64_t> balloonTargetMiB() const override;
  void setBalloonTarget(std::uint64_t mib) override;
  std::uint64_t balloonMinimumMiB() const override { return balloonMinimum; }
  std::optional<FreedReports> freedReports() const override;

  // Ends the machine when it still runs and releases the VM; the in-place
  // reboot calls it before the helper starts afresh.
  void destroy();

  // The guest ends of the NIC sockets, for the machine that takes over after
  // a failed start. REQUIRES: the machine has been destroyed.
  std::vector<base::UniqueFd> takeNICEnds() { return std::move(nicFDs_); }

  HVMachine& hv() { return *hv_; }

 private:
  explicit OwnMachine(OwnMachineDeps deps) : deps_(std::move(deps)) {}

  OwnMachineDeps deps_;
  std::unique_ptr<SerialLog> serial_;
  std::vector<base::UniqueFd> nicFDs_;
  std::shared_ptr<VirtioVsock> vsock_;
  std::shared_ptr<VirtioBalloon> balloon_;
  std::unique_ptr<HVMachine> hv_;
};

// The machine's SMBIOS UUID: SHA-256 of machine-id (made when missing, or
// the bytes "quarrymint" when it cannot be read), cut to 16 bytes with the
// version-4 bits set.
std::array<uint8_t, 16> machineUUID();

// A MAC address text "aa:bb:cc:dd:ee:ff": pieces that are not hexadecimal
// bytes are skipped; six must remain.
MonitorResult<std::array<uint8_t, 6>> parseMAC(std::string_view text);

}  // namespace vz

#endif  // VMHELPER_MACHINE_OWN_MACHINE_H_
