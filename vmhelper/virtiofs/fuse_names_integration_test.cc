// The operations on names and attributes, run on read-write and read-only
// temporary shares, with replies checked field by field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "vmhelper/virtiofs/virtio_fs_test_util.h"

namespace vz {
namespace {

using qmtest::FuseBody;
using qmtest::leAt;

// Opcode numbers as they travel in the request header. They are spelled out again here, so a wrong
// number in FuseOp shows up as a failing test and is not shared by both sides.
constexpr uint32_t LOOKUP = 1, GETATTR = 3, SETATTR = 4, READLINK = 5, SYMLINK = 6, MKNOD = 8,
                   MKDIR = 9, UNLINK = 10, RMDIR = 11, RENAME = 12, LINK = 13, OPEN = 14,
                   STATFS = 17, ACCESS = 34, RENAME2 = 45;

// fuse_setattr_in with the fields the server reads.
struct SetAttr {
  // Picks the fields that count. A field whose bit is clear is still sent but asks for nothing, so
  // .size = 4 needs fSize beside it.
  uint32_t valid = 0;
  uint64_t fh = 0, size = 0, atime = 0, mtime = 0;
  uint32_t atimensec = 0, mtimensec = 0, mode = 0, uid = 0, gid = 0;
  // The order of calls is the wire layout, with zeros holding the places of fields not set here:
  // fh lands at byte 8, size at 16, atime at 32, mode at 68 and uid at 76. Dropping a zeros call
  // would shift what follows it.
  FuseBody body() const {
    return FuseBody()
        .u32(valid)
        .zeros(4)
        .u64(fh)
        .u64(size)
        .zeros(8)
        .u64(atime)
        .u64(mtime)
        .zeros(8)
        .u32(atimensec)
        .u32(mtimensec)
        .zeros(4)
        .u32(mode)
        .zeros(4)
        .u32(uid)
        .u32(gid)
        .zeros(8);
  }
};
// Bits of SetAttr::valid. fFh says that fh is meaningful; fAtimeNow asks for the current time in
// place of the atime field.
constexpr uint32_t fMode = 0x1, fUid = 0x2, fSize = 0x8, fAtime = 0x10, fMtime = 0x20, fFh = 0x40,
                   fAtimeNow = 0x80, fLockOwner = 0x200;

// lstat describes a symbolic link itself, not its target. ASSERT cannot be used in a function that
// returns a value, so after a failure the caller gets a zeroed record.
struct stat lstatOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(FuseNamesTest, GetattrReplyIsTheAttributeRecordWithOneSecondValidity) {
  FuseShare share;
  share.write("f", "12345");
  uint64_t f = share.lookup(1, "f");
  // The request is a flags word followed by padding and an 8-byte handle, the last two sent as 12
  // zero bytes.
  auto a = share.call(GETATTR, f, FuseBody().u32(0).zeros(12));
  ASSERT_TRUE(a);
  // 104 is 16 bytes of validity time and padding plus the 88-byte attribute record.
  ASSERT_EQ(a->size(), 104u);
  EXPECT_EQ(leAt(*a, 0, 8), 1u);
  EXPECT_EQ(leAt(*a, 8, 8), 0u);
  EXPECT_EQ(std::vector<uint8_t>(a->begin() + 16, a->end()),
            VirtioFS::attr(lstatOf(share.path("f"))));
  ::unlink(share.path("f").c_str());
  // Flag 1 asks through the handle, and handle 0 is not open, hence ENOENT. Without the flag the
  // node's path is used, and that name is gone, hence ESTALE.
  EXPECT_EQ(share.error(share.call(GETATTR, f, FuseBody().u32(1).zeros(12))), ENOENT);
  EXPECT_EQ(share.error(share.call(GETATTR, f, FuseBody().u32(0).zeros(12))), ESTALE);
}

// One file lives through the whole test, so later checks lean on earlier ones: mode 0640 is set
// first and looked for again near the end, and the size shrinks from 10 to 4, 2 and 1.
TEST(FuseNamesTest, SetattrStepsInOrder) {
  FuseShare share;
  share.write("f", "0123456789");
  uint64_t f = share.lookup(1, "f");

  // 0100640 carries the regular-file type bits along with the permissions; the masks with 07777
  // leave the type out of the comparison.
  auto mode = share.call(SETATTR, f, SetAttr{.valid = fMode, .mode = 0100640}.body());
  ASSERT_TRUE(mode);
  EXPECT_EQ(lstatOf(share.path("f")).st_mode & 07777, 0640u);
  // The attributes start at byte 16 of the reply and the mode is at byte 60 within them.
  EXPECT_EQ(leAt(*mode, 16 + 60, 4) & 07777, 0640u);

  // By path, then through an open handle, then through a closed one.
  ASSERT_TRUE(share.call(SETATTR, f, SetAttr{.valid = fSize, .size = 4}.body()));
  EXPECT_EQ(FuseShare::slurp(share.path("f")), "0123");
  auto opened = share.call(OPEN, f, FuseBody().u32(O_RDWR).u32(0));
  ASSERT_TRUE(opened);
  uint64_t fh = leAt(*opened, 0, 8);
  ASSERT_TRUE(share.call(SETATTR, f, SetAttr{.valid = fSize | fFh, .fh = fh, .size = 2}.body()));
  EXPECT_EQ(FuseShare::slurp(share.path("f")), "01");
  share.fs().release(fh);
  // fFh still names the handle released above. The size change goes by the node's path then and
  // does not fail, cutting "01" to "0".
  auto sized = share.call(SETATTR, f, SetAttr{.valid = fSize | fFh, .fh = fh, .size = 1}.body());
  ASSERT_TRUE(sized);
  EXPECT_EQ(FuseShare::slurp(share.path("f")), "0");
  // The size is at byte 8 of the attributes. It reads 1, so the reply is built after the change.
  EXPECT_EQ(leAt(*sized, 16 + 8, 8), 1u);

  // The current owner asked for: no ownership call, so the status-change
  // time stays.
  struct stat before = lstatOf(share.path("f"));
  // Without a pause, a changed ctime could fall into the same clock tick as the old one and go
  // unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(share.call(SETATTR, f, SetAttr{.valid = fUid, .uid = before.st_uid}.body()));
  struct stat after = lstatOf(share.path("f"));
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  // Given times, then "now" winning over a given access time.
  ASSERT_TRUE(share.call(
      SETATTR, f,
      SetAttr{
          .valid = fAtime | fMtime, .atime = 1000, .mtime = 2000, .atimensec = 5, .mtimensec = 6}
          .body()));
  struct stat timed = lstatOf(share.path("f"));
  EXPECT_EQ(timed.st_atim.tv_sec, 1000);
  EXPECT_EQ(timed.st_atim.tv_nsec, 5);
  EXPECT_EQ(timed.st_mtim.tv_sec, 2000);
  EXPECT_EQ(timed.st_mtim.tv_nsec, 6);
  // Second 1000 lies in 1970, so a value above 1000000000 must have come from the clock. The
  // modification time stays at 2000 because its bit is not set.
  ASSERT_TRUE(share.call(SETATTR, f, SetAttr{.valid = fAtime | fAtimeNow, .atime = 1000}.body()));
  struct stat now = lstatOf(share.path("f"));
  EXPECT_GT(now.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(now.st_mtim.tv_sec, 2000);

  // Times the host cannot hold are refused before anything changes.
  EXPECT_EQ(share.error(share.call(
                SETATTR, f,
                SetAttr{.valid = fMode | fMtime, .mtime = uint64_t{1} << 63, .mode = 0600}.body())),
            EINVAL);
  // The refused request also asked for mode 0600. Finding 0640 shows that the times are checked
  // before the mode step runs.
  EXPECT_EQ(lstatOf(share.path("f")).st_mode & 07777, 0640u);
  // A failing step leaves the earlier ones done.
  ::unlink(share.path("f").c_str());
  EXPECT_EQ(share.error(share.call(SETATTR, f, SetAttr{.valid = fMode, .mode = 0600}.body())),
            ESTALE);
  // With fFh the mode change looks for handle 0 and reports ENOENT when it is not open, unlike the
  // size change above, which falls back to the path.
  EXPECT_EQ(share.error(share.call(SETATTR, f, SetAttr{.valid = fMode | fFh, .mode = 0600}.body())),
            ENOENT);
}

// Whatever mode the guest asks for, no file it makes or changes carries the
// set-uid or set-gid bit on the host; the sticky bit and the permissions stay.
TEST(FuseNamesTest, GuestModesNeverSetUidOrGid) {
  FuseShare share;
  share.write("changed", "");
  uint64_t changed = share.lookup(1, "changed");
  constexpr uint32_t CREATE = 35;
  // A MKNOD body is the mode and 12 zero bytes, a MKDIR body the mode and a umask, a CREATE body
  // the open flags, the mode and 8 zero bytes. The guest's umask is 0 throughout, so the process
  // umask alone trims the permissions.
  struct Case {
    std::string name;
    uint32_t opcode;
    uint64_t node;
    FuseBody body;
    uint32_t want;  // the bits kept, before the process umask
  } cases[] = {
      {"created", CREATE, 1, FuseBody().u32(O_WRONLY).u32(06755).zeros(8).name("created"), 0755},
      {"regular", MKNOD, 1, FuseBody().u32(S_IFREG | 06755).zeros(12).name("regular"), 0755},
      {"untyped", MKNOD, 1, FuseBody().u32(04700).zeros(12).name("untyped"), 0700},
      {"fifo", MKNOD, 1, FuseBody().u32(S_IFIFO | 02744).zeros(12).name("fifo"), 0744},
      {"socket", MKNOD, 1, FuseBody().u32(S_IFSOCK | 06700).zeros(12).name("socket"), 0700},
      {"dir", MKDIR, 1, FuseBody().u32(07755).u32(0).name("dir"), 01755},
      {"changed", SETATTR, changed, SetAttr{.valid = fMode, .mode = 0100000 | 06751}.body(), 0751},
  };
  // The process umask can be read only by setting it, so it is replaced for a moment and put back.
  mode_t mask = ::umask(022);
  ::umask(mask);
  for (const auto& c : cases) {
    auto r = share.call(c.opcode, c.node, c.body);
    ASSERT_TRUE(r) << c.name << ": " << share.error(r);
    // Creation is subject to the umask, a mode change is not. With umask 027, "created" asks for
    // 06755 and ends as 0750, while "changed" asks for 06751 and ends as 0751.
    uint32_t bits = c.opcode == SETATTR ? c.want : c.want & ~mask;
    EXPECT_EQ(lstatOf(share.path(c.name)).st_mode & 07777, bits) << c.name;
  }
  // The socket case makes a helper folder outside the share, which has to be removed separately.
  if (auto folder = share.fs().socketDir()) std::filesystem::remove_all(*folder);
}

// A size by path opens nothing but a regular file, so no kind of file can
// hold a worker; the others answer as truncate(2) does.
TEST(FuseNamesTest, SizeByPathNeverWaitsOnSpecialFiles) {
  FuseShare share;
  share.write("regular", "0123456789");
  ASSERT_EQ(::mkdir(share.path("dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(share.path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("regular", share.path("link").c_str()), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string sockPath = share.path("sock");
  // sun_path is a short fixed array, and the copy below includes the terminating zero, so the path
  // must be strictly shorter than it.
  ASSERT_LT(sockPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sockPath.c_str(), sockPath.size() + 1);
  // bind is what creates the socket file; the descriptor stays open until the end of the test.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  share.write("gone", "x");
  // The node is looked up while the name exists, so the server knows a node whose file has since
  // vanished.
  uint64_t gone = share.lookup(1, "gone");
  ::unlink(share.path("gone").c_str());

  struct Case {
    std::string name;
    int32_t error;
  } cases[] = {
      {"regular", 0}, {"dir", EISDIR}, {"fifo", EINVAL}, {"sock", EINVAL}, {"link", ELOOP},
  };
  for (const auto& c : cases) {
    // The link is looked up as a node of its own. ELOOP below shows that its target is not opened
    // in its place.
    uint64_t node = share.lookup(1, c.name);
    ASSERT_NE(node, 0u) << c.name;
    EXPECT_EQ(share.error(share.call(SETATTR, node, SetAttr{.valid = fSize, .size = 3}.body())),
              c.error)
        << c.name;
  }
  // Size 3 keeps the first three of the ten bytes.
  EXPECT_EQ(FuseShare::slurp(share.path("regular")), "012");
  EXPECT_EQ(share.error(share.call(SETATTR, gone, SetAttr{.valid = fSize, .size = 3}.body())),
            ESTALE);

  // Opening a FIFO that has no peer answers at once either way.
  uint64_t fifo = share.lookup(1, "fifo");
  auto reading = share.call(OPEN, fifo, FuseBody().u32(O_RDONLY).u32(0));
  ASSERT_TRUE(reading);
  // The read end must be closed before the next step: with a reader present, opening for writing
  // would succeed and not give ENXIO.
  share.fs().release(leAt(*reading, 0, 8));
  EXPECT_EQ(share.error(share.call(OPEN, fifo, FuseBody().u32(O_WRONLY).u32(0))), ENXIO);
  constexpr uint32_t CREATE = 35;
  // CREATE on a name that already exists opens it, as O_EXCL is not given, so the FIFO answers as
  // in the plain OPEN.
  EXPECT_EQ(
      share.error(share.call(CREATE, 1, FuseBody().u32(O_WRONLY).u32(0644).zeros(8).name("fifo"))),
      ENXIO);
  ::close(sock);
}

TEST(FuseNamesTest, ReadlinkGivesTheTargetBytesOnly) {
  FuseShare share;
  ASSERT_EQ(::symlink("../x", share.path("l").c_str()), 0);
  // Longer than the 1024 bytes a reply carries: the target is cut there without an error.
  std::string longTarget(1030, 'a');
  ASSERT_EQ(::symlink(longTarget.c_str(), share.path("long").c_str()), 0);
  auto r = share.call(READLINK, share.lookup(1, "l"));
  ASSERT_TRUE(r);
  // The string is built from the whole reply, so a terminating zero sent along would make this
  // comparison fail.
  EXPECT_EQ(std::string(r->begin(), r->end()), "../x");
  auto cut = share.call(READLINK, share.lookup(1, "long"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 1024u);
  // The root is a directory and 12345 was never handed out; both get the same EINVAL as a regular
  // file.
  EXPECT_EQ(share.error(share.call(READLINK, 1)), EINVAL);
  EXPECT_EQ(share.error(share.call(READLINK, 12345)), EINVAL);
  share.write("plain", "");
  EXPECT_EQ(share.error(share.call(READLINK, share.lookup(1, "plain"))), EINVAL);
}

TEST(FuseNamesTest, CreatingNamesAnswersEntries) {
  FuseShare share;
  // The body holds the new name first, then the target. The target is stored as text, even when
  // absolute.
  auto s = share.call(SYMLINK, 1, FuseBody().name("s").name("/etc/passwd"));
  ASSERT_TRUE(s);
  // An entry reply is 40 bytes of node id, generation and validity times followed by the 88
  // attribute bytes, which puts the mode at 40 + 60.
  ASSERT_EQ(s->size(), 128u);
  EXPECT_TRUE(S_ISLNK(leAt(*s, 40 + 60, 4)));
  EXPECT_EQ(std::filesystem::read_symlink(share.path("s")), "/etc/passwd");
  // Creating an entry counts as one lookup, which the guest later has to forget.
  EXPECT_EQ(share.fs().lookups(leAt(*s, 0, 8)), 1u);
  EXPECT_EQ(share.error(share.call(SYMLINK, 1, FuseBody().name("t"))), EINVAL);
  EXPECT_EQ(share.error(share.call(SYMLINK, 1, FuseBody().name("s").name("x"))), EEXIST);

  // The second word is the guest's umask. 022 clears the write bits of group and others, and 0750
  // has neither, so the mode arrives whole.
  auto d = share.call(MKDIR, 1, FuseBody().u32(0750).u32(022).name("d"));
  ASSERT_TRUE(d);
  EXPECT_EQ(lstatOf(share.path("d")).st_mode, S_IFDIR | 0750u);
  EXPECT_EQ(share.error(share.call(MKDIR, 1, FuseBody().u32(0750).u32(0).name("d"))), EEXIST);

  // A mode without type bits makes a regular file. Devices, directories and links are refused with
  // EPERM, since MKNOD makes just files, FIFOs and sockets.
  struct Case {
    uint32_t mode;
    int32_t error;
    mode_t type;
  } nodes[] = {
      {S_IFREG | 0640, 0, S_IFREG}, {0600, 0, S_IFREG},         {S_IFIFO | 0600, 0, S_IFIFO},
      {S_IFCHR | 0600, EPERM, 0},   {S_IFBLK | 0600, EPERM, 0}, {S_IFDIR | 0700, EPERM, 0},
      {S_IFLNK | 0700, EPERM, 0},
  };
  int i = 0;
  for (const auto& c : nodes) {
    std::string name = "n" + std::to_string(i++);
    auto r = share.call(MKNOD, 1, FuseBody().u32(c.mode).zeros(12).name(name));
    EXPECT_EQ(share.error(r), c.error) << name;
    if (c.error == 0) {
      EXPECT_EQ(lstatOf(share.path(name)).st_mode & S_IFMT, c.type) << name;
    }
  }
  // n0 was made by the first case above, so it is the duplicate here.
  EXPECT_EQ(share.error(share.call(MKNOD, 1, FuseBody().u32(S_IFREG | 0600).zeros(12).name("n0"))),
            EEXIST);
}

TEST(FuseNamesTest, SocketsAreMadeAsideAndMovedInWithoutReplacing) {
  FuseShare share;
  auto made = share.call(MKNOD, 1, FuseBody().u32(S_IFSOCK | 0600).zeros(12).name("sock"));
  ASSERT_TRUE(made);
  EXPECT_TRUE(S_ISSOCK(lstatOf(share.path("sock")).st_mode));
  EXPECT_EQ(lstatOf(share.path("sock")).st_mode & 0777, 0600u);
  auto folder = share.fs().socketDir();
  ASSERT_TRUE(folder);
  // rfind with position 0 is a prefix test; the rest of the folder's name varies.
  EXPECT_EQ(folder->rfind("/tmp/qmvzfs.", 0), 0u);
  // The folder is open to its owner alone, so other users cannot reach a socket while it waits
  // there.
  EXPECT_EQ(lstatOf(*folder).st_mode & 0777, 0700u);

  share.write("taken", "keep");
  auto clash = share.call(MKNOD, 1, FuseBody().u32(S_IFSOCK | 0600).zeros(12).name("taken"));
  EXPECT_EQ(share.error(clash), EEXIST);
  EXPECT_EQ(FuseShare::slurp(share.path("taken")), "keep");
  EXPECT_EQ(share.fs().socketDir(), folder);  // made once
  // Neither the socket moved in nor the one refused leaves anything behind.
  EXPECT_TRUE(std::filesystem::is_empty(*folder));
  std::filesystem::remove_all(*folder);
}

TEST(FuseNamesTest, RemovingNames) {
  FuseShare share;
  share.write("f", "");
  ::mkdir(share.path("d").c_str(), 0755);
  share.write("d/inner", "");
  uint64_t f = share.lookup(1, "f");
  // The order matters: RMDIR needs "f" to be there still, and UNLINK then removes it. "d/inner"
  // exists, yet a name with a slash is refused, as is "..".
  struct Case {
    uint32_t opcode;
    std::string name;
    int32_t error;
  } cases[] = {
      {UNLINK, "missing", ENOENT}, {UNLINK, "d", EISDIR}, {RMDIR, "d", ENOTEMPTY},
      {RMDIR, "f", ENOTDIR},       {UNLINK, "f", 0},      {UNLINK, "d/inner", EINVAL},
      {UNLINK, "..", EINVAL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(share.error(share.call(c.opcode, 1, FuseBody().name(c.name))), c.error) << c.name;
  }
  EXPECT_EQ(share.fs().lookups(f), 1u);  // kept until forgotten
  // A body without a name is malformed and gives EINVAL, not ENOENT.
  EXPECT_EQ(share.error(share.call(UNLINK, 1, FuseBody())), EINVAL);
}

TEST(FuseNamesTest, RenamesMoveTheNodeAndMapFlags) {
  FuseShare share;
  share.write("a", "A");
  share.write("b", "B");
  ::mkdir(share.path("d").c_str(), 0755);
  uint64_t a = share.lookup(1, "a");
  uint64_t d = share.lookup(1, "d");
  // Node 1, the root, is the source directory throughout; to is the node of the target directory.
  auto rename2 = [&](uint32_t flags, const std::string& from, uint64_t to,
                     const std::string& name) {
    return share.error(
        share.call(RENAME2, 1, FuseBody().u64(to).u32(flags).u32(0).name(from).name(name)));
  };
  EXPECT_EQ(share.error(share.call(RENAME, 1, FuseBody().u64(d).name("a").name("a2"))), 0);
  // The node id stays valid across the move; its name and path follow the file.
  EXPECT_EQ(share.fs().nodeName(a), "a2");
  auto p = share.fs().path(a);
  EXPECT_EQ(p, "d/a2");
  EXPECT_EQ(FuseShare::slurp(share.path("d/a2")), "A");
  share.write("c", "C");
  // Flag 1 forbids replacing, so both files stay as they were for the exchange that flag 2 asks
  // for next.
  EXPECT_EQ(rename2(1, "b", 1, "c"), EEXIST);
  EXPECT_EQ(rename2(2, "b", 1, "c"), 0);
  EXPECT_EQ(FuseShare::slurp(share.path("c")), "B");
  EXPECT_EQ(FuseShare::slurp(share.path("b")), "C");
  // Forbidding replacement and exchanging contradict each other, and flag 4 is not supported.
  EXPECT_EQ(rename2(3, "b", 1, "c"), EINVAL);
  EXPECT_EQ(rename2(4, "b", 1, "z"), EINVAL);
  EXPECT_EQ(rename2(0, "missing", 1, "z"), ENOENT);
  // Node 999 is unknown, so the target directory cannot be found.
  EXPECT_EQ(rename2(0, "b", 999, "z"), ENOENT);
  EXPECT_EQ(share.error(share.call(RENAME, 1, FuseBody().u64(1).name("b"))), EINVAL);
}

TEST(FuseNamesTest, LinksKeepOneNodeUnderTheNewName) {
  FuseShare share;
  share.write("f", "x");
  ::mkdir(share.path("d").c_str(), 0755);
  uint64_t f = share.lookup(1, "f");
  uint64_t d = share.lookup(1, "d");
  // The request is addressed to the directory that receives the name; the body carries the node to
  // link.
  auto e = share.call(LINK, d, FuseBody().u64(f).name("g"));
  ASSERT_TRUE(e);
  EXPECT_EQ(leAt(*e, 0, 8), f);
  EXPECT_EQ(leAt(*e, 40 + 64, 4), 2u);  // nlink
  // One lookup comes from the explicit call, the second from the LINK reply.
  EXPECT_EQ(share.fs().lookups(f), 2u);
  EXPECT_EQ(share.fs().path(f), "d/g");
  // The root is a directory and cannot be linked; an unknown node gets the same answer.
  EXPECT_EQ(share.error(share.call(LINK, d, FuseBody().u64(1).name("r"))), EPERM);
  EXPECT_EQ(share.error(share.call(LINK, d, FuseBody().u64(777).name("r"))), EPERM);
  EXPECT_EQ(share.error(share.call(LINK, d, FuseBody().u64(f).name("g"))), EEXIST);
  ::unlink(share.path("d/g").c_str());
  // The node now goes by "d/g", which was just removed. The old name "f" still exists but is not
  // tried again.
  EXPECT_EQ(share.error(share.call(LINK, 1, FuseBody().u64(f).name("h"))), ESTALE);
}

TEST(FuseNamesTest, AccessAndStatfs) {
  FuseShare share(/*readOnly=*/true);
  share.write("f", "x");
  ASSERT_EQ(mkfifo(share.path("fifo").c_str(), 0600), 0);
  uint64_t f = share.lookup(1, "f");
  // Even on a read-only share, asking for write access succeeds; changes are refused when they are
  // attempted. Bits outside the access mask do no harm either.
  EXPECT_EQ(share.error(share.call(ACCESS, f, FuseBody().u32(W_OK))), 0);
  EXPECT_EQ(share.error(share.call(ACCESS, f, FuseBody().u32(R_OK | 0xF0))), 0);

  auto s = share.call(STATFS, f);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 80u);
  struct statfs host {};
  ASSERT_EQ(statfs(share.path().c_str(), &host), 0);
  // Totals are compared with the host's own answer. The free counts at bytes 8, 16 and 32 can move
  // between the two calls and are not checked.
  EXPECT_EQ(leAt(*s, 0, 8), host.f_blocks);
  EXPECT_EQ(leAt(*s, 24, 8), host.f_files);
  EXPECT_EQ(leAt(*s, 40, 4), static_cast<uint64_t>(host.f_bsize));
  EXPECT_EQ(leAt(*s, 44, 4), 255u);
  // The fragment size repeats the block size.
  EXPECT_EQ(leAt(*s, 48, 4), leAt(*s, 40, 4));
  for (size_t i = 52; i < 80; ++i) EXPECT_EQ((*s)[i], 0) << i;

  // A FIFO nobody writes to: answered at once, not after a writer comes.
  uint64_t fifo = share.lookup(1, "fifo");
  auto answer = std::async(std::launch::async, [&] { return share.call(STATFS, fifo); });
  // get() would block until the call returns, so it is reached only once the wait reports an
  // answer.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

TEST(FuseNamesTest, AReadOnlyShareRefusesEveryChange) {
  FuseShare share(/*readOnly=*/true);
  share.write("f", "x");
  uint64_t f = share.lookup(1, "f");
  // Pairs of cases fix the order of checks: a missing name gives EINVAL before EROFS, while a
  // device node gives EROFS here and not the EPERM of a writable share. SETATTR succeeds when no
  // bit asks for a change.
  struct Case {
    uint32_t opcode;
    FuseBody body;
    int32_t error;
  } cases[] = {
      {SYMLINK, FuseBody().name("s").name("t"), EROFS},
      {SYMLINK, FuseBody().name("s"), EINVAL},
      {MKNOD, FuseBody().u32(S_IFREG).zeros(12).name("n"), EROFS},
      {MKNOD, FuseBody().u32(S_IFCHR).zeros(12).name("n"), EROFS},
      {MKDIR, FuseBody().u32(0755).u32(0).name("d"), EROFS},
      {MKDIR, FuseBody().u32(0755).u32(0), EINVAL},
      {UNLINK, FuseBody().name("f"), EROFS},
      {RMDIR, FuseBody().name("f"), EROFS},
      {RENAME, FuseBody().u64(1).name("f").name("g"), EROFS},
      {RENAME2, FuseBody().u64(1).u32(0).u32(0).name("f").name("g"), EROFS},
      {LINK, FuseBody().u64(f).name("g"), EROFS},
      {SETATTR, SetAttr{.valid = fMode | fFh, .mode = 0600}.body(), EROFS},
      {SETATTR, SetAttr{.valid = fSize}.body(), EROFS},
      {SETATTR, SetAttr{.valid = fFh | fLockOwner}.body(), 0},
      {SETATTR, SetAttr{.valid = 0x400 | 0x800}.body(), 0},
      {GETATTR, FuseBody().u32(0).zeros(12), 0},
      {LOOKUP, FuseBody().name("f"), 0},
  };
  for (const auto& c : cases) {
    // The attribute calls act on the file itself, the others on names in the root directory.
    uint64_t node = c.opcode == SETATTR || c.opcode == GETATTR ? f : 1;
    EXPECT_EQ(share.error(share.call(c.opcode, node, c.body)), c.error) << c.opcode;
  }
  EXPECT_EQ(FuseShare::slurp(share.path("f")), "x");
  EXPECT_EQ(lstatOf(share.path("f")).st_mode & 0777, 0644u);
  // One entry in the root means that none of the refused calls left a new name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(share.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace vz
