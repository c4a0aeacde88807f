/*
 * Checks the choice of watched shares, the prefix test and file identity against real folders and
 * links in a temporary directory, then the batch that collects change lines. The fixture builds
 * the folder tree anew for each of its tests and keeps the resolved root beside the path as given,
 * so a test can tell the two forms apart. The isSkipped and ChangeBatch tests touch no files.
 */
#include "vmhelper/process/change_shares.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "testing/temp_dir.h"
#include "vmhelper/common/real_path.h"
#include "vmhelper/process/change_batch.h"

namespace vz {
namespace {

class ChangeSharesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself lie behind a link (as /tmp does on
    // some systems): everything below is compared with its resolved form.
    real_ = realPath(dir_.Path());
    for (const char* d : {"a", "b", "guarded/inside", "ro"}) {
      ASSERT_TRUE(base::MakeDirs(dir_.Join(d), 0755));
    }
    // Both link targets are full paths under the unresolved temporary folder, so resolving one may
    // have to pass through a second link higher up.
    ASSERT_EQ(symlink(dir_.Join("guarded").c_str(), dir_.Join("link-to-guarded").c_str()), 0);
    ASSERT_EQ(symlink(dir_.Join("b").c_str(), dir_.Join("link-to-b").c_str()), 0);
  }
  // Builds the expected path by joining text to the resolved root, so the name must itself be free
  // of links and dots.
  std::string Real(const std::string& name) const { return real_ + "/" + name; }

  qmtest::TempDir dir_{"qm-changes-"};
  std::string real_;
};

TEST_F(ChangeSharesTest, RealPathResolvesLinksAndDotsOrLeavesThePathAsGiven) {
  EXPECT_EQ(realPath(dir_.Join("link-to-b")), Real("b"));
  EXPECT_EQ(realPath(dir_.Join("a/../b/.")), Real("b"));
  // Folder "a" exists, but the path passes through "missing", which does not. Folding ".." as
  // plain text would give "a"; resolving on disk fails and the input comes back unchanged.
  EXPECT_EQ(realPath(dir_.Join("missing/../a")), dir_.Join("missing/../a"));
  EXPECT_EQ(realPath(""), "");
}

TEST_F(ChangeSharesTest, WatchesWritableSharesResolvedAndLeavesOutGuardedOnes) {
  std::vector<MountConfig> mounts = {
      {.tag = "ro", .path = dir_.Join("ro"), .guestPath = "/ro", .readOnly = true},
      {.tag = "b", .path = dir_.Join("link-to-b"), .guestPath = "/b"},
      {.tag = "in-guarded", .path = dir_.Join("guarded/inside"), .guestPath = "/g"},
      {.tag = "a", .path = dir_.Join("a/"), .guestPath = "/a"},
      {.tag = "guarded-itself", .path = dir_.Join("guarded"), .guestPath = "/g2"},
  };
  // Given through the link, with and without the closing "/", and twice.
  ChangeWatch w = changeWatch(
      mounts, {dir_.Join("link-to-guarded"), dir_.Join("link-to-guarded/"), Real("guarded")});
  // Three entries, each taken as written and resolved, make six candidates. Once closed with "/"
  // they collapse to two, kept in the order first seen.
  EXPECT_EQ(w.skips, (std::vector<std::string>{dir_.Join("link-to-guarded/"), Real("guarded/")}));
  // The share below the guarded folder and the guarded folder itself count. The read-only share
  // does not, as it is passed over before the skip test.
  EXPECT_EQ(w.unwatched, 2);
  // Mounts order puts b before a. The link is replaced by its target, and "a/" loses its closing
  // slash.
  EXPECT_EQ(w.roots, (std::vector<std::string>{Real("b"), Real("a")}));
  EXPECT_EQ(w.shares, (std::vector<ChangeShare>{{"b", Real("b/")}, {"a", Real("a/")}}));

  ChangeWatch none = changeWatch({}, {});
  EXPECT_TRUE(none.shares.empty() && none.roots.empty() && none.skips.empty());
  EXPECT_EQ(none.unwatched, 0);
}

TEST(IsSkippedTest, MatchesTheFolderItselfAndWhatIsBelowItOnly) {
  // "/Users/me/Desktops/a" shares all the letters of the first prefix and differs just at the
  // slash, while "/Users/me/Desk" is too short to be compared at all.
  const std::vector<std::string> skips = {"/Users/me/Desktop/", "/x/"};
  struct Case {
    std::string path;
    bool skipped;
  } cases[] = {
      {"/Users/me/Desktop", true},
      {"/Users/me/Desktop/a/b", true},
      {"/Users/me/Desktops/a", false},
      {"/Users/me", false},
      {"/Users/me/Desk", false},
      {"/x", true},
      {"/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSkipped(c.path, skips), c.skipped) << c.path;
  EXPECT_FALSE(isSkipped("/x/y", {}));
  EXPECT_TRUE(isSkipped("/abc", {"/abc"})) << "a prefix is a prefix, whatever its end";
  // "/ab" is one character shorter than the prefix, as a folder without its slash would be, but
  // the missing character is "c" and not "/", so it does not match.
  EXPECT_FALSE(isSkipped("/ab", {"/abc"}));
}

TEST_F(ChangeSharesTest, AFileIsKnownByInodeSizeAndTimeWithoutFollowingALink) {
  const std::string file = dir_.Join("a/f");
  ASSERT_TRUE(base::WriteFileAtomic(file, "12345"));
  // The first entry is the access time, the second the modification time. They differ so that
  // reading the wrong one would fail the comparison below.
  timespec times[2] = {{.tv_sec = 1000, .tv_nsec = 5}, {.tv_sec = 1700000000, .tv_nsec = 123}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(changedFile(file),
            (ChangedFile{.ino = st.st_ino, .size = 5, .mtimeSec = 1700000000, .mtimeNsec = 123}));

  ASSERT_EQ(symlink(file.c_str(), dir_.Join("a/link").c_str()), 0);
  auto link = changedFile(dir_.Join("a/link"));
  ASSERT_TRUE(link);
  // The link has an inode of its own, and its size is the length of the target path it stores, not
  // the five bytes of the file.
  EXPECT_NE(link->ino, st.st_ino);
  EXPECT_EQ(link->size, static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(changedFile(dir_.Join("a/missing")), std::nullopt);
}

TEST(ChangeBatchTest, KeepsEachLineOnceInOrderAndWritesThePayload) {
  ChangeBatch batch;
  for (const char* line : {"s\tb", "s\ta", "s\tb", "t\tb"}) batch.enqueue(line);
  EXPECT_EQ(batch.lines(), (std::vector<std::string>{"s\tb", "s\ta", "t\tb"}));
  // Each line is three bytes and counts one more for its line feed: 3 x 4 = 12. The payload adds
  // an empty line at the end, which bytes() leaves out.
  EXPECT_EQ(batch.bytes(), 12u);
  ChangeBatch::Taken taken = batch.take();
  EXPECT_EQ(taken.payload, "s\tb\ns\ta\nt\tb\n\n");
  EXPECT_EQ(taken.lines, (std::unordered_set<std::string>{"s\tb", "s\ta", "t\tb"}));
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.bytes(), 0u);
  batch.enqueue("s\tb");  // a taken line may come again in the next batch
  EXPECT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch.dropped(), 0u);
}

TEST(ChangeBatchTest, RefusesTheLinePastEitherBoundAndCountsIt) {
  ChangeBatch lines;
  // The loop runs one past the bound on purpose: numbers 0 to 4095 fit and 4096 is refused.
  for (std::size_t i = 0; i <= kChangesMaxLines; ++i) lines.enqueue("s\t" + std::to_string(i));
  EXPECT_EQ(lines.size(), kChangesMaxLines);
  EXPECT_EQ(lines.lines().back(), "s\t4095");
  EXPECT_EQ(lines.dropped(), 1u);
  lines.enqueue("s\t4096");  // refused again, counted again
  // takeDropped returns the count and clears it, as the next line shows.
  EXPECT_EQ(lines.takeDropped(), 2u);
  EXPECT_EQ(lines.dropped(), 0u);

  // Two lines of half the bound, each with its line feed: the second passes
  // it by two bytes; a line that fills the rest exactly is taken.
  ChangeBatch bytes;
  const std::string half(kChangesMaxBytes / 2, 'x');
  bytes.enqueue(half);
  // The added "y" makes this a different line. An exact repeat would be ignored as a duplicate and
  // would not test the size bound.
  bytes.enqueue(half + "y");
  EXPECT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes.dropped(), 1u);
  // The length leaves out one byte for the line's own line feed, so the total lands exactly on the
  // bound and even the single "a" after it is refused.
  bytes.enqueue(std::string(kChangesMaxBytes - bytes.bytes() - 1, 'z'));
  EXPECT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes.bytes(), kChangesMaxBytes);
  bytes.enqueue("a");
  EXPECT_EQ(bytes.dropped(), 2u);
  EXPECT_EQ(bytes.take().payload.size(), kChangesMaxBytes + 1);
}

}  // namespace
}  // namespace vz
