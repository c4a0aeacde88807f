/*
 * Checks what LoadSettings makes of the settings file in a home directory, with a fresh temporary
 * home for each case. A missing file gives default Settings, while text that is not JSON or has a
 * value of the wrong type is a failure.
 */
#include "internal/telemetry/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "testing/temp_dir.h"

namespace qm::telemetry {
namespace {

TEST(LoadSettingsTest, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nothing: no file
    base::Expected<Settings> want;
  };
  const Case cases[] = {
      {"missing", std::nullopt, Settings{}},
      {"on only", R"({"on":true})", Settings{.On = true, .Answered = false}},
      {"answered off", R"({"on":false,"answered":true,"since":"x"})",
       Settings{.On = false, .Answered = true}},
      {"not JSON", "on", base::Fail("")},
      {"wrong type", R"({"on":"yes"})", base::Fail("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qmtest::TempDir home;
    if (c.file) {
      ASSERT_TRUE(base::WriteFileAtomic(SettingsPath(home.Path()), *c.file));
    }
    base::Expected<Settings> got = LoadSettings(home.Path());
    // For the failing rows only the fact of failure is compared, so the empty text in their
    // base::Fail plays no part.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

TEST(LoadSettingsTest, UnreadableFileIsAnError) {
  const qmtest::TempDir home;
  // A directory at the settings path makes the read fail for a reason other than absence, which
  // must not pass for the missing-file default.
  ASSERT_TRUE(base::MakeDirs(SettingsPath(home.Path()), 0700));
  base::Expected<Settings> got = LoadSettings(home.Path());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().Text(), ::testing::HasSubstr("telemetry.json"));
}

}  // namespace
}  // namespace qm::telemetry
