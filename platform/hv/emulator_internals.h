// The services of the CPU emulator library that its public interface lacks
// and a guest operating system needs: taking the guest's own exceptions to
// its vector table, reading guest memory at a virtual address, bringing the
// CPU's cached state up to date after the backend enters an IRQ, passing a
// device its 8-byte accesses whole, and dropping the translations of code the
// guest has rewritten. They are functions the library exports without
// documenting and fields of its engine and its device ranges at fixed places,
// so they hold for one release only: every use of them lives here, behind a
// check that the library loaded is that release and behaves as these services
// expect.
//
//   if (auto ok = hv::EmulatorInternals::get(); !ok) ... refuse, saying ok.error() ...
//   (*ok)->takeException(uc);   // inside the emulator's interrupt hook
#ifndef PLATFORM_HV_EMULATOR_INTERNALS_H_
#define PLATFORM_HV_EMULATOR_INTERNALS_H_

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace hv {

// Puts a fresh emulated core in AArch64 EL1 with SP_EL1 and every interrupt
// masked, as a vCPU starts: the core has EL2 and EL3, whose controls would
// otherwise make EL1 AArch32 for the MMU's table walks (SCR_EL3.RW and NS,
// HCR_EL2.RW).
void EnterEl1(uc_engine* uc);

class EmulatorInternals {
 public:
  // The services, once the loaded library has passed the check (run once per
  // process); otherwise why it did not, as a sentence for the user.
  static std::expected<const EmulatorInternals*, std::string> get();

  // Takes the exception the emulator is reporting to its interrupt hook to
  // the guest: ESR, FAR, ELR and SPSR of the target level written, PSTATE
  // changed and PC at the vector, as the architecture does. Only from inside
  // that hook.
  void takeException(uc_engine* uc) const;
  // Reads guest memory through the guest's own translation; false when the
  // address does not translate.
  bool readVirtual(uc_engine* uc, uint64_t address, void* out, size_t size) const;
  // Recomputes what the emulator derives from PSTATE and the system
  // registers (exception level, stack pointer in use, MMU index) after the
  // backend has changed them through the register interface.
  void refreshCpuState(uc_engine* uc) const;
  // Lets the device range just mapped at `begin` with uc_mmio_map (with
  // `read` and `readData` as its read callback) receive loads and stores of
  // up to 8 bytes whole, as the guest made them, instead of cut into 4-byte
  // pieces. False, with the range left as it was, when the engine does not
  // hold that range as expected.
  bool widenDeviceAccesses(uc_engine* uc, uint64_t begin, uc_cb_mmio_read_t read,
                           void* readData) const;
  // The physical address behind a guest virtual address, through the
  // guest's translation as it stands (its MMU off: the same address);
  // nothing when the address does not translate. Never faults the guest.
  std::optional<uint64_t> physicalAddress(uc_engine* uc, uint64_t address) const;
  // Drops the code the emulator has translated from the guest memory at
  // [host, host + size), given by the host address the emulator maps it at.
  // Safe from inside a hook: a block under way runs to its end.
  void dropTranslations(uc_engine* uc, const void* host, size_t size) const;

 private:
  using CpuFunction = void (*)(void*);
  using DebugRead = int (*)(void*, uint64_t, void*, size_t, bool);
  using DebugTranslate = uint64_t (*)(void*, uint64_t, void*);
  using RamOffset = uint64_t (*)(void*, const void*);
  using InvalidateRange = void (*)(void*, uint64_t, uint64_t);

  EmulatorInternals() = default;
  static std::expected<EmulatorInternals, std::string> load();
  std::string selfCheck() const;
  std::string wideDeviceCheck() const;
  std::string rewrittenCodeCheck() const;
  void* cpu(uc_engine* uc) const;

  CpuFunction doInterrupt_ = nullptr;
  CpuFunction rebuildFlags_ = nullptr;
  DebugRead debugRead_ = nullptr;
  DebugTranslate debugTranslate_ = nullptr;
  RamOffset ramOffset_ = nullptr;
  InvalidateRange invalidateRange_ = nullptr;
};

}  // namespace hv

#endif  // PLATFORM_HV_EMULATOR_INTERNALS_H_
