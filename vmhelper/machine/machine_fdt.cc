/*
 * Builds the device tree blob through nested callbacks, each of which fills the node that encloses
 * it. Addresses come from the fixed layout, while sizes, timer PPIs and the CPU count come from
 * the arguments, so the caller must pass what it really set up. Two phandles are reserved up front
 * because nodes refer to the GIC and the clock before those nodes are written. Unless the caller
 * supplies a seed function, the seed comes from the kernel's random source.
 */
#include "vmhelper/machine/machine_fdt.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vmhelper/fwtables/fw_cfg.h"
#include "vmhelper/machine/vcpu.h"
#include "vmhelper/monitor/fdt.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {

std::array<uint8_t, 32> randomSeed() {
  std::array<uint8_t, 32> seed{};
  size_t done = 0;
  while (done < seed.size()) {
    ssize_t n = getrandom(seed.data() + done, seed.size() - done, 0);
    // A signal may interrupt the call before it delivers anything; that is no failure, and the
    // same remainder is asked for again.
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since a call that made no progress would keep the loop going
    // forever.
    if (n <= 0) {
      // A guest seeded with predictable bytes would believe them random.
      std::perror("getrandom");
      std::abort();
    }
    // A short read is kept and the next call fills only the rest: after 20 bytes it asks for 12 at
    // offset 20.
    done += static_cast<size_t>(n);
  }
  return seed;
}

std::vector<uint8_t> machineTree(const MachineTreeArgs& args) {
  FDT fdt;
  // These numbers tie the tree together: the GIC's is the root's interrupt-parent and goes to the
  // PCI host, and the clock's is used by the UART and the RTC. Each must reappear as the "phandle"
  // of its own node.
  uint32_t gic = fdt.phandle();
  uint32_t clock = fdt.phandle();
  // Shared by the node's name and "stdout-path", so that the path always resolves.
  std::string uart = fmt::format("pl011@{:x}", Layout::uart);
  auto seed = args.seed ? args.seed() : randomSeed();

  fdt.node("", [&] {
    // Two cells each make addresses and sizes 64 bits wide, which is why the "reg" values below
    // the root use propU64. The cpus node overrides this with one cell and no size.
    fdt.prop("#address-cells", 2);
    fdt.prop("#size-cells", 2);
    fdt.propString("compatible", "linux,dummy-virt");
    fdt.propString("model", "quarrymint-vz");
    fdt.prop("interrupt-parent", gic);

    fdt.node("chosen", [&] {
      fdt.propString("stdout-path", "/" + uart);
      fdt.prop("rng-seed", seed);
    });
    fdt.node(fmt::format("memory@{:x}", Layout::ram), [&] {
      fdt.propString("device_type", "memory");
      fdt.propU64("reg", {Layout::ram, args.ramSize});
    });
    fdt.node("cpus", [&] {
      fdt.prop("#address-cells", 1);
      fdt.prop("#size-cells", 0);
      for (int i = 0; i < args.cpus; ++i) {
        // The node name and "reg" carry the affinity, not the index, so the seventeenth CPU is
        // cpu@100.
        uint64_t id = mpidr(i);
        fdt.node(fmt::format("cpu@{:x}", id), [&] {
          fdt.propString("device_type", "cpu");
          fdt.propString("compatible", "arm,arm-v8");
          fdt.prop("reg", static_cast<uint32_t>(id));
          fdt.propString("enable-method", "psci");
        });
      }
    });
    fdt.node("psci", [&] {
      fdt.propStrings("compatible", {"arm,psci-1.0", "arm,psci-0.2", "arm,psci"});
      fdt.propString("method", "hvc");
    });
    fdt.node("timer", [&] {
      constexpr uint32_t kPPI = 1, kLevelHigh = 4;
      fdt.propStrings("compatible", {"arm,armv8-timer", "arm,armv7-timer"});
      // The binding fixes the order: secure, physical, virtual, hypervisor. The numbers here are
      // bare PPIs, as the first cell already gives the type, so the 16 that start adds for ACPI
      // must not be added.
      fdt.propCells("interrupts", {kPPI, Layout::secureTimerPPI, kLevelHigh, kPPI,
                                   args.physicalTimerPPI, kLevelHigh, kPPI, args.virtualTimerPPI,
                                   kLevelHigh, kPPI, Layout::el2PhysicalTimerPPI, kLevelHigh});
      fdt.prop("always-on");
    });
    fdt.node(fmt::format("intc@{:x}", Layout::gicDist), [&] {
      fdt.propString("compatible", "arm,gic-v3");
      fdt.prop("#interrupt-cells", 3);
      fdt.prop("interrupt-controller");
      fdt.prop("#address-cells", 2);
      fdt.prop("#size-cells", 2);
      // An empty "ranges" maps child addresses one to one onto the parent's.
      fdt.prop("ranges");
      fdt.propU64("reg",
                  {Layout::gicDist, args.gicDistSize, Layout::gicRedist, args.gicRedistSize});
      fdt.prop("phandle", gic);
    });
    fdt.node("apb-pclk", [&] {
      fdt.propString("compatible", "fixed-clock");
      fdt.prop("#clock-cells", 0);
      fdt.prop("clock-frequency", 24000000);
      fdt.propString("clock-output-names", "clk24mhz");
      fdt.prop("phandle", clock);
    });
    fdt.node(uart, [&] {
      fdt.propStrings("compatible", {"arm,pl011", "arm,primecell"});
      fdt.propU64("reg", {Layout::uart, Layout::uartSize});
      // Type 0 is an SPI and 4 means level high. The number is the bare SPI, without the offset of
      // 32.
      fdt.prop("interrupts", 0, Layout::uartSPI, 4);
      fdt.prop("clocks", clock, clock);
      fdt.propStrings("clock-names", {"uartclk", "apb_pclk"});
    });
    fdt.node(fmt::format("pl031@{:x}", Layout::rtc), [&] {
      fdt.propStrings("compatible", {"arm,pl031", "arm,primecell"});
      fdt.propU64("reg", {Layout::rtc, Layout::rtcSize});
      fdt.prop("interrupts", 0, Layout::rtcSPI, 4);
      fdt.prop("clocks", clock);
      fdt.propString("clock-names", "apb_pclk");
    });
    fdt.node(fmt::format("fw-cfg@{:x}", Layout::fwCfg), [&] {
      fdt.propString("compatible", "qemu,fw-cfg-mmio");
      fdt.propU64("reg", {Layout::fwCfg, FwCfg::size});
      fdt.prop("dma-coherent");
    });
    fdt.node(fmt::format("flash@{:x}", Layout::flashCode), [&] {
      fdt.propString("compatible", "cfi-flash");
      // One node holds both banks as address and size pairs, code first and variables second.
      fdt.propU64("reg",
                  {Layout::flashCode, args.firmwareSize, Layout::flashVars, args.variablesSize});
      fdt.prop("bank-width", 4);
    });
    // Without a PCI host the node is left out and the rest of the tree is unchanged.
    if (args.pci != nullptr) args.pci->node(fdt, gic);
  });
  return fdt.blob();
}

}  // namespace vz
