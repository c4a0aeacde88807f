/*
 * Works on real files in a temporary folder and counts the entries left there, so removal is
 * checked on disk. Each inner block ends its files' lives before the next count. A renamed file
 * must outlast its object, while one still under its scratch name must go, even after a failed
 * rename.
 */
#include "base/files/scratch_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files/files.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Iteration skips only "." and "..", so names starting with ".x-" are counted too; {} becomes the
// end iterator.
std::size_t Entries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(ScratchFileTest, PrivateAndGoneUnlessRenamed) {
  qmtest::TempDir dir;
  std::string kept;
  {
    Expected<ScratchFile> f = ScratchFile::Create(dir.Path(), ".x-", ".tmp");
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_TRUE(f->Path().starts_with(dir.Path() + "/.x-")) << f->Path();
    EXPECT_TRUE(f->Path().ends_with(".tmp")) << f->Path();
    struct stat st {};
    ASSERT_EQ(fstat(f->Fd(), &st), 0);
    // The mask drops the file type bits, which st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_TRUE(WriteAll(f->Fd(), "x"));
    Expected<ScratchFile> other = ScratchFile::Create(dir.Path(), ".x-", ".tmp");
    ASSERT_TRUE(other);
    EXPECT_NE(other->Path(), f->Path());
    ASSERT_TRUE(other->Sync());
    ASSERT_TRUE(other->Close());
    kept = dir.Join("kept");
    ASSERT_TRUE(other->RenameTo(kept));
    // These are f's scratch name and kept: the rename moved an entry and added none.
    EXPECT_EQ(Entries(dir.Path()), 2u);
  }
  // The one not renamed is gone; the renamed one stays, private.
  EXPECT_EQ(Entries(dir.Path()), 1u);
  struct stat st {};
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ScratchFileTest, FailuresLeaveNothing) {
  qmtest::TempDir dir;
  Expected<ScratchFile> missing = ScratchFile::Create(dir.Join("no-such"), ".x-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Errno(), ENOENT);

  {
    Expected<ScratchFile> f = ScratchFile::Create(dir.Path(), ".x-");
    ASSERT_TRUE(f);
    // After this failure the object must still hold its path, or its destructor would have no name
    // to remove.
    Expected<> renamed = f->RenameTo(dir.Join("no-such/target"));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().Errno(), ENOENT);
  }
  EXPECT_EQ(Entries(dir.Path()), 0u);
}

}  // namespace
}  // namespace base
