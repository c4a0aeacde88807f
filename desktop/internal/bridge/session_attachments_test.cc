// The limits one prompt or turn's attachments must keep.
#include "desktop/internal/bridge/session_attachments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace qm::bridge {
namespace {

// Pins three attachment helpers: the check on file count and total size, the addition that builds
// that total, and the id generator. Both limits are inclusive: 10 files and 33554432 bytes (32 ×
// 1048576) pass, while an eleventh file or one more byte is refused with an exact sentence.
TEST(SessionAttachmentLimit, TenFilesAndThirtyTwoMiBPassOneMoreFails) {
  constexpr std::int64_t kMax = 33554432;
  struct Row {
    std::size_t files;
    std::int64_t bytes;
    const char* want;  // empty: passes
  };
  const Row rows[] = {
      {0, 0, ""},
      {10, kMax, ""},
      {11, 0, "a prompt or turn may carry at most 10 files"},
      {10, kMax + 1, "the attached files together are larger than 32 MiB"},
      // The count is told first.
      {11, kMax + 1, "a prompt or turn may carry at most 10 files"},
  };
  for (const Row& row : rows) {
    base::Expected<> got = sessionAttachmentLimit(row.files, row.bytes);
    if (std::string_view(row.want).empty()) {
      EXPECT_TRUE(got.has_value()) << row.files << " " << row.bytes;
    } else {
      ASSERT_FALSE(got.has_value()) << row.files << " " << row.bytes;
      EXPECT_EQ(got.error().Text(), row.want);
    }
  }
}

TEST(SessionAttachmentLimit, SizesFromThePageNeverWrapBelowTheLimit) {
  constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max();
  // The sum stops at the int64 maximum. Plain signed addition would overflow, and a total that
  // wrapped negative would pass as under the limit.
  EXPECT_EQ(sessionAttachmentBytesAdd(kBig, kBig), kBig);
  EXPECT_FALSE(sessionAttachmentLimit(2, sessionAttachmentBytesAdd(kBig, 1)).has_value());
  EXPECT_EQ(sessionAttachmentBytesAdd(3, 4), 7);
}

TEST(SessionAttachmentID, ThirtyTwoHexDigitsFreshEachTime) {
  base::Expected<std::string> a = sessionAttachmentID();
  base::Expected<std::string> b = sessionAttachmentID();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_THAT(*a, ::testing::MatchesRegex("[0-9a-f]{32}"));
  // A constant id would still match the pattern, so two draws are compared.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace qm::bridge
