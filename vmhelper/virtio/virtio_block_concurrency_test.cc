// The block device's bound on requests in flight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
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

}  // namespace
}  // namespace vz
