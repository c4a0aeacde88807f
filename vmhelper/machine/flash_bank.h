// The writable CFI flash bank that holds the UEFI variable store, kept in
// edk2-vars in the VM folder. In read-array mode the guest reads it as plain
// memory (mapped read-only); every write traps here and runs the flash
// command set, each change written through to the file at once.
//
//   auto bank = FlashBank::open(folder + "/edk2-vars", *embeddedFirmware("__vars"));
//   bus.add(Layout::flashVars, (*bank)->size(), bank->get());
//   (*bank)->attach(hv);            // when the machine starts
//
// Thread-safety: read and write come from vCPU threads and are serialised by
// the bank's lock; the guest mapping is switched under the same lock.
#ifndef VMHELPER_MACHINE_FLASH_BANK_H_
#define VMHELPER_MACHINE_FLASH_BANK_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/hv/hypervisor.h"
#include "vmhelper/monitor/mmio_bus.h"
#include "vmhelper/monitor/vmm_error.h"

namespace vz {

class FlashBank : public MMIODevice {
 public:
  static constexpr uint64_t blockSize = 0x40000;

  // The command state. A write's meaning depends on the commands before it.
  struct Mode {
    enum class Kind {
      kReadArray,
      kStatus,
      kExpectProgram,
      kExpectConfirm,
      kBufferCount,
      kBufferData
    };
    Kind kind = Kind::kReadArray;
    uint8_t command = 0;   // kExpectConfirm: the setup command
    uint64_t address = 0;  // kExpectConfirm, kBufferCount, kBufferData: the command's offset
    int remaining = 0;     // kBufferData: data writes still expected
  };

  // Opens the store at path: reused when its length is the bank's, else made
  // afresh from template (0xFF beyond it) and flushed to disk.
  static MonitorResult<std::unique_ptr<FlashBank>> open(const std::string& path,
                                                        std::span<const uint8_t> tmpl);
  ~FlashBank() override;
  FlashBank(const FlashBank&) = delete;
  FlashBank& operator=(const FlashBank&) = delete;

  // Belongs to a started machine from now on: mapped into the guest at the
  // variable-store address while in read-array mode.
  std::expected<void, HVError> attach(hv::Hypervisor& hv);

  uint64_t size() const { return size_; }
  const uint8_t* contents() const { return host_; }
  Mode mode();
  bool mapped();

  uint64_t read(uint64_t offset, int size) override;
  void write(uint64_t offset, int size, uint64_t value) override;

 private:
  FlashBank(int fd, uint64_t size, uint8_t* host, std::string path);
  void storeLocked(uint64_t offset, int size, uint64_t value);
  void eraseLocked(uint64_t offset);
  void persistLocked(uint64_t offset, uint64_t length);
  void switchMappingLocked();

  const int fd_;
  const uint64_t size_;
  uint8_t* const host_;
  const std::string path_;
  std::mutex lock_;
  hv::Hypervisor* hv_ = nullptr;  // guarded by lock_; set by attach
  bool mapped_ = false;           // guarded by lock_
  bool attached_ = false;         // guarded by lock_
  Mode mode_;                     // guarded by lock_
};

}  // namespace vz

#endif  // VMHELPER_MACHINE_FLASH_BANK_H_
