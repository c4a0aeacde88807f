// The helper's descriptors: the raised limit, and a guest holding files open
// past its share's cap while the control socket still answers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <vector>

#include "base/files/files.h"
#include "testing/descriptor_shortage.h"
#include "vmhelper/process/control_socket.h"
#include "vmhelper/process/descriptor_limit.h"
#include "vmhelper/virtiofs/virtio_fs_test_util.h"
#include "vmhelper/common/vm_folder_test_util.h"

namespace vz::test {
namespace {

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

std::string AskStatus(const std::string& path) {
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return "<no socket>";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return "<no connection>";
  }
  (void)base::WriteAll(fd.get(), "status");
  return ReadAll(fd.get());
}

TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raiseDescriptorLimit(), before.rlim_max);
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

TEST(DescriptorLimitTest, SharesTogetherHoldAtMostHalfTheLimit) {
  struct Case {
    rlim_t limit;
    std::size_t shares, each;
  } cases[] = {
      {1024, 1, 512}, {1024, 4, 128}, {1024, 0, 512}, {100, 8, 16}, {rlim_t{1} << 20, 1, 65536},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openFilesPerShare(c.limit, c.shares), c.each) << c.limit << " " << c.shares;
  }
}

// A guest opening every file it can is refused at its share's cap, with the
// errno an open past the process's own limit gives, and the control socket
// still finds a descriptor to answer on.
TEST(DescriptorLimitTest, OpensPastTheCapLeaveTheControlSocketAnswering) {
  if (!qmtest::kDescriptorShortageTestable) GTEST_SKIP() << qmtest::kNoShortageUnderSanitizers;
  qmtest::TempDir dir;
  auto main = dispatch::Queue::Serial("test.main");
  std::string sock = dir.Join("c.sock");
  auto served = serveControl({.path = sock, .main = main.get(), .answer = [](const std::string& c) {
                                return c == "status" ? std::string("{\"state\":\"running\"}\n")
                                                     : std::string("?\n");
                              }});
  ASSERT_TRUE(served) << served.error().Text();

  // Room for what the process holds now, and as much again for the share.
  rlim_t limit = std::max<rlim_t>(256, 4 * OpenDescriptors());
  std::size_t cap = openFilesPerShare(limit, 1);
  FuseShare share(false, "share", cap);
  share.write("f", "x");
  uint64_t f = share.lookup(1, "f");
  qmtest::DescriptorShortage shortage(limit);

  std::vector<uint64_t> handles;
  std::vector<int32_t> refusals;
  for (std::size_t i = 0; i < cap + 16; ++i) {
    auto opened = share.call(14, f, qmtest::FuseBody().u32(O_RDONLY).u32(0));
    if (opened) {
      handles.push_back(qmtest::leAt(*opened, 0, 8));
    } else {
      refusals.push_back(opened.error().errnum);
    }
  }
  EXPECT_EQ(handles.size(), cap);
  EXPECT_EQ(refusals, std::vector<int32_t>(16, EMFILE));
  EXPECT_EQ(AskStatus(sock), "{\"state\":\"running\"}\n");

  // A released handle makes room for one more open.
  share.fs().release(handles.back());
  handles.pop_back();
  auto again = share.call(14, f, qmtest::FuseBody().u32(O_RDONLY).u32(0));
  ASSERT_TRUE(again);
  handles.push_back(qmtest::leAt(*again, 0, 8));
  for (uint64_t fh : handles) share.fs().release(fh);
}

}  // namespace
}  // namespace vz::test
