// The file-system device under concurrent requests: descriptors outlive a
// RELEASE that comes during a READ, and a folder swapped for a symbolic link
// while requests run never lets one out of the share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/hv/scripted.h"
#include "testing/virtio_guest/fuse_messages.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/virtiofs/virtio_fs_test_util.h"

namespace vz {
namespace {

using qmtest::FuseBody;
using qmtest::fuseRequest;
using qmtest::leAt;
using qmtest::replyError;
using qmtest::VirtioGuest;

// The device offers two queues; in virtio-fs queue 0 is the high-priority one and ordinary
// requests start at 1.
constexpr int requestQueue = 1;

// The count includes the descriptor that the iteration itself opens, so compare two counts rather
// than reading one alone.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class VirtioFSConcurrencyTest : public ::testing::Test {
 protected:
  // Needed just by tests that send requests through the ring; the others call the device directly
  // on their own threads.
  VirtioGuest& start() {
    auto& g = machine_.add(share_.device());
    g.start();
    return g;
  }
  uint16_t send(VirtioGuest& g, const std::vector<uint8_t>& request, uint32_t space = 4096) {
    uint16_t head = g.submit(requestQueue, {VirtioGuest::out(request), VirtioGuest::in(space)});
    g.notify(requestQueue);
    return head;
  }

  FuseShare share_;
  hv::ScriptedHypervisor hv_;
  // Takes a reference to hv_, which must therefore be declared first and destroyed last.
  qmtest::GuestMachine machine_{hv_, 64 << 20};
};

TEST_F(VirtioFSConcurrencyTest, ReleaseDuringALongReadClosesAfterIt) {
  share_.write("f", "payload");
  uint64_t node = share_.lookup(1, "f");
  // Opcode 14 is OPEN; its reply begins with the 8-byte handle.
  auto opened = share_.call(14, node, FuseBody().u32(O_RDONLY).u32(0));
  ASSERT_TRUE(opened);
  uint64_t fh = leAt(*opened, 0, 8);

  // A read that holds the descriptor until the test lets it go.
  std::atomic<int> using_fd{-1};
  std::atomic<bool> go{false};
  std::string seen(7, '\0');
  // The action runs outside the device's lock; were the lock held, the RELEASE below would wait
  // for the reader while the reader waits for go, and the test would hang.
  std::thread reader([&] {
    auto got = share_.fs().withOpenFile(fh, [&](int fd) -> int64_t {
      using_fd = fd;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return pread(fd, seen.data(), seen.size(), 0);
    });
    EXPECT_EQ(got, 7);
  });
  while (using_fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Opcode 18 is RELEASE. It succeeds at once and takes the handle out of use, while the
  // descriptor stays with the action still running.
  EXPECT_TRUE(share_.call(18, node, FuseBody().u64(fh).zeros(16)));
  EXPECT_NE(fcntl(using_fd, F_GETFD), -1);  // still open for the read
  // Opcode 25 is FLUSH, used here as a second request on the same handle.
  EXPECT_EQ(share_.error(share_.call(25, node, FuseBody().u64(fh))), EBADF);  // gone for others
  go = true;
  reader.join();
  EXPECT_EQ(seen, "payload");
  // The reader was the last user, so its end closes the descriptor. The check holds as long as
  // nothing else opens a file and gets the same number in between.
  EXPECT_EQ(fcntl(using_fd, F_GETFD), -1);
}

TEST_F(VirtioFSConcurrencyTest, ReadsAndReleasesInOneBurstLeakNoDescriptor) {
  std::string content(1 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  share_.write("f", content);
  auto& g = start();
  uint64_t node = share_.lookup(1, "f");
  size_t before = openDescriptors();
  for (int round = 0; round < 8; ++round) {
    auto opened = share_.call(14, node, FuseBody().u32(O_RDONLY).u32(0));
    ASSERT_TRUE(opened);
    uint64_t fh = leAt(*opened, 0, 8);
    // Completions come in any order, so each answer is matched to its offset by the head of its
    // chain.
    std::map<uint16_t, uint64_t> reads;  // head -> offset
    for (int i = 0; i < 16; ++i) {
      uint64_t offset = static_cast<uint64_t>(i) * 65536;
      uint16_t head = g.submit(requestQueue,
                               {VirtioGuest::out(fuseRequest(
                                    15, node, FuseBody().u64(fh).u64(offset).u32(4096).zeros(20))),
                                VirtioGuest::in(4096 + 16)});
      reads[head] = offset;
      // The RELEASE goes in after the ninth read. Since the pool runs requests side by side, reads
      // on either side of it may win or lose the race.
      if (i == 8) {
        g.submit(requestQueue,
                 {VirtioGuest::out(fuseRequest(18, node, FuseBody().u64(fh).zeros(16))),
                  VirtioGuest::in(16)});
      }
    }
    // One kick for the whole batch lets the worker pop all 17 chains in a burst.
    g.notify(requestQueue);
    // Sixteen reads and one RELEASE. Waiting for all of them means no request of this round is
    // still using the file when the next begins.
    for (int i = 0; i < 17; ++i) {
      auto used = g.waitUsed(requestQueue);
      ASSERT_TRUE(used);
      auto it = reads.find(static_cast<uint16_t>(used->id));
      // A head not in the map belongs to the RELEASE.
      if (it == reads.end()) continue;
      auto reply = g.buffer(requestQueue, it->first, 1);
      if (replyError(reply) == -EBADF) continue;  // came after the RELEASE
      ASSERT_EQ(replyError(reply), 0);
      // The data follow the 16-byte reply header. A read that got hold of the file must return its
      // full 4096 bytes even if the RELEASE came meanwhile.
      EXPECT_EQ(std::string(reply.begin() + 16, reply.end()), content.substr(it->second, 4096));
    }
  }
  // One descriptor kept back in each round would make this 8 too many.
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(VirtioFSConcurrencyTest, AFolderSwappedForALinkNeverLetsARequestOut) {
  std::string out = share_.outside();
  { std::ofstream(out + "/f") << "SECRET"; }
  ASSERT_EQ(::mkdir(share_.path("d").c_str(), 0755), 0);
  share_.write("d/f", "inside");
  // The link starts under its own name; the swapper then exchanges it with d.
  ASSERT_EQ(::symlink(out.c_str(), share_.path("swap").c_str()), 0);
  uint64_t d = share_.lookup(1, "d");
  uint64_t f = share_.lookup(d, "f");
  ASSERT_NE(f, 0u);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      // RENAME_EXCHANGE swaps the two names atomically, so d is at any moment either the real
      // folder or the link and does not go missing in between.
      renameat2(AT_FDCWD, share_.path("d").c_str(), AT_FDCWD, share_.path("swap").c_str(),
                RENAME_EXCHANGE);
    }
  });
  int created = 0;
  // Requests that meet the link are expected to fail, so results are counted or ignored here; what
  // matters is where the successful ones landed.
  for (int i = 0; i < 2000; ++i) {
    std::string name = "n" + std::to_string(i);
    // Opcode 35 is CREATE and 9 below is MKDIR; either would leave a new name in the outside
    // folder if it followed the link.
    if (share_.call(35, d, FuseBody().u32(O_WRONLY).u32(0644).zeros(8).name(name))) ++created;
    share_.call(9, d, FuseBody().u32(0755).u32(0).name(name + "d"));
    share_.call(4, f, FuseBody().u32(0x1).zeros(52).u32(0600));  // chmod
    auto opened = share_.call(14, f, FuseBody().u32(O_RDONLY).u32(0));
    if (opened) {
      uint64_t fh = leAt(*opened, 0, 8);
      std::string seen(16, '\0');
      auto got = share_.fs().withOpenFile(
          fh, [&](int fd) -> int64_t { return pread(fd, seen.data(), seen.size(), 0); });
      ASSERT_TRUE(got);
      // The outside file has the same name but different content, so the text shows which one was
      // opened.
      EXPECT_EQ(seen.substr(0, static_cast<size_t>(*got)), "inside");
      share_.fs().release(fh);
    }
    // Gives back the lookup counted on this same line. The one taken before the loop remains, so f
    // stays a known node throughout.
    share_.fs().forget(share_.lookup(d, "f"), 1);
  }
  stop = true;
  swapper.join();
  size_t outsideNames = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(out)) ++outsideNames;
  // The one name is the f written at the start.
  EXPECT_EQ(outsideNames, 1u);
  EXPECT_EQ(FuseShare::slurp(out + "/f"), "SECRET");
  struct stat st {};
  ASSERT_EQ(stat((out + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Without this the test would also pass if every request had failed.
  EXPECT_GT(created, 0);  // the race let some requests through, inside
}

}  // namespace
}  // namespace vz
