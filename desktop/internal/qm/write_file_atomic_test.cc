/*
 * Runs the atomic writer against a real temporary folder. One test writes to a new path and to an
 * existing one, then looks at content, mode and leftovers; the other makes the parent folder
 * impossible to create and looks at the errno.
 */
#include "desktop/internal/qm/write_file_atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "desktop/internal/qm/prefs_test_util.h"
#include "testing/temp_dir.h"

namespace qm {
namespace {

using testutil::Get;
using testutil::Mode;
using testutil::Names;

TEST(WriteFileAtomicTest, PrivateFileInPlaceAndNothingLeftBeside) {
  qmtest::TempDir dir;
  const std::string existing = dir.Join("existing.json");
  // Longer than "{}", so a write that failed to replace the whole file would leave a tail.
  testutil::Put(existing, "old content, longer than the new");
  ASSERT_EQ(chmod(existing.c_str(), 0644), 0);

  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"new file in missing folders", dir.Join("a/b/new.json")},
      {"replaces a readable file", existing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Expected<> ok = WriteFileAtomic(c.path, "{}");
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_EQ(Get(c.path), "{}");
    EXPECT_EQ(Mode(c.path), 0600u);
  }
  // Exact listings: a temporary file left beside the target would show as an extra name.
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"a", "existing.json"}));
  EXPECT_EQ(Names(dir.Join("a/b")), std::set<std::string>{"new.json"});
}

TEST(WriteFileAtomicTest, FailsWhenTheFolderCannotBeMade) {
  qmtest::TempDir dir;
  // A regular file stands where a folder is needed, hence ENOTDIR.
  testutil::Put(dir.Join("file"), "x");
  base::Expected<> ok = WriteFileAtomic(dir.Join("file/prefs.json"), "{}");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Errno(), ENOTDIR) << ok.error().Text();
}

}  // namespace
}  // namespace qm
