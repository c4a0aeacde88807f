/*
 * Checks the process-wide log by swapping in writers that collect lines in a vector. Since the
 * writer is shared by the whole process, each test keeps the one it replaced and puts it back at
 * the end, before its vector and mutex go away.
 */
#include "base/log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

std::shared_ptr<LogWriter> CollectInto(std::vector<std::string>& lines, std::mutex& mu) {
  // Both the vector and the mutex are captured by reference, so they must outlive the time this
  // writer is set.
  return std::make_shared<LogWriter>([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    return Expected<>();
  });
}

TEST(LogTest, LinesReachTheWriterSetLastAndTheOldOneIsGivenBack) {
  std::mutex mu;
  std::vector<std::string> first, second;
  auto before = SetLogWriter(CollectInto(first, mu));
  Logf("bridge <- {}#{}", "getState", 7);
  auto replaced = SetLogWriter(CollectInto(second, mu));
  Log("second");
  // before may be null, which puts the log back on standard error.
  SetLogWriter(before);

  ASSERT_EQ(first.size(), 1u);
  // Only the end is compared, because a stamp comes first.
  EXPECT_TRUE(first[0].ends_with(" bridge <- getState#7\n")) << first[0];
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].ends_with(" second\n"));
  EXPECT_NE(replaced, nullptr);
}

TEST(LogTest, LinesFromManyThreadsArriveWhole) {
  std::mutex mu;
  std::vector<std::string> lines;
  auto before = SetLogWriter(CollectInto(lines, mu));
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) Logf("thread {} line {}", t, i);
    });
  }
  // Destroying a jthread joins it, so all 4 times 100 lines are in before the writer is swapped
  // and lines is read without the lock.
  threads.clear();
  SetLogWriter(before);
  ASSERT_EQ(lines.size(), 400u);
  for (const std::string& line : lines) EXPECT_TRUE(line.find("thread ") != std::string::npos);
}

}  // namespace
}  // namespace base
