/*
 * Compares TailLog, which reads backwards in blocks, with a simple reader that splits the whole
 * text into lines. Fixed cases hold both to the same expected text, and random files then compare
 * the two across block borders. The remaining tests cover paths that cannot be read as a log and
 * the names of the two log files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "desktop/internal/qm/logs.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"

namespace qm {
namespace {

// The whole-file reading of the tail, kept as the yardstick.
std::string naiveTail(std::string text, int n) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Holds at least one entry after the loop: empty text gives a single empty line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // For the last line end is npos, which substr takes as "up to the end of the text".
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Has to precede the cast below, where a negative n would turn into a huge count.
  if (n <= 0) return {};
  // With 10 lines and n = 2 this starts at index 8, the ninth line.
  const std::size_t from = lines.size() > static_cast<std::size_t>(n) ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

class TailLogTest : public ::testing::Test {
 protected:
  // Every call replaces the same file. Binary mode keeps "\r\n" as written, and the unnamed stream
  // closes at the end of its statement, so the text is on disk before the path is returned.
  std::string Write(const std::string& text) {
    const std::string path = dir_.Join("daemon.log");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  qmtest::TempDir dir_{"taillog-"};
};

TEST_F(TailLogTest, Cases) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  struct Case {
    std::string name;
    std::string text;
    int n;
    std::string want;
  };
  // Line breaks at the end are stripped before lines are counted, so "a\nb\nc\n\n\n" with n = 2
  // gives "b\nc", while a blank line inside the text uses up one of the n.
  const Case cases[] = {
      {"fewer lines than asked", ten, 400, ten.substr(0, ten.size() - 1)},
      {"trailing breaks are not lines", "a\nb\nc\n\n\n", 2, "b\nc"},
      {"CRLF at the end", "a\r\nb\r\n", 1, "b"},
      {"inner blank lines count", "a\n\nb\n", 2, "\nb"},
      {"no final break", "a\nb", 1, "b"},
      {"empty file", "", 400, ""},
      {"only breaks", "\n\n\r\n", 3, ""},
      {"none asked", ten, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TailLog(Write(c.text), c.n), c.want) << c.name;
    EXPECT_EQ(naiveTail(c.text, c.n), c.want) << c.name;
  }
}

TEST_F(TailLogTest, SameAsReadingTheWholeFileAcrossBlocks) {
  // The fixed seed repeats the same files on each run with the same library, so a failing round
  // can be replayed.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::string text;
    const int lines = std::uniform_int_distribution<>(0, 300)(rng);
    for (int i = 0; i < lines; ++i) {
      // Some lines far longer than a read block.
      const int len = std::uniform_int_distribution<>(0, 9)(rng) == 0
                          ? std::uniform_int_distribution<>(0, 200000)(rng)
                          : std::uniform_int_distribution<>(0, 120)(rng);
      // The letter changes from line to line, so a cut that is off by a line shows in the text.
      text += std::string(len, static_cast<char>('a' + i % 26));
      text += std::uniform_int_distribution<>(0, 20)(rng) == 0 ? "\r\n" : "\n";
    }
    text += std::string(std::uniform_int_distribution<>(0, 3)(rng), '\n');
    // May exceed the number of lines in the file, which covers the case where the whole file is
    // kept.
    const int n = std::uniform_int_distribution<>(1, 500)(rng);
    EXPECT_EQ(TailLog(Write(text), n), naiveTail(text, n)) << "round " << round;
  }
}

TEST_F(TailLogTest, Unreadable) {
  const std::string missing = dir_.Join("nope.log");
  EXPECT_EQ(TailLog(missing, 400), "(no log yet at " + missing + ")");
  // A plain read-only open of a FIFO without a writer would block here. The non-blocking open
  // returns, and the FIFO and the directory below are then turned away for not being regular
  // files.
  const std::string fifo = dir_.Join("fifo.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(TailLog(fifo, 400), "(no log yet at " + fifo + ")");
  EXPECT_EQ(TailLog(dir_.Path(), 400), "(no log yet at " + dir_.Path() + ")");
}

TEST(LogPathsTest, InTheHomeFolder) {
  qmtest::TempHome home;
  EXPECT_EQ(AppLogPath(), home.Join("desktop.log"));
  EXPECT_EQ(DaemonLogPath(), home.Join("daemon.log"));
}

}  // namespace
}  // namespace qm
