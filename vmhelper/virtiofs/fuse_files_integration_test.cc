// The operations on open files and folders, on read-write and read-only
// temporary shares: handles, WRITE's exact size, and listings record by
// record.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <set>

#include "vmhelper/virtiofs/virtio_fs_test_util.h"

namespace vz {
namespace {

using qmtest::FuseBody;
using qmtest::leAt;

constexpr uint32_t LOOKUP = 1, OPEN = 14, WRITE = 16, RELEASE = 18, FSYNC = 20, FLUSH = 25,
                   OPENDIR = 27, READDIR = 28, RELEASEDIR = 29, CREATE = 35, READDIRPLUS = 44;

FuseBody openBody(uint32_t flags) { return FuseBody().u32(flags).u32(0); }
// The body carries umask 077. A server that applied it to mode 0754 would leave 0700, which the
// mode check in the CREATE test would catch.
FuseBody createBody(const std::string& name, uint32_t flags, uint32_t mode = 0640) {
  return FuseBody().u32(flags).u32(mode).u32(077).u32(0).name(name);
}
// size is sent as given and not taken from data, so a test can claim more or fewer bytes than it
// sends. The 20 zeros stand where the server skips 20 bytes before the data.
FuseBody writeBody(uint64_t fh, uint64_t offset, uint32_t size, const std::string& data) {
  return FuseBody().u64(fh).u64(offset).u32(size).zeros(20).raw({data.begin(), data.end()});
}
FuseBody pageBody(uint64_t fh, uint64_t offset, uint32_t size) {
  return FuseBody().u64(fh).u64(offset).u32(size).zeros(20);
}

// One directory record of a READDIR reply, or of a READDIRPLUS reply after
// its entry.
struct Record {
  uint64_t nodeid = 0;  // READDIRPLUS only
  uint64_t ino = 0, off = 0;
  uint32_t type = 0;
  std::string name;
};
// Expects whole records and stops at the end of the reply; an empty reply gives an empty list.
// With plus, 128 bytes of entry come before each record, and only the node id at their start is
// kept.
std::vector<Record> records(const std::vector<uint8_t>& reply, bool plus) {
  std::vector<Record> out;
  size_t at = 0;
  while (at < reply.size()) {
    Record r;
    if (plus) {
      r.nodeid = leAt(reply, at, 8);
      at += 128;
    }
    r.ino = leAt(reply, at, 8);
    r.off = leAt(reply, at + 8, 8);
    auto namelen = static_cast<size_t>(leAt(reply, at + 16, 4));
    r.type = static_cast<uint32_t>(leAt(reply, at + 20, 4));
    r.name.assign(reply.begin() + static_cast<long>(at + 24),
                  reply.begin() + static_cast<long>(at + 24 + namelen));
    // Records are padded to a multiple of 8. The name "bb" takes (24 + 2 + 7) / 8 * 8 = 32 bytes,
    // so the next record starts 32 further on.
    at += (24 + namelen + 7) / 8 * 8;
    out.push_back(r);
  }
  return out;
}

TEST(FuseFilesTest, OpenOnReadOnlyAndReadWriteShares) {
  // A read-only share refuses an open for its access mode or for O_TRUNC, even with O_RDONLY.
  // O_APPEND alone changes nothing and passes.
  struct Case {
    bool readOnly;
    uint32_t flags;
    int32_t error;
  } cases[] = {
      {true, O_WRONLY, EROFS}, {true, O_RDWR, EROFS},          {true, O_RDONLY | O_TRUNC, EROFS},
      {true, O_RDONLY, 0},     {true, O_RDONLY | O_APPEND, 0}, {false, O_WRONLY | O_TRUNC, 0},
      {false, O_RDWR, 0},
  };
  for (const auto& c : cases) {
    // Each case has its own share, so the handle count starts again and a file truncated by one
    // case is whole in the next.
    FuseShare share(c.readOnly);
    share.write("f", "content");
    uint64_t f = share.lookup(1, "f");
    auto r = share.call(OPEN, f, openBody(c.flags));
    EXPECT_EQ(share.error(r), c.error) << c.readOnly << " " << c.flags;
    // A refused open has no reply to look into, so the checks below run for the granted ones only.
    if (!r) continue;
    ASSERT_EQ(r->size(), 16u);
    EXPECT_EQ(leAt(*r, 0, 8), 1u);  // the first handle
    EXPECT_EQ(leAt(*r, 8, 8), 0u);
    EXPECT_EQ(FuseShare::slurp(share.path("f")), c.flags & O_TRUNC ? "" : "content");
  }
  FuseShare share;
  share.write("gone", "");
  uint64_t gone = share.lookup(1, "gone");
  ::unlink(share.path("gone").c_str());
  // The lookup was made before the unlink, so the node is still known while its path is gone. The
  // host's ENOENT reaches the guest as ESTALE, for OPENDIR too, because the open fails before the
  // file type matters.
  EXPECT_EQ(share.error(share.call(OPEN, gone, openBody(O_RDONLY))), ESTALE);
  EXPECT_EQ(share.error(share.call(OPENDIR, gone)), ESTALE);
}

TEST(FuseFilesTest, CreateAnswersEntryAndHandle) {
  FuseShare share;
  // The mode has the regular file type bits, 0100000, above the permissions, as a guest sends it.
  // Only 0754 may show up in the host's permission bits.
  auto c = share.call(CREATE, 1, createBody("new", O_RDWR | O_EXCL, 0100754));
  ASSERT_TRUE(c);
  // 128 bytes of entry, then the 16 bytes an OPEN would answer: the handle is at 128 and the open
  // flags at 136.
  ASSERT_EQ(c->size(), 144u);
  uint64_t node = leAt(*c, 0, 8);
  EXPECT_EQ(share.fs().lookups(node), 1u);
  struct stat st {};
  ASSERT_EQ(lstat(share.path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0754u);  // the guest's umask is not applied here
  // The attributes fill the end of the entry, from 40 up to 128, and must match what lstat says of
  // the host's file.
  EXPECT_EQ(std::vector<uint8_t>(c->begin() + 40, c->begin() + 128), VirtioFS::attr(st));
  uint64_t fh = leAt(*c, 128, 8);
  EXPECT_EQ(leAt(*c, 136, 8), 0u);
  auto w = share.call(WRITE, node, writeBody(fh, 0, 3, "abc"));
  ASSERT_TRUE(w);
  EXPECT_EQ(FuseShare::slurp(share.path("new")), "abc");

  EXPECT_EQ(share.error(share.call(CREATE, 1, createBody("new", O_RDWR | O_EXCL))), EEXIST);
  // Without O_EXCL, CREATE opens the file that is there. It is the same node, and as the reply
  // carries an entry again, its lookup count goes from 1 to 2.
  auto again = share.call(CREATE, 1, createBody("new", O_WRONLY | O_TRUNC));
  ASSERT_TRUE(again);
  EXPECT_EQ(leAt(*again, 0, 8), node);
  EXPECT_EQ(share.fs().lookups(node), 2u);
  EXPECT_EQ(FuseShare::slurp(share.path("new")), "");
  // The body ends after the fixed fields, so there is no name to read. The next one has a name,
  // but checkName refuses the slash.
  EXPECT_EQ(share.error(share.call(CREATE, 1, FuseBody().u32(O_RDWR).u32(0644).zeros(8))), EINVAL);
  EXPECT_EQ(share.error(share.call(CREATE, 1, createBody("a/b", O_RDWR))), EINVAL);

  FuseShare readOnly(true);
  // Refused even with O_RDONLY, since CREATE may add a name to the folder.
  EXPECT_EQ(readOnly.error(readOnly.call(CREATE, 1, createBody("x", O_RDONLY))), EROFS);
}

TEST(FuseFilesTest, WriteTakesExactlyItsSize) {
  FuseShare share;
  share.write("f", "..........");
  uint64_t f = share.lookup(1, "f");
  uint64_t fh = leAt(*share.call(OPEN, f, openBody(O_RDWR)), 0, 8);
  // 100 bytes claimed and 99 sent: refused before the host file is touched, so the dots are still
  // there for the next write.
  EXPECT_EQ(share.error(share.call(WRITE, f, writeBody(fh, 0, 100, std::string(99, 'a')))), EINVAL);
  // 101 bytes sent and 100 claimed: the X is left over and must not reach the file. From offset 2
  // the write covers the last eight dots and goes on past the old end.
  auto w = share.call(WRITE, f, writeBody(fh, 2, 100, std::string(100, 'b') + "X"));
  ASSERT_TRUE(w);
  ASSERT_EQ(w->size(), 8u);
  EXPECT_EQ(leAt(*w, 0, 4), 100u);
  EXPECT_EQ(leAt(*w, 4, 4), 0u);
  EXPECT_EQ(FuseShare::slurp(share.path("f")), ".." + std::string(100, 'b'));
  EXPECT_EQ(share.error(share.call(WRITE, f, writeBody(fh + 9, 0, 1, "z"))), EBADF);
  // 2^63 is one more than the largest signed offset the host takes.
  EXPECT_EQ(share.error(share.call(WRITE, f, writeBody(fh, uint64_t{1} << 63, 1, "z"))), EINVAL);

  FuseShare readOnly(true);
  readOnly.write("f", "x");
  uint64_t rf = readOnly.lookup(1, "f");
  uint64_t rfh = leAt(*readOnly.call(OPEN, rf, openBody(O_RDONLY)), 0, 8);
  // The size is checked before the share's mode: 5 bytes claimed with 2 sent is EINVAL, and only
  // the well-formed request after it gets EROFS.
  EXPECT_EQ(readOnly.error(readOnly.call(WRITE, rf, writeBody(rfh, 0, 5, "ab"))), EINVAL);
  EXPECT_EQ(readOnly.error(readOnly.call(WRITE, rf, writeBody(rfh, 0, 2, "ab"))), EROFS);
  EXPECT_EQ(FuseShare::slurp(readOnly.path("f")), "x");
}

TEST(FuseFilesTest, FlushFsyncAndReleaseByHandleKind) {
  FuseShare share;
  share.write("f", "x");
  uint64_t f = share.lookup(1, "f");
  uint64_t fh = leAt(*share.call(OPEN, f, openBody(O_RDONLY)), 0, 8);
  uint64_t dh = leAt(*share.call(OPENDIR, 1), 0, 8);
  // The cases share one file handle and one folder handle and must run in this order: the later
  // ones rely on the releases before them. A handle of the wrong kind answers EBADF just as an
  // unknown one does, while RELEASE answers 0 even for a handle that is unknown or already
  // released.
  struct Case {
    uint32_t opcode;
    FuseBody body;
    int32_t error;
  } cases[] = {
      {FLUSH, FuseBody().u64(fh), 0},
      {FSYNC, FuseBody().u64(fh).u32(1), 0},  // data-only asked: a full sync
      {FSYNC, FuseBody().u64(fh).u32(0), 0},
      {FLUSH, FuseBody().u64(dh), EBADF},
      {FSYNC, FuseBody().u64(dh), EBADF},
      {FLUSH, FuseBody().u64(99), EBADF},
      {READDIR, pageBody(fh, 0, 4096), EBADF},
      {READDIR, pageBody(99, 0, 4096), EBADF},
      {RELEASE, FuseBody().u64(99), 0},
      {RELEASEDIR, FuseBody().u64(dh), 0},
      {READDIR, pageBody(dh, 0, 4096), EBADF},
      {RELEASE, FuseBody().u64(fh), 0},
      {FLUSH, FuseBody().u64(fh), EBADF},
      {RELEASE, FuseBody().u64(fh), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(share.error(share.call(c.opcode, f, c.body)), c.error) << c.opcode;
  }
  // With the folder handle released, its listing no longer counts.
  EXPECT_EQ(share.fs().heldEntries(), 0);
}

TEST(FuseFilesTest, ReaddirPagesThroughTheSnapshot) {
  FuseShare share;
  share.write("a", "");
  ::mkdir(share.path("bb").c_str(), 0755);
  auto opened = share.call(OPENDIR, 1);
  ASSERT_TRUE(opened);
  uint64_t dh = leAt(*opened, 0, 8);
  EXPECT_EQ(share.fs().heldEntries(), 5);
  share.write("later", "");  // not seen through this handle

  auto all = share.call(READDIR, 1, pageBody(dh, 0, 4096));
  ASSERT_TRUE(all);
  // All four names are one or two bytes long, so each record is 24 + 1 or 24 + 2 bytes, padded to
  // 32.
  EXPECT_EQ(all->size(), 4u * 32);
  auto list = records(*all, false);
  ASSERT_EQ(list.size(), 4u);
  std::map<std::string, Record> byName;
  for (size_t i = 0; i < list.size(); ++i) {
    // off is where the next page starts, not the record's own place: the record at index 0 says 1.
    EXPECT_EQ(list[i].off, i + 1);
    byName[list[i].name] = list[i];
  }
  ASSERT_EQ(byName.size(), 4u);
  ASSERT_TRUE(byName.count(".") && byName.count("..") && byName.count("a") && byName.count("bb"));
  struct stat st {};
  ASSERT_EQ(lstat(share.path("a").c_str(), &st), 0);
  EXPECT_EQ(byName["a"].ino, st.st_ino);
  EXPECT_EQ(byName["a"].type, uint32_t{DT_REG});
  EXPECT_EQ(byName["bb"].type, uint32_t{DT_DIR});
  // The padding is zero bytes.
  for (size_t i = 0; i < 4; ++i) {
    size_t nameEnd = i * 32 + 24 + list[i].name.size();
    for (size_t j = nameEnd; j < (i + 1) * 32; ++j) EXPECT_EQ((*all)[j], 0);
  }

  // 64 bytes hold two records of 32. The last one has off 2, and asking from 2 gives the entries
  // at indexes 2 and 3, with none repeated or lost.
  auto first = share.call(READDIR, 1, pageBody(dh, 0, 64));
  ASSERT_TRUE(first);
  auto page = records(*first, false);
  ASSERT_EQ(page.size(), 2u);
  auto rest = share.call(READDIR, 1, pageBody(dh, page.back().off, 64));
  ASSERT_TRUE(rest);
  auto second = records(*rest, false);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].name, list[2].name);
  EXPECT_EQ(second[1].name, list[3].name);
  // Three ways to an empty reply without an error: an offset just past the last entry, one beyond
  // the signed range, and a page one byte too small for the first record.
  EXPECT_TRUE(share.call(READDIR, 1, pageBody(dh, 4, 4096))->empty());
  EXPECT_TRUE(share.call(READDIR, 1, pageBody(dh, uint64_t{1} << 63, 4096))->empty());
  EXPECT_TRUE(share.call(READDIR, 1, pageBody(dh, 0, 31))->empty());
  EXPECT_TRUE(share.call(RELEASEDIR, 1, FuseBody().u64(dh)));
  EXPECT_EQ(share.fs().heldEntries(), 0);
}

TEST(FuseFilesTest, ReaddirplusCountsLookupsAndGivesBackWhatDoesNotFit) {
  FuseShare share;
  share.write("a", "");
  share.write("bb", "");
  uint64_t dh = leAt(*share.call(OPENDIR, 1), 0, 8);
  auto all = share.call(READDIRPLUS, 1, pageBody(dh, 0, 4096));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u * (128 + 32));
  std::map<std::string, uint64_t> nodes;
  size_t at = 0;
  for (const auto& r : records(*all, true)) {
    nodes[r.name] = r.nodeid;
    if (r.name == "." || r.name == "..") {
      // The two dot names get an entry of 128 zero bytes. Their node id is 0, so the guest holds
      // no lookup on them.
      EXPECT_TRUE(std::all_of(all->begin() + static_cast<long>(at),
                              all->begin() + static_cast<long>(at + 128),
                              [](uint8_t b) { return b == 0; }));
    } else {
      struct stat st {};
      ASSERT_EQ(lstat(share.path(r.name).c_str(), &st), 0);
      EXPECT_EQ(std::vector<uint8_t>(all->begin() + static_cast<long>(at + 40),
                                     all->begin() + static_cast<long>(at + 128)),
                VirtioFS::attr(st));
    }
    // Each record here is 128 + 32 bytes, so at stays on the entry of the record being checked.
    at += 160;
  }
  EXPECT_EQ(share.fs().lookups(nodes["a"]), 1u);
  EXPECT_EQ(share.fs().lookups(nodes["bb"]), 1u);

  // Room for one record with its entry, from every offset: each page keeps
  // one record, and a lookup taken for a record that did not fit is given
  // back at once. Some name follows another entry whatever the host's order.
  for (uint64_t offset = 0; offset < 4; ++offset) {
    auto one = share.call(READDIRPLUS, 1, pageBody(dh, offset, 160));
    ASSERT_TRUE(one);
    ASSERT_EQ(records(*one, true).size(), 1u);
  }
  // Each name had 1 lookup from the full listing. The four pages keep every record once, which
  // adds 1 for each name: 2 + 2 = 4. A lookup not given back would make it more.
  EXPECT_EQ(*share.fs().lookups(nodes["a"]) + *share.fs().lookups(nodes["bb"]), 4u);
  // One byte short of a record: the reply is empty and the counts stay as they were.
  EXPECT_TRUE(share.call(READDIRPLUS, 1, pageBody(dh, 0, 159))->empty());
  EXPECT_EQ(*share.fs().lookups(nodes["a"]) + *share.fs().lookups(nodes["bb"]), 4u);

  // A name gone since OPENDIR is left out without an error.
  ::unlink(share.path("a").c_str());
  // The handle's listing still holds "a", but its lookup now fails, so the record is skipped and
  // the names after it still come.
  auto after = share.call(READDIRPLUS, 1, pageBody(dh, 0, 4096));
  ASSERT_TRUE(after);
  std::set<std::string> names;
  for (const auto& r : records(*after, true)) names.insert(r.name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "bb"}));
}

TEST(FuseFilesTest, NamesThatAreNotUTF8AreListedRepaired) {
  FuseShare share;
  std::string bad = "x\xff\xfey";
  share.write(bad, "");
  uint64_t dh = leAt(*share.call(OPENDIR, 1), 0, 8);
  auto list = records(*share.call(READDIR, 1, pageBody(dh, 0, 4096)), false);
  // Each of the two bad bytes is replaced on its own by U+FFFD, the bytes EF BF BD.
  std::string shown = "x\xEF\xBF\xBD\xEF\xBF\xBDy";
  EXPECT_TRUE(
      std::any_of(list.begin(), list.end(), [&](const Record& r) { return r.name == shown; }));
  // The repaired name exists only in the listing. The host's file keeps its own bytes, so a lookup
  // by the shown name finds nothing.
  EXPECT_EQ(share.error(share.call(LOOKUP, 1, FuseBody().name(shown))), ENOENT);
}

}  // namespace
}  // namespace vz
