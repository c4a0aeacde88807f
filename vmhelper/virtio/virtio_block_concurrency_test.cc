// The block device's bound on requests in flight, and bursts of requests
// handed to its pool at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/virtio_block.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using qmtest::GuestMachine;
using qmtest::VirtioGuest;

template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = 10s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(VirtioBlockInflightTest, The65thRequestWaitsUntilOneCompletes) {
  qmtest::TempDir dir;
  std::string path = dir.Join("disk.img");
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
  ::close(fd);

  // The pool's threads are all taken by gates, so the device's requests
  // queue up behind them without running.
  std::shared_ptr<dispatch::Queue> pool = dispatch::Queue::Concurrent("virtio-blk", 64);
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  for (int i = 0; i < 64; ++i) pool->async([gate] { gate.wait(); });

  hv::ScriptedHypervisor hv;
  GuestMachine machine(hv, 16 << 20);
  auto disk = VirtioBlock::open(path, false, "disk", pool);
  ASSERT_TRUE(disk);
  auto& g = machine.add(*disk);
  g.start();
  constexpr int requests = 100;
  for (int i = 0; i < requests; ++i) {
    auto h = le32(VirtioBlock::in);
    append(h, le32(0));
    append(h, le64(static_cast<uint64_t>(i)));
    g.submit(0, {VirtioGuest::out(h), VirtioGuest::in(512), VirtioGuest::in(1)}, true);
  }
  g.notify(0);
  ASSERT_TRUE(eventually([&] { return (*disk)->inFlight() == 64; }));
  std::this_thread::sleep_for(200ms);  // the 65th must not be handed over
  EXPECT_EQ((*disk)->inFlight(), 64);
  EXPECT_EQ(g.usedIndex(0), 0);

  open.set_value();
  int completed = 0;
  while (completed < requests) {
    auto used = g.waitUsed(0);
    ASSERT_TRUE(used) << completed;
    EXPECT_EQ(used->len, 513u);
    EXPECT_LE((*disk)->inFlight(), 64);
    ++completed;
  }
  EXPECT_TRUE(eventually([&] { return (*disk)->inFlight() == 0; }));
}

// More requests than can be in flight, of every outcome, made available
// together: each comes back once under its own head, with its own length,
// status and data, however the pool's threads shared them out.
TEST(VirtioBlockBurstTest, EveryRequestCompletesOnceWithItsOwnOutcome) {
  qmtest::TempDir dir;
  std::string path = dir.Join("disk.img");
  constexpr uint64_t sectors = 2048;
  std::vector<uint8_t> content(sectors * 512);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + i / 512);
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_EQ(pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  ::close(fd);

  hv::ScriptedHypervisor hv;
  GuestMachine machine(hv, 16 << 20);
  auto disk = VirtioBlock::open(path, false, "disk");
  ASSERT_TRUE(disk);
  auto& g = machine.add(*disk);
  g.start();

  struct Expected {
    uint32_t len;
    uint8_t status;
    uint64_t sector;  // of a read that succeeds
    uint32_t bytes;
  };
  std::map<uint16_t, Expected> expected;
  constexpr int requests = 200;
  for (int i = 0; i < requests; ++i) {
    uint32_t type = VirtioBlock::in;
    uint64_t sector = static_cast<uint64_t>(i * 7) % (sectors - 8);
    uint32_t bytes = 512 * static_cast<uint32_t>(1 + i % 8);
    Expected e{bytes + 1, VirtioBlock::ok, sector, bytes};
    if (i % 4 == 2) {  // a read past the last sector
      sector = sectors - 1;
      bytes = 1024;
      e = {1, VirtioBlock::ioerr, 0, 0};
    } else if (i % 4 == 3) {
      type = 3;  // not served
      e = {1, VirtioBlock::unsupp, 0, 0};
    }
    auto h = le32(type);
    append(h, le32(0));
    append(h, le64(sector));
    uint16_t head = g.submit(0, {VirtioGuest::out(h), VirtioGuest::in(bytes), VirtioGuest::in(1)},
                             /*asIndirect=*/true);
    ASSERT_EQ(expected.count(head), 0u);
    expected[head] = e;
  }
  g.notify(0);

  std::set<uint16_t> seen;
  for (int i = 0; i < requests; ++i) {
    auto used = g.waitUsed(0);
    ASSERT_TRUE(used) << i;
    auto head = static_cast<uint16_t>(used->id);
    ASSERT_TRUE(expected.count(head)) << head;
    ASSERT_TRUE(seen.insert(head).second) << "completed twice: " << head;
    const Expected& e = expected[head];
    EXPECT_EQ(used->len, e.len) << head;
    EXPECT_EQ(g.buffer(0, head, 2)[0], e.status) << head;
    if (e.status == VirtioBlock::ok) {
      auto got = g.buffer(0, head, 1);
      auto from = content.begin() + static_cast<ptrdiff_t>(e.sector * 512);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), from, from + e.bytes)) << head;
    }
  }
  EXPECT_FALSE(g.reap(0));
  EXPECT_TRUE(eventually([&] { return (*disk)->inFlight() == 0; }));
}

}  // namespace
}  // namespace vz
