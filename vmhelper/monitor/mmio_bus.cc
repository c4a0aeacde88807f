#include "vmhelper/monitor/mmio_bus.h"

namespace vz {

void MMIOBus::add(uint64_t base, uint64_t size, MMIODevice* device) {
  regions_.push_back({base, size, device});
}

std::optional<MMIOBus::Hit> MMIOBus::find(uint64_t address) const {
  for (const auto& r : regions_) {
    if (address >= r.base && address - r.base < r.size) return Hit{r.device, address - r.base};
  }
  return std::nullopt;
}

void SPI::set(bool level) const {
  // The level is the device's state; a refusal leaves nothing to recover, and
  // the next change drives it again.
  if (hv != nullptr) (void)hv->gicSetSpi(number + 32, level);
}

}  // namespace vz
