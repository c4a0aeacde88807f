// The PL011 UART, transmit only: the guest's bytes are collected into lines
// (up to a line feed, or 256 bytes) and passed on whole; nothing is ever
// received. Its interrupt is high exactly while the guest enables the
// transmit interrupt, as for a UART whose transmit FIFO is always empty.
//
//   PL011 uart(SPI{Layout::uartSPI, &hv}, [&](auto line) { serial.write(line); });
//   bus.add(Layout::uart, Layout::uartSize, &uart);
//
// Thread-safety: called on vCPU threads concurrently; registers are under the
// UART's lock, and output and the interrupt are driven after releasing it.
#ifndef VMHELPER_MONITOR_PL011_H_
#define VMHELPER_MONITOR_PL011_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "vmhelper/monitor/mmio_bus.h"

namespace vz {

class PL011 : public MMIODevice {
 public:
  static constexpr size_t maxLine = 256;

  PL011(SPI spi, std::function<void(std::span<const uint8_t>)> output);

  uint64_t read(uint64_t offset, int size) override;
  void write(uint64_t offset, int size, uint64_t value) override;

 private:
  const SPI spi_;
  const std::function<void(std::span<const uint8_t>)> output_;
  std::mutex lock_;
  std::map<uint64_t, uint64_t> regs_;  // guarded by lock_
  uint64_t mask_ = 0;                  // guarded by lock_
  std::vector<uint8_t> line_;          // guarded by lock_
};

}  // namespace vz

#endif  // VMHELPER_MONITOR_PL011_H_
