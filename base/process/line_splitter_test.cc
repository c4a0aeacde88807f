/*
 * Feeds a splitter chunk by chunk and compares the delivered lines and the overall verdict with a
 * table of cases. The table covers endings, chunk borders and lengths around the limit, and a
 * separate test checks that a stopped splitter stays stopped.
 */
#include "base/process/line_splitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

using ::testing::ElementsAreArray;

struct SplitCase {
  std::string name;
  std::vector<std::string> chunks;
  std::size_t max_line;
  std::vector<std::string> lines;
  bool ok;  // no over-long line
};

class LineSplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitterTest, SplitsAsFed) {
  const SplitCase& c = GetParam();
  // A starting room of 4 is less than some of the lines need, so it must not act as a limit.
  LineSplitter splitter(c.max_line, 4);
  std::vector<std::string> got;
  LineFunc collect = [&](std::string_view line) { got.emplace_back(line); };
  bool ok = true;
  // Feed stands to the left of && so that it still runs after a failure; chunks after a long line
  // must deliver nothing.
  for (const auto& chunk : c.chunks) ok = splitter.Feed(chunk, collect) && ok;
  ok = splitter.Finish(collect) && ok;
  EXPECT_THAT(got, ElementsAreArray(c.lines));
  EXPECT_EQ(ok, c.ok);
  // Stopping and reporting failure have to go together, also when only Finish finds the long line.
  EXPECT_EQ(splitter.Stopped(), !c.ok);
}

// With a limit of 3, the long lines are caught at three different points. "abcde" exceeds even the
// spare byte and fails before its ending arrives. "ab" and "cd" make 4 bytes, which are held
// because the last could have been a "\r", and fail at the "\n". An unfinished "abcd" fails only
// in Finish.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitterTest,
    ::testing::Values(
        SplitCase{"Plain", {"a\nb\n"}, 10, {"a", "b"}, true},
        SplitCase{"CrLf", {"a\r\nb\r\n"}, 10, {"a", "b"}, true},
        SplitCase{"CrLfAcrossChunks", {"a\r", "\nb"}, 10, {"a", "b"}, true},
        SplitCase{"OnlyOneCrDropped", {"a\r\r\n"}, 10, {"a\r"}, true},
        SplitCase{"CrInsideKept", {"a\rb\n"}, 10, {"a\rb"}, true},
        SplitCase{"LastLineWithoutEnding", {"a\nlast"}, 10, {"a", "last"}, true},
        SplitCase{"LastLineCrDropped", {"a\nlast\r"}, 10, {"a", "last"}, true},
        SplitCase{"EmptyLinesKept", {"\n\r\n\n"}, 10, {"", "", ""}, true},
        SplitCase{"NothingAtAll", {}, 10, {}, true},
        SplitCase{"LineAcrossManyChunks", {"ab", "c", "d\ne", "f\n"}, 10, {"abcd", "ef"}, true},
        SplitCase{"ExactlyTheLimit", {"abc\n"}, 3, {"abc"}, true},
        SplitCase{"LimitNotCountingCr", {"ab", "c\r", "\n"}, 3, {"abc"}, true},
        SplitCase{"LongLineStopsAfterEarlierLines", {"ok\nabcd\nlater\n"}, 3, {"ok"}, false},
        SplitCase{"LongPartialLineStopsBeforeItsEnd", {"ok\nabcde", "\nlater\n"}, 3, {"ok"}, false},
        SplitCase{"LongLineAcrossChunks", {"ab", "cd", "\n"}, 3, {}, false},
        SplitCase{"LongLastLine", {"ok\nabcd"}, 3, {"ok"}, false}),
    [](const auto& info) { return info.param.name; });

TEST(LineSplitterTest, StaysStoppedAfterALongLine) {
  LineSplitter splitter(3);
  int calls = 0;
  LineFunc count = [&](std::string_view) { ++calls; };
  EXPECT_FALSE(splitter.Feed("toolong\n", count));
  // These lines would fit the limit, so only the remembered stop can refuse them.
  EXPECT_FALSE(splitter.Feed("a\nb\n", count));
  EXPECT_FALSE(splitter.Finish(count));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace base
