// The PL031 real-time clock: the host's clock in whole seconds, shifted by
// whatever the guest loads. Its match register is kept but never compared, so
// it raises no interrupt.
//
//   PL031 rtc;                                  // the system clock
//   bus.add(Layout::rtc, Layout::rtcSize, &rtc);
//
// Thread-safety: called on vCPU threads concurrently; registers are under the
// clock's lock.
#ifndef VMHELPER_MONITOR_PL031_H_
#define VMHELPER_MONITOR_PL031_H_

#include <cstdint>
#include <functional>
#include <mutex>

#include "vmhelper/monitor/mmio_bus.h"

namespace vz {

class PL031 : public MMIODevice {
 public:
  // now gives the host's time in whole seconds since 1970.
  explicit PL031(std::function<int64_t()> now = systemSeconds);
  static int64_t systemSeconds();

  uint64_t read(uint64_t offset, int size) override;
  void write(uint64_t offset, int size, uint64_t value) override;

 private:
  uint64_t countLocked();

  const std::function<int64_t()> now_;
  std::mutex lock_;
  int64_t offset_ = 0;  // guarded by lock_
  uint32_t match_ = 0;  // guarded by lock_
  uint32_t mask_ = 0;   // guarded by lock_
};

}  // namespace vz

#endif  // VMHELPER_MONITOR_PL031_H_
