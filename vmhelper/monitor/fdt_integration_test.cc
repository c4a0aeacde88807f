// Blobs from the writer, decoded by the device-tree compiler.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/context.h"
#include "base/process/process.h"
#include "testing/temp_dir.h"
#include "vmhelper/monitor/fdt.h"
#include "vmhelper/virtio/pci_host.h"

namespace vz {
namespace {

// Returns dtc's source text for the blob, or an empty string when there is no exit status, so the
// caller's comparison fails as well.
std::string decode(const std::vector<uint8_t>& blob) {
  qmtest::TempDir dir;
  std::string path = dir.Join("tree.dtb");
  // The stream is a temporary, destroyed at the end of this statement; that flushes and closes the
  // file before dtc opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(blob.data()), blob.size());
  base::Command cmd{.program = "dtc", .args = {"-q", "-I", "dtb", "-O", "dts", path}};
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  base::RunResult r = base::Run(ctx, cmd);
  cancel();
  EXPECT_TRUE(r.status) << "dtc (device-tree-compiler) is needed: scripts/setup installs it";
  // EXPECT_TRUE records a failure but carries on, so this return is what keeps the next line from
  // dereferencing an empty status.
  if (!r.status) return "";
  EXPECT_TRUE(r.status->Success()) << r.stderr_text;
  return r.stdout_text;
}

TEST(FDTDecodeTest, DecodesToTheTreeWritten) {
  FDT fdt;
  // Both phandles are drawn before any node is written, because the root's interrupt-parent refers
  // to the interrupt controller ahead of that node. They come out as 1 and 2 in the decoded text.
  uint32_t gic = fdt.phandle();
  uint32_t clock = fdt.phandle();
  fdt.node("", [&] {
    fdt.prop("#address-cells", 2);
    fdt.prop("#size-cells", 2);
    fdt.prop("interrupt-parent", gic);
    fdt.propString("compatible", "linux,dummy-virt");
    fdt.node("cpus", [&] {
      fdt.prop("#address-cells", 1);
      fdt.prop("#size-cells", 0);
      fdt.node("cpu@0", [&] {
        fdt.propString("device_type", "cpu");
        fdt.propStrings("compatible", {"arm,arm-v8"});
        fdt.prop("reg", 0);
        fdt.propString("enable-method", "psci");
      });
    });
    fdt.node("intc@8000000", [&] {
      fdt.propStrings("compatible", {"arm,gic-v3"});
      fdt.prop("interrupt-controller");
      fdt.prop("#interrupt-cells", 3);
      // Every number becomes two cells, matching the root's two address and two size cells: the
      // eight cells are two regions, 0x10000 bytes at 0x8000000 and 0x20000 bytes at 0x80a0000.
      fdt.propU64("reg", {0x8000000, 0x10000, 0x80A0000, 0x20000});
      fdt.prop("phandle", gic);
    });
    fdt.node("apb-pclk", [&] {
      fdt.propString("compatible", "fixed-clock");
      fdt.prop("#clock-cells", 0);
      fdt.prop("clock-frequency", 24000000);
      fdt.prop("phandle", clock);
    });
    fdt.node("pl011@9000000", [&] {
      fdt.propStrings("compatible", {"arm,pl011", "arm,primecell"});
      fdt.propU64("reg", {0x9000000, 0x1000});
      fdt.prop("interrupts", 0, 1, 4);
      fdt.prop("clocks", clock, clock);
      fdt.propStrings("clock-names", {"uartclk", "apb_pclk"});
    });
    fdt.node("chosen", [&] {
      fdt.propString("stdout-path", "/pl011@9000000");
      // Five bytes are not a whole number of cells, so dtc prints them as a byte string; the three
      // padding bytes behind them must not show up. The explicit span selects the raw bytes
      // overload.
      fdt.prop("rng-seed", std::span<const uint8_t>(std::vector<uint8_t>{1, 2, 3, 4, 5}));
      // A list without strings has a zero-length value, so it decodes to a bare name just like
      // interrupt-controller.
      fdt.propStrings("empty-list", {});
    });
  });

  // The blob carries no types, so dtc picks strings, cells or bytes from the look of each value.
  // In this raw literal \0 is a backslash and a zero, which is how dtc shows the break between two
  // strings of a list.
  EXPECT_EQ(decode(fdt.blob()), R"(/dts-v1/;

/ {
	#address-cells = <0x02>;
	#size-cells = <0x02>;
	interrupt-parent = <0x01>;
	compatible = "linux,dummy-virt";

	cpus {
		#address-cells = <0x01>;
		#size-cells = <0x00>;

		cpu@0 {
			device_type = "cpu";
			compatible = "arm,arm-v8";
			reg = <0x00>;
			enable-method = "psci";
		};
	};

	intc@8000000 {
		compatible = "arm,gic-v3";
		interrupt-controller;
		#interrupt-cells = <0x03>;
		reg = <0x00 0x8000000 0x00 0x10000 0x00 0x80a0000 0x00 0x20000>;
		phandle = <0x01>;
	};

	apb-pclk {
		compatible = "fixed-clock";
		#clock-cells = <0x00>;
		clock-frequency = <0x16e3600>;
		phandle = <0x02>;
	};

	pl011@9000000 {
		compatible = "arm,pl011\0arm,primecell";
		reg = <0x00 0x9000000 0x00 0x1000>;
		interrupts = <0x00 0x01 0x04>;
		clocks = <0x02 0x02>;
		clock-names = "uartclk\0apb_pclk";
	};

	chosen {
		stdout-path = "/pl011@9000000";
		rng-seed = [01 02 03 04 05];
		empty-list;
	};
};
)");
}

// The 7 passed to node() is expected in every interrupt-map entry as the interrupt parent, though
// this tree has no node with that phandle.
TEST(FDTDecodeTest, PCIHostNodeRoutesEachSlotAndPinToItsLine) {
  PCIHost host(nullptr);
  FDT fdt;
  fdt.node("", [&] { host.node(fdt, 7); });
  // The SPI of slot s (rows) and pin p (columns): the slot's INTA line
  // rotated by the pin.
  const uint32_t spis[4][4] = {{3, 4, 5, 6}, {4, 5, 6, 3}, {5, 6, 3, 4}, {6, 3, 4, 5}};
  // The table follows 3 + (slot + pin - 1) % 4: slot 2 with pin 3 gives 3 + 4 % 4 = 3.
  std::string map;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    for (uint32_t pin = 1; pin <= 4; ++pin) {
      // An entry is three cells of PCI address, the pin, the parent's phandle, two cells of parent
      // address and three of interrupt. The slot sits from bit 11 up, so slot 3 gives 0x1800, the
      // same bits interrupt-map-mask keeps. The width 4 in the format counts the 0x prefix, so 3
      // prints as 0x03, as dtc writes it.
      map += fmt::format("{}{:#04x} 0x00 0x00 {:#04x} 0x07 0x00 0x00 0x00 {:#04x} 0x04",
                         map.empty() ? "" : " ", slot << 11, pin, spis[slot][pin - 1]);
    }
  }
  // The regions adjoin: the memory window of 0x2eff0000 bytes at 0x10000000 ends at 0x3eff0000,
  // where the 0x10000 byte I/O window starts, and that ends at 0x3f000000, where reg starts. The
  // 0x1000000 bytes of reg are 1 MiB for each of the 16 buses in bus-range.
  EXPECT_EQ(decode(fdt.blob()), R"(/dts-v1/;

/ {

	pcie@10000000 {
		compatible = "pci-host-ecam-generic";
		device_type = "pci";
		#address-cells = <0x03>;
		#size-cells = <0x02>;
		#interrupt-cells = <0x01>;
		bus-range = <0x00 0x0f>;
		linux,pci-domain = <0x00>;
		dma-coherent;
		reg = <0x00 0x3f000000 0x00 0x1000000>;
		ranges = <0x1000000 0x00 0x00 0x00 0x3eff0000 0x00 0x10000 0x2000000 0x00 0x10000000 0x00 0x10000000 0x00 0x2eff0000>;
		interrupt-map = <)" +
                                    map + R"(>;
		interrupt-map-mask = <0x1800 0x00 0x00 0x07>;
	};
};
)");
}

}  // namespace
}  // namespace vz
