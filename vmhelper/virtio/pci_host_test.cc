/*
 * Drives the PCI host and the transport behind it the way a guest driver would, through
 * configuration space and BAR accesses. Each test adds probe devices to a GuestMachine, which puts
 * them in slots from 1 upwards in the order of the calls, and works through the guest handle it
 * gets back. Results are read from the same registers, from the counters of the probe device, or
 * from the interrupt levels recorded by the scripted hypervisor. Register offsets are written as
 * plain numbers, as the guest would see them.
 */
#include "vmhelper/virtio/pci_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/hv/scripted.h"
#include "testing/virtio_guest/probe_device.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

using qmtest::GuestMachine;
using qmtest::ProbeDevice;
using qmtest::VirtioGuest;

std::shared_ptr<ProbeDevice> probe(uint32_t id, std::vector<uint16_t> sizes = {8},
                                   uint64_t features = 0) {
  return std::make_shared<ProbeDevice>(id, std::move(sizes), features);
}

// Shared interrupts start at 32 in the GIC's numbering, so SPI 4, the line of slot 1, is seen as
// 36.
uint32_t intid(int slot) { return PCILayout::intxSPI + PCIHost::line(slot) + 32; }

class PCIHostTest : public ::testing::Test {
 protected:
  hv::ScriptedHypervisor hv_;
  GuestMachine machine_{hv_, 8 << 20};
};

TEST_F(PCIHostTest, ConfigurationSpaceServesBusZeroFunctionZeroOfOccupiedSlots) {
  auto& block = machine_.add(probe(2));
  auto& config = machine_.host().config();
  EXPECT_EQ(config.read(0, 4), 0xFFFFFFFFu);  // slot 0 stays empty
  // The low half is the vendor, 0x1AF4, and the high half the device: 0x1040 plus the virtio type
  // 2.
  EXPECT_EQ(block.configRead(0, 4), 0x10421AF4u);
  EXPECT_EQ(config.read(1 << 15 | 1 << 12, 4), 0xFFFFFFFFu);  // function 1
  EXPECT_EQ(config.read(1 << 20 | 1 << 15, 4), 0xFFFFFFFFu);  // bus 1
  EXPECT_EQ(config.read(0, 8), ~uint64_t{0});
  EXPECT_EQ(config.read(0, 2), 0xFFFFu);
  EXPECT_EQ(config.read(0, 1), 0xFFu);
  config.write(1 << 15 | 1 << 12 | 0x10, 4, 0x10000000);  // dropped
  // The write above went to function 1, so the BAR of function 0 must still be unset.
  EXPECT_EQ(block.configRead(0x10, 4), 0u);
  EXPECT_EQ(block.configRead(0x100, 4), 0u);  // extended space
}

TEST_F(PCIHostTest, HeaderDescribesTheDeviceByType) {
  struct Case {
    uint32_t id;
    uint32_t classRevision;
  };
  // All five devices stay on the same machine, which is why each BAR below is placed at an address
  // derived from its type.
  for (Case c : {Case{1, 0x02000001}, Case{2, 0x01000001}, Case{3, 0x07800001}, Case{4, 0xFF000001},
                 Case{26, 0xFF000001}}) {
    SCOPED_TRACE(c.id);
    auto& g = machine_.add(probe(c.id, {8, 8, 8}));
    // Type 26 gives 0x1040 + 26 = 0x105A.
    EXPECT_EQ(g.configRead(0x02, 2), 0x1040 + c.id);
    EXPECT_EQ(g.configRead(0x08, 4), c.classRevision);
    EXPECT_EQ(g.configRead(0x2C, 4), 0x11001AF4u);
    EXPECT_EQ(g.configRead(0x34, 1), 0x40u);
    EXPECT_EQ(g.configRead(0x3D, 1), 1u);
    // Bit 4 of the status register says that there is a capability list, whose start is the 0x40
    // read from 0x34.
    EXPECT_EQ(g.configRead(0x06, 2), 0x10u);
    ASSERT_TRUE(g.probe(PCILayout::mmio + 0x100000 * c.id));
    EXPECT_EQ(g.barSizeFound(), 0x4000u);
    // Notification capability: length 4 per queue, multiplier 4.
    EXPECT_EQ(g.configRead(0x50 + 12, 4), 12u);
    EXPECT_EQ(g.configRead(0x50 + 16, 4), 4u);
    EXPECT_EQ(g.notifyOffset(), 0x3000u);
  }
}

TEST_F(PCIHostTest, CommandAndBarRegisters) {
  auto& g = machine_.add(probe(2));
  // The command register takes whole 16-bit writes only; this single byte is dropped.
  g.configWrite(0x04, 1, 0x06);
  EXPECT_EQ(g.configRead(0x04, 2), 0u);
  g.configWrite(0x04, 2, 0xFFFF);
  // Of all the bits written only I/O, memory, bus master (0x7) and interrupt disable (0x400) are
  // kept.
  EXPECT_EQ(g.configRead(0x04, 2), 0x0407u);
  g.configWrite(0x04, 2, 0);
  g.configWrite(0x10, 4, 0xFFFFFFFF);
  // The low 14 bits read as zero, which tells the guest the size: 0x4000.
  EXPECT_EQ(g.configRead(0x10, 4), 0xFFFFC000u);
  g.configWrite(0x14, 4, 0xFFFFFFFF);  // BAR 1 does not exist
  EXPECT_EQ(g.configRead(0x14, 4), 0u);
  g.configWrite(0x3C, 1, 0x2A);
  EXPECT_EQ(g.configRead(0x3C, 1), 0x2Au);

  // Placed at the window's base + 0x4000 but decoding off: invisible.
  auto& window = machine_.host().window();
  g.configWrite(0x10, 4, PCILayout::mmio + 0x4000);
  EXPECT_EQ(window.read(0x4000 + 18, 2), 0u);  // num_queues
  // Bit 1 turns memory decoding on, and the BAR set before becomes visible without being written
  // again.
  g.configWrite(0x04, 2, 0x2);
  EXPECT_EQ(window.read(0x4000 + 18, 2), 1u);
  // The last word of the BAR belongs to no register and reads as zero.
  EXPECT_EQ(window.read(0x4000 + 0x3FFC, 4), 0u);
  EXPECT_EQ(window.read(0x8000 + 18, 2), 0u);  // past the BAR
  EXPECT_EQ(window.read(0x0, 4), 0u);
}

TEST_F(PCIHostTest, FeaturesAreOfferedWithTheTransportsAndMaskedOnWrite) {
  auto& console = machine_.add(probe(3, {64, 64}));
  ASSERT_TRUE(console.probe(PCILayout::mmio + 0x4000));
  console.setCommon(0, 4, 1);
  // Word 1 holds feature bits 32 to 63, so VERSION_1, bit 32, appears as 1.
  EXPECT_EQ(console.common(4, 4), 1u);  // VERSION_1
  console.setCommon(0, 4, 0);
  EXPECT_EQ(console.common(4, 4), 0x10000000u);  // INDIRECT_DESC
  console.setCommon(0, 4, 2);
  EXPECT_EQ(console.common(4, 4), 0u);

  auto& net = machine_.add(probe(1, {256, 256}, 1 << 5));
  ASSERT_TRUE(net.probe(PCILayout::mmio + 0x8000));
  net.setCommon(8, 4, 0);
  net.setCommon(12, 4, 0xFFFFFFFF);
  // The device's own bit 5 (0x20) and INDIRECT_DESC, bit 28, survive; bits that were not offered
  // are masked off.
  EXPECT_EQ(net.common(12, 4), 0x10000020u);
  // The network device was added second, so it sits in slot 2.
  EXPECT_EQ(machine_.host().function(2)->negotiated(), 0x10000020u);
  net.setCommon(8, 4, 1);
  net.setCommon(12, 4, 0xFFFFFFFF);
  EXPECT_EQ(net.common(12, 4), 1u);
  net.setCommon(8, 4, 7);  // no such word: nothing stored
  net.setCommon(12, 4, 0xFFFFFFFF);
  // Word 1 adds bit 32 to the 0x10000020 of word 0, and the write to word 7 changes neither.
  EXPECT_EQ(machine_.host().function(2)->negotiated(), 0x110000020u);
}

TEST_F(PCIHostTest, QueueRegistersThroughCommonConfiguration) {
  auto& g = machine_.add(probe(2, {256, 16}));
  ASSERT_TRUE(g.probe(PCILayout::mmio + 0x4000));
  EXPECT_EQ(g.common(16, 2), 0xFFFFu);
  EXPECT_EQ(g.common(18, 2), 2u);
  // Selects queue 1; the per-queue registers from offset 24 up then refer to it.
  g.setCommon(22, 2, 1);
  EXPECT_EQ(g.common(24, 2), 16u);
  EXPECT_EQ(g.common(30, 2), 1u);
  g.setCommon(24, 2, 1024);
  // 1024 is above the queue's maximum of 16, so the size stays as it was.
  EXPECT_EQ(g.common(24, 2), 16u);
  g.setCommon(32, 4, 0x40001000);
  g.setCommon(36, 4, 0x7);
  // The two 32-bit halves combine: 0x7 above 0x40001000.
  EXPECT_EQ(g.common(32, 8), 0x740001000u);
  g.setCommon(36, 8, 0x40002000);  // a whole-address write at the high half
  // Eight bytes at offset 36 replace the entire address and do not spill into the next register.
  EXPECT_EQ(g.common(32, 8), 0x40002000u);
  g.setCommon(48, 8, 0x40003000);
  g.setCommon(52, 4, 1);
  EXPECT_EQ(g.common(48, 8), 0x140003000u);
  g.setCommon(29, 1, 1);  // odd offset ignored
  EXPECT_EQ(g.common(28, 2), 0u);
  g.setCommon(28, 2, 1);
  EXPECT_EQ(g.common(28, 2), 1u);
  g.setCommon(22, 2, 5);  // no such queue
  EXPECT_EQ(g.common(24, 2), 0u);
  g.setCommon(28, 2, 1);
  g.setCommon(32, 8, 0x1234);
  // With queue 5 selected, reads give zero and writes are dropped; the check on queue 0 shows they
  // landed nowhere else.
  EXPECT_EQ(g.common(32, 8), 0u);
  g.setCommon(22, 2, 0);
  EXPECT_EQ(g.common(32, 8), 0u);  // queue 0 untouched
  EXPECT_EQ(g.common(60, 4), 0u);
  EXPECT_EQ(g.common(0xFF0, 4), 0u);
}

TEST_F(PCIHostTest, NotificationsAndDeviceConfigurationReachTheDevice) {
  auto device = probe(2, {8, 8});
  auto& g = machine_.add(device);
  g.start();
  g.notify(1);
  EXPECT_EQ(device->notifies, 1);
  EXPECT_EQ(device->lastNotified, 1);
  // Each queue has four bytes of the notification area, so index 2 is the first beyond the two
  // queues.
  g.barWrite(0x3000 + 4 * 2, 4, 0);  // past the last queue
  EXPECT_EQ(device->notifies, 1);
  g.writeDeviceConfig(4, 4, 0xA1B2C3D4);
  EXPECT_EQ(g.deviceConfig(4, 4), 0xA1B2C3D4u);
  // Bytes 6 and 7 are the upper half of the little-endian word written at 4.
  EXPECT_EQ(g.deviceConfig(6, 2), 0xA1B2u);
}

TEST_F(PCIHostTest, InterruptSetsIsrAndTheSharedLevelLine) {
  auto& g = machine_.add(probe(2));
  g.start();
  auto* t = machine_.host().function(1);
  t->interrupt();
  EXPECT_TRUE(hv_.spiLevel(intid(1)));
  EXPECT_EQ(intid(1), 36u);
  // 0x10 for the capability list plus 0x08, the interrupt status bit, which goes away once the ISR
  // is read.
  EXPECT_EQ(g.configRead(0x06, 2), 0x18u);
  // Reading the ISR returns the pending bits, clears them and lowers the line, so the second read
  // gives 0.
  EXPECT_EQ(g.readISR(), 1);
  EXPECT_FALSE(hv_.spiLevel(intid(1)));
  EXPECT_EQ(g.readISR(), 0);
  EXPECT_EQ(g.configRead(0x06, 2), 0x10u);

  t->configChanged();
  // The configuration generation has moved on, so a driver can tell that fields read earlier may
  // be stale.
  EXPECT_EQ(g.common(21, 1), 1u);
  // Bit 1 marks a configuration change, bit 0 a used queue.
  EXPECT_EQ(g.readISR(), 2);

  // Interrupt disable: bits collect, the line stays low, and clearing the
  // disable bit does not raise it by itself.
  g.configWrite(0x04, 2, 0x402);
  t->interrupt();
  EXPECT_FALSE(hv_.spiLevel(intid(1)));
  g.configWrite(0x04, 2, 0x2);
  EXPECT_FALSE(hv_.spiLevel(intid(1)));
  // The bit collected while interrupts were disabled is still there to be read.
  EXPECT_EQ(g.readISR(), 1);
}

TEST_F(PCIHostTest, SlotsOnOneLineShareItUntilBothAreServed) {
  std::vector<VirtioGuest*> guests;
  // Five devices fill slots 1 to 5, the fewest that bring two onto one line: 1 % 4 and 5 % 4 are
  // both 1.
  for (int i = 0; i < 5; ++i) guests.push_back(&machine_.add(probe(4, {8})));
  for (auto* g : guests) g->start();
  EXPECT_EQ(intid(1), intid(5));
  machine_.host().function(1)->interrupt();
  machine_.host().function(5)->interrupt();
  EXPECT_TRUE(hv_.spiLevel(36));
  EXPECT_FALSE(hv_.spiLevel(37));
  guests[0]->readISR();
  // Slot 5 still holds the line after slot 1 has been served.
  EXPECT_TRUE(hv_.spiLevel(36));
  guests[4]->readISR();
  EXPECT_FALSE(hv_.spiLevel(36));
}

TEST_F(PCIHostTest, ResetAfterDriverOkResetsQueuesLineAndDevice) {
  auto device = probe(2, {8});
  auto& g = machine_.add(device);
  g.start();
  EXPECT_EQ(device->activations, 1);
  g.setCommon(20, 1, 0x0F);  // DRIVER_OK again: no second activation
  EXPECT_EQ(device->activations, 1);
  machine_.host().function(1)->interrupt();
  // Taken just before the reset, so that earlier resets do not count.
  int resets = device->resets;
  g.reset();
  EXPECT_EQ(device->resets, resets + 1);
  EXPECT_FALSE(hv_.spiLevel(intid(1)));
  EXPECT_EQ(g.status(), 0);
  // The reset may have changed the selected queue, so queue 0 is selected again before its
  // registers are checked.
  g.setCommon(22, 2, 0);
  EXPECT_EQ(g.common(28, 2), 0u);
  EXPECT_EQ(g.common(32, 8), 0u);
  EXPECT_EQ(g.readISR(), 0);
  // BAR and command survive; the driver can come back.
  g.start();
  EXPECT_EQ(device->activations, 2);
}

}  // namespace
}  // namespace vz
