/*
 * Runs the console behind a scripted machine and a guest driver, first into a real serial log and
 * then into a list of recorded outputs. The driver submits chains, notifies and waits for used
 * elements; the output has run by the time an element shows, so the results can be checked right
 * after.
 */
#include "vmhelper/virtio/virtio_console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/monitor/serial_log.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using qmtest::GuestMachine;
using qmtest::VirtioGuest;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(VirtioConsoleTest, GuestWritesReachTheSerialLog) {
  qmtest::TempDir dir;
  SerialLog serial(dir.Join("serial.log"));
  hv::ScriptedHypervisor hv;
  GuestMachine machine(hv, 8 << 20);
  auto& g = machine.add(
      std::make_shared<VirtioConsole>([&](std::span<const uint8_t> b) { serial.write(b); }));
  g.start();
  // Columns in the low half, rows in the high half of one 32-bit read. Reads past the 8
  // configuration bytes give 0.
  EXPECT_EQ(g.deviceConfig(0, 4), 80u | 25u << 16);
  EXPECT_EQ(g.deviceConfig(4, 4), 1u);
  EXPECT_EQ(g.deviceConfig(8, 4), 0u);
  // PCI class 07, subclass 80 (other communication controller), revision 1 in the lowest byte.
  EXPECT_EQ(g.configRead(0x08, 4), 0x07800001u);

  uint16_t a = g.submit(1, {VirtioGuest::out(bytesOf("hello\n"))});
  uint16_t b =
      g.submit(1, {VirtioGuest::out(bytesOf("two ")), VirtioGuest::out(bytesOf("parts\n"))});
  g.notify(1);
  auto ua = g.waitUsed(1);
  auto ub = g.waitUsed(1);
  ASSERT_TRUE(ua && ub);
  EXPECT_EQ(ua->id, a);
  EXPECT_EQ(ua->len, 0u);
  EXPECT_EQ(ub->id, b);
  EXPECT_TRUE(machine.waitIntx(1));  // raised just after the used element shows
  std::ifstream in(dir.Join("serial.log"));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "hello\ntwo parts\n");
}

class ConsoleOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guest_ = &machine_.add(std::make_shared<VirtioConsole>([this](std::span<const uint8_t> b) {
      // The output runs on the device's worker while the test thread reads the list, so both sides
      // take the lock.
      std::lock_guard guard(mu_);
      outputs_.emplace_back(b.begin(), b.end());
    }));
    guest_->start();
  }
  std::vector<std::vector<uint8_t>> outputs() {
    std::lock_guard guard(mu_);
    return outputs_;
  }

  hv::ScriptedHypervisor hv_;
  GuestMachine machine_{hv_, 8 << 20};
  VirtioGuest* guest_ = nullptr;
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> outputs_;
};

TEST_F(ConsoleOutputTest, EachChainIsOneOutputCutAt64KiB) {
  std::vector<uint8_t> big(70000, 'x');
  guest_->submit(1, {VirtioGuest::out(big)});
  guest_->submit(1, {VirtioGuest::in(8)});  // nothing readable: an empty output
  guest_->notify(1);
  ASSERT_TRUE(guest_->waitUsed(1));
  ASSERT_TRUE(guest_->waitUsed(1));
  auto got = outputs();
  ASSERT_EQ(got.size(), 2u);
  // The cut is at 65536 bytes; the other 4464 are dropped and do not show up as a further output.
  EXPECT_EQ(got[0].size(), 65536u);
  EXPECT_TRUE(got[1].empty());
}

TEST_F(ConsoleOutputTest, ReceiveQueueNotificationsAreIgnored) {
  uint16_t posted = guest_->submit(0, {VirtioGuest::in(64)});
  (void)posted;
  // Left waiting on the transmit queue without a notification of its own: had notify(0) started a
  // pass, this "a" would appear in outputs.
  guest_->submit(1, {VirtioGuest::out(bytesOf("a"))});
  guest_->notify(0);
  std::this_thread::sleep_for(100ms);  // must not be served
  EXPECT_TRUE(outputs().empty());
  EXPECT_FALSE(guest_->reap(0));
  guest_->notify(1);
  ASSERT_TRUE(guest_->waitUsed(1));
  EXPECT_EQ(outputs().size(), 1u);
  EXPECT_FALSE(guest_->reap(0));
}

}  // namespace
}  // namespace vz
