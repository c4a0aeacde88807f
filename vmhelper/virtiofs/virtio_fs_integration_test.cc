// The file-system device driven through the guest driver on a temporary
// share: configuration, request framing, the messages without a reply, READ
// into the guest's buffers and the bound on requests in flight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/hv/scripted.h"
#include "testing/temp_dir.h"
#include "testing/virtio_guest/fuse_messages.h"
#include "testing/virtio_guest/virtio_guest.h"
#include "vmhelper/virtiofs/virtio_fs.h"

namespace vz {
namespace {

using qmtest::FuseBody;
using qmtest::fuseRequest;
using qmtest::leAt;
using qmtest::replyError;
using qmtest::replyLen;
using qmtest::replyUnique;
using qmtest::VirtioGuest;

constexpr int requestQueue = 1;

class VirtioFSDeviceTest : public ::testing::Test {
 protected:
  VirtioGuest& start(const std::string& tag = "share", bool readOnly = false) {
    fs_ = VirtioFS::create(tag, dir_.Path(), readOnly);
    auto& g = machine_.add(fs_);
    g.start();
    return g;
  }
  struct Answer {
    uint32_t used = 0;
    std::vector<uint8_t> reply;
  };
  // Sends one request and waits for its chain; the reply buffers joined.
  Answer exchange(VirtioGuest& g, const std::vector<uint8_t>& request,
                  std::vector<uint32_t> replyBuffers = {4096}, int queue = requestQueue) {
    std::vector<VirtioGuest::Buffer> buffers{VirtioGuest::out(request)};
    for (uint32_t n : replyBuffers) buffers.push_back(VirtioGuest::in(n));
    uint16_t head = g.submit(queue, buffers);
    g.notify(queue);
    auto used = g.waitUsed(queue);
    EXPECT_TRUE(used);
    if (!used) return {};
    EXPECT_EQ(used->id, head);
    Answer a{used->len, {}};
    for (size_t i = 1; i < buffers.size(); ++i) {
      auto part = g.buffer(queue, head, i);
      a.reply.insert(a.reply.end(), part.begin(), part.end());
    }
    a.reply.resize(std::min<size_t>(a.reply.size(), a.used));
    return a;
  }
  void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.Join(name), std::ios::binary) << bytes;
  }
  // LOOKUP of name in the root; the node id.
  uint64_t lookup(VirtioGuest& g, const std::string& name) {
    auto a = exchange(g, fuseRequest(1, 1, FuseBody().name(name)));
    EXPECT_EQ(replyError(a.reply), 0) << name;
    return leAt(a.reply, 16, 8);
  }
  uint64_t openFile(VirtioGuest& g, uint64_t node, uint32_t flags = O_RDONLY) {
    auto a = exchange(g, fuseRequest(14, node, FuseBody().u32(flags).u32(0)));
    EXPECT_EQ(replyError(a.reply), 0);
    return leAt(a.reply, 16, 8);
  }

  qmtest::TempDir dir_;
  hv::ScriptedHypervisor hv_;
  qmtest::GuestMachine machine_{hv_, 64 << 20};
  std::shared_ptr<VirtioFS> fs_;
};

TEST_F(VirtioFSDeviceTest, ConfigurationCarriesTheTagAndOneRequestQueue) {
  auto& g = start("abc");
  EXPECT_EQ(fs_->deviceID(), 26u);
  EXPECT_EQ(fs_->features(), 0u);
  EXPECT_EQ(fs_->queueSizes(), (std::vector<uint16_t>{128, 256}));
  EXPECT_EQ(g.deviceConfig(0, 4), 0x636261u);
  for (int i = 3; i < 36; ++i) EXPECT_EQ(g.deviceConfig(i, 1), 0u) << i;
  EXPECT_EQ(g.deviceConfig(36, 4), 1u);

  std::string longTag(40, 'x');
  longTag[35] = 'y';
  auto fs = VirtioFS::create(longTag, dir_.Path(), false);
  EXPECT_EQ(fs->readConfig(32, 4), 0x79787878u);  // the 36th byte, no zero after it
  EXPECT_EQ(fs->readConfig(36, 4), 1u);
  EXPECT_EQ(fs->readConfig(40, 4), 0u);
}

TEST_F(VirtioFSDeviceTest, RequestFramingAndTheOpcodeTable) {
  auto& g = start();
  auto init = fuseRequest(26, 0, FuseBody());
  ASSERT_EQ(init.size(), 40u);
  std::vector<uint8_t> short39(init.begin(), init.end() - 1);
  EXPECT_EQ(exchange(g, short39).used, 0u);

  // The fuse_init_in fields missing read as 0.
  auto a = exchange(g, init);
  EXPECT_EQ(a.used, 80u);
  EXPECT_EQ(replyLen(a.reply), 80u);
  EXPECT_EQ(replyError(a.reply), 0);
  EXPECT_EQ(replyUnique(a.reply), 77u);
  EXPECT_EQ(leAt(a.reply, 16, 4), 7u);
  EXPECT_EQ(leAt(a.reply, 20, 4), 31u);
  EXPECT_EQ(leAt(a.reply, 24, 4), 0u);
  EXPECT_EQ(leAt(a.reply, 28, 4), 0u);

  struct Case {
    uint32_t opcode;
    int32_t error;
    uint32_t used;  // 0: no reply
  } cases[] = {
      {7, -38, 16},  {51, -38, 16}, {0, -38, 16},  {19, -38, 16}, {32, -38, 16},
      {39, -38, 16}, {48, -38, 16}, {22, -38, 16}, {46, -38, 16}, {47, -38, 16},
      {43, -95, 16}, {38, 0, 16},   {50, 0, 16},   {30, 0, 16},   {36, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = exchange(g, fuseRequest(c.opcode, 1, FuseBody().zeros(16), 1000 + c.opcode));
    EXPECT_EQ(r.used, c.used) << c.opcode;
    if (c.used == 0) continue;
    EXPECT_EQ(replyLen(r.reply), 16u) << c.opcode;
    EXPECT_EQ(replyError(r.reply), c.error) << c.opcode;
    EXPECT_EQ(replyUnique(r.reply), 1000u + c.opcode) << c.opcode;
  }

  // The high-priority queue is served the same way; a reply larger than the
  // chain's space is cut to what fits.
  EXPECT_EQ(exchange(g, init, {4096}, 0).used, 80u);
  auto cut = exchange(g, init, {50});
  EXPECT_EQ(cut.used, 50u);
  EXPECT_EQ(replyLen(cut.reply), 80u);
}

TEST_F(VirtioFSDeviceTest, ForgetAndBatchForgetTakeOnlyWhatIsThere) {
  writeFile("a", "1");
  writeFile("b", "2");
  writeFile("c", "3");
  auto& g = start();
  uint64_t a = lookup(g, "a"), b = lookup(g, "b"), c = lookup(g, "c");
  lookup(g, "a");
  ASSERT_EQ(fs_->lookups(a), 2u);

  // A body cut off forgets 0 lookups.
  EXPECT_EQ(exchange(g, fuseRequest(2, a, FuseBody())).used, 0u);
  EXPECT_EQ(exchange(g, fuseRequest(2, a, FuseBody().raw({1, 0, 0}))).used, 0u);
  EXPECT_EQ(fs_->lookups(a), 2u);
  EXPECT_EQ(exchange(g, fuseRequest(2, a, FuseBody().u64(1))).used, 0u);
  EXPECT_EQ(fs_->lookups(a), 1u);
  // The root is never forgotten.
  EXPECT_EQ(exchange(g, fuseRequest(2, 1, FuseBody().u64(100))).used, 0u);
  EXPECT_EQ(fs_->lookups(1), 1u);

  // Ten announced, two whole entries present (80 bytes), a partial third.
  auto batch = fuseRequest(42, 0, FuseBody().u32(10).u32(0).u64(a).u64(5).u64(b).u64(1).u32(c));
  ASSERT_EQ(batch.size(), 84u);
  EXPECT_EQ(exchange(g, batch).used, 0u);
  EXPECT_EQ(fs_->lookups(a), std::nullopt);
  EXPECT_EQ(fs_->lookups(b), std::nullopt);
  EXPECT_EQ(fs_->lookups(c), 1u);
  // Shorter than its own header: nothing to forget, answered at once.
  auto stub = fuseRequest(42, 0, FuseBody().u32(0xFFFFFFFF));
  ASSERT_EQ(stub.size(), 44u);
  EXPECT_EQ(exchange(g, stub).used, 0u);
  EXPECT_EQ(fs_->lookups(c), 1u);
  // A forgotten node is unknown to later requests.
  auto getattr = exchange(g, fuseRequest(3, a, FuseBody().u32(0).zeros(12)));
  EXPECT_EQ(replyError(getattr.reply), -ENOENT);
}

TEST_F(VirtioFSDeviceTest, ReadPutsTheDataRightBehindTheHeader) {
  std::string content(3 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  writeFile("big", content);
  auto& g = start();
  uint64_t node = lookup(g, "big");
  uint64_t fh = openFile(g, node);
  auto read = [&](uint64_t handle, uint64_t offset, uint32_t size, std::vector<uint32_t> space) {
    return exchange(
        g, fuseRequest(15, node, FuseBody().u64(handle).u64(offset).u32(size).zeros(20)), space);
  };

  // Header and data split over buffers of 10 and 100 bytes.
  auto small = read(fh, 5, 90, {10, 100});
  EXPECT_EQ(small.used, 106u);
  EXPECT_EQ(replyLen(small.reply), 106u);
  EXPECT_EQ(std::string(small.reply.begin() + 16, small.reply.end()), content.substr(5, 90));

  auto capped = read(fh, 0, 4 << 20, {(2 << 20) + 16});
  EXPECT_EQ(capped.used, (1u << 20) + 16);
  EXPECT_EQ(std::string(capped.reply.begin() + 16, capped.reply.end()), content.substr(0, 1 << 20));

  auto tail = read(fh, content.size() - 3, 100, {200});
  EXPECT_EQ(replyLen(tail.reply), 19u);
  auto atEnd = read(fh, content.size(), 100, {200});
  EXPECT_EQ(atEnd.used, 16u);
  EXPECT_EQ(replyLen(atEnd.reply), 16u);
  EXPECT_EQ(replyError(atEnd.reply), 0);
  auto none = read(fh, 0, 0, {200});
  EXPECT_EQ(none.used, 16u);

  EXPECT_EQ(replyError(read(fh + 100, 0, 10, {200}).reply), -EBADF);
  auto dir = exchange(g, fuseRequest(27, 1, FuseBody()));
  uint64_t dh = leAt(dir.reply, 16, 8);
  EXPECT_EQ(replyError(read(dh, 0, 10, {200}).reply), -EBADF);
  EXPECT_EQ(replyError(read(dh, 0, 0, {200}).reply), -EBADF);
}

TEST_F(VirtioFSDeviceTest, AtMost64RequestsRunAtOnce) {
  // Requests are held on their pool threads until the test lets them go; no
  // request of the guest can wait on the host by itself.
  std::mutex mu;
  std::condition_variable changed;
  int entered = 0;
  bool go = false;
  fs_ = VirtioFS::create("share", dir_.Path(), false);
  fs_->setBeforeRequest([&] {
    std::unique_lock lock(mu);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return go; });
  });
  // Held requests are let go however the test ends.
  struct LetGo {
    std::mutex& mu;
    std::condition_variable& changed;
    bool& go;
    ~LetGo() {
      std::lock_guard lock(mu);
      go = true;
      changed.notify_all();
    }
  } letGo{mu, changed, go};
  auto& g = machine_.add(fs_);
  g.start();
  std::vector<uint16_t> heads;
  for (int i = 0; i < 65; ++i) {
    heads.push_back(g.submit(
        requestQueue, {VirtioGuest::out(fuseRequest(17, 1, FuseBody())), VirtioGuest::in(200)}));
  }
  g.notify(requestQueue);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered == 64; }));
  }
  EXPECT_FALSE(g.waitUsed(requestQueue, std::chrono::milliseconds(500)));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(entered, 64);
    go = true;
    changed.notify_all();
  }
  std::set<uint16_t> done;
  for (int i = 0; i < 65; ++i) {
    auto used = g.waitUsed(requestQueue);
    ASSERT_TRUE(used) << i;
    done.insert(static_cast<uint16_t>(used->id));
  }
  for (auto h : heads) EXPECT_TRUE(done.count(h));
}

}  // namespace
}  // namespace vz
