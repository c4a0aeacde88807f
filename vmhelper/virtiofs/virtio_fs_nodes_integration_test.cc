// Nodes, host paths and handles of the file-system device on temporary
// shares, with symbolic-link traps placed where a careless server would
// follow them out of the share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtiofs/virtio_fs_test_util.h"

namespace vz {
namespace {

using qmtest::FuseBody;
using qmtest::leAt;

constexpr uint32_t LOOKUP = 1, GETATTR = 3, SETATTR = 4, MKDIR = 9, UNLINK = 10, RENAME = 12,
                   OPEN = 14, CREATE = 35, OPENDIR = 27, RELEASE = 18, STATFS = 17, ACCESS = 34;

FuseBody getattrBody(uint32_t flags = 0) { return FuseBody().u32(flags).zeros(12); }
FuseBody createBody(const std::string& name, uint32_t flags = O_WRONLY, uint32_t mode = 0644) {
  return FuseBody().u32(flags).u32(mode).zeros(8).name(name);
}

TEST(VirtioFSNodesTest, NamesThatCanBeOneComponent) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
      {"...", true},
      {"a b", true},
      {"a/b", false},
      {".", false},
      {"..", false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    auto r = VirtioFS::checkName(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().errnum, EINVAL);
    }
  }
  // Checked before any host call: a 256-byte name is refused even where a
  // file of that name could not exist at all.
  FuseShare share;
  EXPECT_EQ(share.error(share.call(LOOKUP, 1, FuseBody().name(std::string(256, 'n')))), EINVAL);
}

TEST(VirtioFSNodesTest, AttributeRecordLayout) {
  struct stat st {};
  st.st_ino = 0x0102030405060708;
  st.st_size = -1;
  st.st_blocks = -5;
  st.st_atim = {-3, 7};
  st.st_mtim = {1700000000, 999999999};
  st.st_ctim = {1700000001, 1};
  st.st_mode = S_IFCHR | 0620;
  st.st_nlink = 3;
  st.st_uid = 501;
  st.st_gid = 20;
  st.st_rdev = makedev(4, 1);
  st.st_blksize = 4096;
  auto a = VirtioFS::attr(st);
  ASSERT_EQ(a.size(), 88u);
  EXPECT_EQ(leAt(a, 0, 8), 0x0102030405060708u);
  EXPECT_EQ(leAt(a, 8, 8), 0u);   // size -1
  EXPECT_EQ(leAt(a, 16, 8), 0u);  // blocks
  EXPECT_EQ(leAt(a, 24, 8), 0u);  // atime before the epoch
  EXPECT_EQ(leAt(a, 32, 8), 1700000000u);
  EXPECT_EQ(leAt(a, 40, 8), 1700000001u);
  EXPECT_EQ(leAt(a, 48, 4), 7u);
  EXPECT_EQ(leAt(a, 52, 4), 999999999u);
  EXPECT_EQ(leAt(a, 56, 4), 1u);
  EXPECT_EQ(leAt(a, 60, 4), uint64_t{S_IFCHR | 0620});
  EXPECT_EQ(leAt(a, 64, 4), 3u);
  EXPECT_EQ(leAt(a, 68, 4), 501u);
  EXPECT_EQ(leAt(a, 72, 4), 20u);
  EXPECT_EQ(leAt(a, 76, 4), 0u);  // no device numbers for the guest
  EXPECT_EQ(leAt(a, 80, 4), 4096u);
  EXPECT_EQ(leAt(a, 84, 4), 0u);
}

TEST(VirtioFSNodesTest, EntriesCountLookupsAndHardLinksShareANode) {
  FuseShare share;
  share.write("x", "hello");
  ASSERT_EQ(::link(share.path("x").c_str(), share.path("y").c_str()), 0);
  auto e = share.call(LOOKUP, 1, FuseBody().name("x"));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 128u);
  uint64_t x = leAt(*e, 0, 8);
  EXPECT_GE(x, 2u);
  EXPECT_EQ(leAt(*e, 8, 8), 0u);   // generation
  EXPECT_EQ(leAt(*e, 16, 8), 1u);  // entry_valid
  EXPECT_EQ(leAt(*e, 24, 8), 1u);  // attr_valid
  struct stat st {};
  ASSERT_EQ(lstat(share.path("x").c_str(), &st), 0);
  EXPECT_EQ(std::vector<uint8_t>(e->begin() + 40, e->end()), VirtioFS::attr(st));

  EXPECT_EQ(share.lookup(1, "x"), x);
  EXPECT_EQ(share.fs().lookups(x), 2u);
  EXPECT_EQ(share.lookup(1, "y"), x);
  EXPECT_EQ(share.fs().lookups(x), 3u);
  EXPECT_EQ(share.fs().nodeName(x), "y");
  EXPECT_EQ(share.error(share.call(LOOKUP, 1, FuseBody().name("missing"))), ENOENT);

  // Forgetting more than is held removes the node; its id is never reused.
  share.fs().forget(x, 10);
  EXPECT_EQ(share.fs().lookups(x), std::nullopt);
  EXPECT_EQ(share.error(share.call(GETATTR, x, getattrBody())), ENOENT);
  uint64_t again = share.lookup(1, "x");
  EXPECT_GT(again, x);
  share.fs().forget(1, 100);
  EXPECT_EQ(share.fs().lookups(1), 1u);
}

TEST(VirtioFSNodesTest, APathGoneOnTheHostIsStaleUnlessNamedByHandle) {
  FuseShare share;
  share.write("f", "data");
  uint64_t f = share.lookup(1, "f");
  ASSERT_EQ(::rename(share.path("f").c_str(), share.path("g").c_str()), 0);
  EXPECT_EQ(share.error(share.call(GETATTR, f, getattrBody(0))), ESTALE);
  EXPECT_EQ(share.error(share.call(GETATTR, f, getattrBody(1))), ENOENT);
  EXPECT_EQ(share.error(share.call(OPEN, f, FuseBody().u32(O_RDONLY).u32(0))), ESTALE);
  EXPECT_EQ(share.error(share.call(ACCESS, f, FuseBody().u32(R_OK))), ESTALE);
  EXPECT_EQ(share.error(share.call(STATFS, f)), ESTALE);
  EXPECT_EQ(share.error(share.call(GETATTR, 999, getattrBody())), ENOENT);
  // The root's attributes are taken from the share itself.
  auto root = share.call(GETATTR, 1, getattrBody());
  ASSERT_TRUE(root);
  EXPECT_TRUE(S_ISDIR(leAt(*root, 16 + 60, 4)));
}

TEST(VirtioFSNodesTest, ASymbolicLinkBelowTheShareIsNeverFollowed) {
  FuseShare share;
  ::mkdir(share.path("d").c_str(), 0755);
  share.write("d/f", "inside");
  std::string out = share.outside();
  { std::ofstream(out + "/f") << "SECRET"; }
  ASSERT_EQ(::symlink(out.c_str(), share.path("out").c_str()), 0);
  ASSERT_EQ(::symlink((out + "/f").c_str(), share.path("lf").c_str()), 0);

  // A link as the last component is the link itself.
  uint64_t lf = share.lookup(1, "lf");
  ASSERT_NE(lf, 0u);
  auto a = share.call(GETATTR, lf, getattrBody());
  ASSERT_TRUE(a);
  EXPECT_TRUE(S_ISLNK(leAt(*a, 16 + 60, 4)));
  EXPECT_EQ(share.error(share.call(OPEN, lf, FuseBody().u32(O_RDONLY).u32(0))), ELOOP);
  EXPECT_EQ(share.error(share.call(OPEN, lf, FuseBody().u32(O_WRONLY | O_TRUNC).u32(0))), ELOOP);
  EXPECT_EQ(share.error(share.call(STATFS, lf)), ELOOP);
  // A link to a folder used as a folder.
  uint64_t link = share.lookup(1, "out");
  ASSERT_NE(link, 0u);
  EXPECT_EQ(share.error(share.call(LOOKUP, link, FuseBody().name("f"))), ELOOP);
  EXPECT_EQ(share.error(share.call(OPENDIR, link)), ELOOP);
  EXPECT_EQ(share.error(share.call(CREATE, link, createBody("new"))), ELOOP);
  EXPECT_EQ(share.error(share.call(MKDIR, link, FuseBody().u32(0755).u32(0).name("dir"))), ELOOP);
  EXPECT_EQ(share.error(share.call(UNLINK, link, FuseBody().name("f"))), ELOOP);

  // A folder looked up as a folder, then replaced on the host by a link out
  // of the share: its remembered path now passes through the link.
  uint64_t d = share.lookup(1, "d");
  uint64_t f = share.lookup(d, "f");
  ASSERT_EQ(::rename(share.path("d").c_str(), share.path("d.real").c_str()), 0);
  ASSERT_EQ(::symlink(out.c_str(), share.path("d").c_str()), 0);
  EXPECT_EQ(share.error(share.call(GETATTR, f, getattrBody())), ELOOP);
  EXPECT_EQ(share.error(share.call(OPEN, f, FuseBody().u32(O_RDWR | O_TRUNC).u32(0))), ELOOP);
  EXPECT_EQ(share.error(share.call(CREATE, d, createBody("planted"))), ELOOP);
  EXPECT_EQ(share.error(share.call(
                SETATTR, f, FuseBody().u32(0x1 | 0x8).zeros(4).u64(0).u64(0).zeros(48).u32(0777))),
            ELOOP);
  EXPECT_EQ(share.error(share.call(RENAME, 1, FuseBody().u64(d).name("lf").name("moved"))), ELOOP);
  EXPECT_EQ(share.error(share.call(ACCESS, f, FuseBody().u32(W_OK))), ELOOP);

  EXPECT_EQ(FuseShare::slurp(out + "/f"), "SECRET");
  struct stat st {};
  ASSERT_EQ(stat((out + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(::access((out + "/planted").c_str(), F_OK), 0);
  EXPECT_NE(::access((out + "/moved").c_str(), F_OK), 0);
}

TEST(VirtioFSNodesTest, AShareNamedThroughALinkStillWorks) {
  qmtest::TempDir dir;
  ::mkdir(dir.Join("real").c_str(), 0755);
  std::ofstream(dir.Join("real/f")) << "x";
  ASSERT_EQ(::symlink(dir.Join("real").c_str(), dir.Join("alias").c_str()), 0);
  auto fs = VirtioFS::create("t", dir.Join("alias") + "/.", false);
  EXPECT_EQ(fs->root(), dir.Join("real"));
  auto request = qmtest::fuseRequest(LOOKUP, 1, FuseBody().name("f"));
  Reader r(request, fuseInHeaderSize);
  EXPECT_TRUE(fs->dispatch(FuseOp::lookup, 1, r));

  // A missing folder gives a device whose operations fail on the host.
  auto missing = VirtioFS::create("t", dir.Join("none"), false);
  Reader r2(request, fuseInHeaderSize);
  auto e = missing->dispatch(FuseOp::lookup, 1, r2);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().errnum, ENOENT);
}

TEST(VirtioFSNodesTest, PathsStopAt4096Names) {
  // A chain 4,097 folders deep, built by moving each folder at the top into
  // the one below it, so no host path ever gets long.
  FuseShare share;
  constexpr int depth = 4097;
  std::vector<uint64_t> nodes(depth + 1);
  for (int i = 1; i <= depth; ++i) {
    ASSERT_EQ(::mkdir(share.path(std::to_string(i)).c_str(), 0755), 0)
        << i << " " << strerror(errno);
    nodes[i] = share.lookup(1, std::to_string(i));
  }
  for (int i = depth; i >= 2; --i) {
    auto moved = share.call(
        RENAME, 1, FuseBody().u64(nodes[i - 1]).name(std::to_string(i)).name(std::to_string(i)));
    ASSERT_TRUE(moved) << i;
  }
  auto p = share.fs().path(nodes[4096]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->substr(0, 6), "1/2/3/");
  auto tooDeep = share.fs().path(nodes[4097]);
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().errnum, ENOENT);

  // Flatten again so that the temporary folder can be removed.
  int root = ::open(share.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 2; i <= depth; ++i) {
    int parent = ::openat(root, std::to_string(i - 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    EXPECT_EQ(::renameat(parent, std::to_string(i).c_str(), root, std::to_string(i).c_str()), 0);
    ::close(parent);
  }
  ::close(root);
}

TEST(VirtioFSNodesTest, DirectorySnapshotsAreBoundedTogether) {
  FuseShare share;
  VirtioFS& fs = share.fs();
  auto big = fs.addDirectory(std::vector<DirEntry>(VirtioFS::maxHeldEntries + 5));
  ASSERT_TRUE(big);  // the first is taken whatever its size
  EXPECT_EQ(fs.heldEntries(), VirtioFS::maxHeldEntries + 6);
  auto second = fs.addDirectory({});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().errnum, EMFILE);
  EXPECT_EQ(share.error(share.call(OPENDIR, 1)), EMFILE);
  ASSERT_TRUE(share.call(RELEASE, 1, FuseBody().u64(*big)));
  EXPECT_EQ(fs.heldEntries(), 0);
  auto small = fs.addDirectory(std::vector<DirEntry>(10));
  ASSERT_TRUE(small);
  EXPECT_GT(*small, *big);  // one counter, never reused
  EXPECT_EQ(fs.heldEntries(), 11);
  auto near = fs.addDirectory(std::vector<DirEntry>(VirtioFS::maxHeldEntries - 12));
  EXPECT_TRUE(near);  // exactly at the bound
  EXPECT_FALSE(fs.addDirectory({}));
}

TEST(VirtioFSNodesTest, HandlesCloseOnlyAfterTheirLastUser) {
  FuseShare share;
  share.write("f", "abc");
  int fd = ::open(share.path("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint64_t fh = share.fs().addHandle(base::UniqueFd(fd));
  auto within = share.fs().withOpenFile(fh, [&](int used) -> int64_t {
    EXPECT_EQ(used, fd);
    share.fs().release(fh);  // arrives while this request uses the descriptor
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    char c;
    return pread(used, &c, 1, 0);
  });
  EXPECT_EQ(within, 1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed by the last user
  auto after = share.fs().withOpenFile(fh, [](int) -> int64_t { return 0; });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().errnum, EBADF);
  share.fs().release(fh);  // unknown now: nothing happens
  auto failing = share.fs().withOpenFile(share.fs().addHandle(base::UniqueFd(::dup(0))),
                                         [](int) -> int64_t { return -ENOSPC; });
  EXPECT_EQ(failing.error().errnum, ENOSPC);
}

}  // namespace
}  // namespace vz
