/*
 * Feeds the line scanner scripted reads and checks the lines, the final error and the room it
 * asked for. Pieces plays the source and records its calls, and Drain runs a scanner to its
 * failure for the tests that want all lines at once. The other tests call Next() themselves to
 * look at the step where a budget or a failure takes effect.
 */
#include "desktop/internal/qm/apiread/line_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/net/errors.h"

namespace qm::apiread {
namespace {

// A source that hands out the given pieces, each in as few reads as the
// buffer allows, then the end (or a failure).
class Pieces {
 public:
  explicit Pieces(std::vector<std::string> pieces, std::optional<base::Error> end = std::nullopt)
      : pieces_(pieces.begin(), pieces.end()), end_(std::move(end)) {}

  base::Expected<std::size_t> Read(std::span<std::byte> buf) {
    ++reads_;
    largest_buffer_ = std::max(largest_buffer_, buf.size());
    while (!pieces_.empty() && pieces_.front().empty()) pieces_.pop_front();
    // After the last piece each further read fails the same way, with the end of input unless the
    // test passed another error.
    if (pieces_.empty()) return base::Fail(end_.value_or(base::ErrEOF));
    std::string& front = pieces_.front();
    const std::size_t n = std::min(buf.size(), front.size());
    std::memcpy(buf.data(), front.data(), n);
    // What did not fit into buf stays at the front for the next read, so one long piece can take
    // several reads.
    front.erase(0, n);
    return n;
  }
  lineScanner::Source AsSource() {
    // The function holds a bare pointer to this object, so a Pieces has to outlive the scanner
    // that reads from it and stay where it is.
    return [this](std::span<std::byte> buf) { return Read(buf); };
  }
  int reads() const { return reads_; }
  std::size_t largest_buffer() const { return largest_buffer_; }

 private:
  std::deque<std::string> pieces_;
  std::optional<base::Error> end_;
  int reads_ = 0;
  std::size_t largest_buffer_ = 0;
};

// Every line until the scanner fails, and the failure.
std::pair<std::vector<std::string>, base::Error> Drain(lineScanner& s) {
  std::vector<std::string> lines;
  for (;;) {
    base::Expected<std::string_view> line = s.Next();
    if (!line) return {lines, line.error()};
    // Copied into a string, since the view may be overwritten by the next call to Next().
    lines.emplace_back(*line);
  }
}

TEST(LineScannerTest, SplitsLinesAcrossReads) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  // In the case cut across reads, "\r" and "\n" arrive separately; the "\r" still goes, because it
  // is looked for only once the whole line is held.
  const std::vector<Case> cases = {
      {"plain", {"a\nb\n"}, {"a", "b"}},
      {"carriage return before the line end is dropped", {"a\r\nb\r\n"}, {"a", "b"}},
      {"a lone carriage return inside a line stays", {"a\rb\n"}, {"a\rb"}},
      {"empty lines count", {"\n\na\n\n"}, {"", "", "a", ""}},
      {"a last line without a line end counts", {"a\nlast"}, {"a", "last"}},
      {"a last carriage return is dropped", {"last\r"}, {"last"}},
      {"lines cut across reads", {"da", "ta: x", "\r", "\nnext\n"}, {"data: x", "next"}},
      {"nothing at all", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces src(c.pieces);
    lineScanner s(src.AsSource(), 1024);
    auto [lines, end] = Drain(s);
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(base::Is(end, base::ErrEOF)) << end.Text();
  }
}

TEST(LineScannerTest, BudgetCountsTheLineEnd) {
  constexpr std::size_t kBudget = 16;
  struct Case {
    const char* name;
    std::string input;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"a line and its end that fill the budget fit", std::string(kBudget - 1, 'x') + "\n", true},
      {"one byte more does not", std::string(kBudget, 'x') + "\n", false},
      {"nor does a long line without an end", std::string(kBudget + 5, 'x'), false},
      {"with a carriage return the budget still holds both bytes",
       std::string(kBudget - 2, 'x') + "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "ok\n" leaves 13 of the 16 bytes free, so the second line fits only after its start has
    // moved to the front: 13 bytes are read, shifted down by 3, and the last 3 follow.
    Pieces src({"ok\n", c.input, "after\n"});
    lineScanner s(src.AsSource(), kBudget);
    ASSERT_EQ(s.Next().value(), "ok");
    base::Expected<std::string_view> line = s.Next();
    if (c.fits) {
      ASSERT_TRUE(line.has_value()) << line.error().Text();
      // The first "\r" or "\n" sits at the length of the bare line: 15 for the plain case, 14 with
      // the carriage return.
      EXPECT_EQ(line->size(), c.input.find_first_of("\r\n"));
      EXPECT_EQ(s.Next().value(), "after");
    } else {
      ASSERT_FALSE(line.has_value());
      EXPECT_TRUE(base::Is(line.error(), ErrTooLong));
      EXPECT_EQ(line.error().Text(), "token too long");
      // The scanner stays failed: what follows would be read out of step.
      EXPECT_TRUE(base::Is(s.Next().error(), ErrTooLong));
    }
  }
}

TEST(LineScannerTest, GrowsByDoublingUpToTheBudget) {
  // A line of 300 KiB needs the 64 KiB buffer doubled three times.
  const std::string long_line(300 * 1024, 'y');
  Pieces src({long_line + "\nshort\n"});
  lineScanner s(src.AsSource(), 8 << 20);
  EXPECT_EQ(s.Next().value(), long_line);
  EXPECT_EQ(s.Next().value(), "short");
  // The source sees only the free room, not the whole buffer: 64, 64, 128 and then 256 KiB as the
  // buffer grows to 512 KiB.
  EXPECT_LE(src.largest_buffer(), 512u * 1024);
}

TEST(LineScannerTest, ManyShortLinesNeedNoMoreThanTheFirstBuffer) {
  std::string input;
  // These lines come to 228,890 bytes, more than three times the first buffer, so the room of
  // lines already handed out has to be used again.
  for (int i = 0; i < 20000; ++i) input += "data: " + std::to_string(i) + "\n";
  Pieces src({input});
  lineScanner s(src.AsSource(), 8 << 20);
  auto [lines, end] = Drain(s);
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines.back(), "data: 19999");
  EXPECT_LE(src.largest_buffer(), lineScanner::kStartSize);
}

TEST(LineScannerTest, ASourceFailureEndsTheScannerAndStays) {
  const base::Error broken("read: connection reset by peer");
  Pieces src({"a\npartial"}, broken);
  lineScanner s(src.AsSource(), 1024);
  EXPECT_EQ(s.Next().value(), "a");
  // "partial" is held at this point but has no line end, and a failure, unlike the end of input,
  // does not turn the rest into a line.
  base::Expected<std::string_view> next = s.Next();
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(base::Is(next.error(), broken));
  // Two reads so far, one with data and one that failed. The count must not rise, as the stored
  // error is returned before the source is asked.
  const int reads = src.reads();
  EXPECT_TRUE(base::Is(s.Next().error(), broken));
  EXPECT_EQ(src.reads(), reads);
}

}  // namespace
}  // namespace qm::apiread
