/*
 * Checks the stamp format, the line endings and the sinks of the log writer. Most of the clocks
 * are fixed or advanced by hand, so whole lines can be compared; where the expected text includes
 * the hour, ScopedZone also pins the time zone. The sinks range from lambdas that collect or
 * refuse lines to real files in a temporary folder. The last test lets eight threads share one
 * writer and reads the order of clock reads and writes back from the file.
 */
#include "base/files/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files/files.h"
#include "base/unique_fd.h"
#include "testing/fake_clock.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::system_clock;

// 2009/01/23 01:23:23.123123 UTC, plus the nanoseconds that must be dropped.
system_clock::time_point Moment() {
  using namespace std::chrono;
  return sys_days(year(2009) / January / 23) + hours(1) + minutes(23) + seconds(23) +
         microseconds(123123) + nanoseconds(999);
}

// Pins the local time zone for a test; the zone is read once by localtime_r
// unless tzset is called again.
class ScopedZone {
 public:
  // The initialiser sets TZ before the body runs, so tzset sees the new value.
  explicit ScopedZone(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  ~ScopedZone() {
    // The optional lets the ScopedEnv be destroyed before tzset is called. A plain member would be
    // destroyed only after this body, too late for tzset to see the change.
    env_.reset();
    tzset();
  }

 private:
  std::optional<qmtest::ScopedEnv> env_;
};

TEST(LogTimeTest, FormatsLocalTimeToTheMicrosecond) {
  struct Case {
    const char* zone;
    system_clock::time_point t;
    std::string want;
  };
  // POSIX zone strings give the offset to add to local time to reach UTC, so a minus sign means
  // east. "XST-5:30" turns 01:23:23 into 06:53:23, and "YST8" turns it into 17:23:23 on the day
  // before.
  const std::vector<Case> cases = {
      {"UTC0", Moment(), "2009/01/23 01:23:23.123123"},
      // Local, not UTC: five and a half hours east crosses into the next hour.
      {"XST-5:30", Moment(), "2009/01/23 06:53:23.123123"},
      // West of UTC the date goes back a day.
      {"YST8", Moment(), "2009/01/22 17:23:23.123123"},
      {"UTC0", sys_days(std::chrono::year(2024) / 12 / 31) + hours(23) + minutes(59) + seconds(59),
       "2024/12/31 23:59:59.000000"},
      // Before 1970 the fraction still counts forward from the whole second.
      {"UTC0", system_clock::time_point(-microseconds(1)), "1969/12/31 23:59:59.999999"},
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(FormatLogTime(c.t), c.want) << c.zone;
  }
}

TEST(LogWriterTest, StampsEachMessageAndEndsTheLine) {
  ScopedZone zone("UTC0");
  qmtest::FakeClock clock(Moment());
  std::vector<std::string> lines;
  LogWriter log(
      [&](std::string_view line) {
        lines.emplace_back(line);
        return Expected<>();
      },
      clock.NowFunc());

  ASSERT_TRUE(log.Print("message"));
  clock.Advance(seconds(1));
  ASSERT_TRUE(log.Print("has newline\n"));
  ASSERT_TRUE(log.Print(""));
  ASSERT_TRUE(log.Print("two\nlines"));

  // The clock moves once, by a second, after the first message, so the other three share a stamp.
  // An empty message still yields the stamp, the space and a newline, and an inner newline starts
  // no second stamp.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2009/01/23 01:23:23.123123 message\n",
                       "2009/01/23 01:23:24.123123 has newline\n",
                       "2009/01/23 01:23:24.123123 \n",
                       "2009/01/23 01:23:24.123123 two\nlines\n",
                   }));
}

TEST(LogWriterTest, PassesSinkErrorsBack) {
  const Error broken("sink broken");
  LogWriter log([&](std::string_view) -> Expected<> { return Fail(broken); });
  Expected<> ok = log.Print("x");
  ASSERT_FALSE(ok);
  EXPECT_TRUE(Is(ok.error(), broken));
}

TEST(LogWriterTest, FileSinkAppendsAndCreatesTheFolder) {
  ScopedZone zone("UTC0");
  qmtest::TempDir dir;
  qmtest::FakeClock clock(Moment());
  std::string path = dir.Join("logs/desktop.log");
  {
    Expected<std::unique_ptr<LogWriter>> log = LogWriter::OpenFile(path, clock.NowFunc());
    ASSERT_TRUE(log) << log.error().Text();
    ASSERT_TRUE((*log)->Print("first run"));
  }
  {
    // The second run opens the same path: the file is opened for append without truncation, so the
    // first line must survive.
    Expected<std::unique_ptr<LogWriter>> log = LogWriter::OpenFile(path, clock.NowFunc());
    ASSERT_TRUE(log) << log.error().Text();
    ASSERT_TRUE((*log)->Print("second run"));
  }
  EXPECT_EQ(ReadFile(path).value_or("error"),
            "2009/01/23 01:23:23.123123 first run\n"
            "2009/01/23 01:23:23.123123 second run\n");

  // The parent of this path is the log file itself, so making the folders fails with ENOTDIR
  // before any open. The error text still holds the full path, because the sink's "open log"
  // sentence wraps the folder error.
  std::string blocked = dir.Join("logs/desktop.log/inner.log");
  Expected<std::unique_ptr<LogWriter>> bad = LogWriter::OpenFile(blocked);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Errno(), ENOTDIR);
  EXPECT_NE(bad.error().Text().find(blocked), std::string::npos) << bad.error().Text();
}

TEST(LogWriterTest, FdSinkWritesToTheDescriptor) {
  qmtest::TempDir dir;
  UniqueFd fd(open(dir.Join("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  // No zone is pinned here, so the hour in the stamp may vary; the check below looks only at the
  // end of the line.
  LogWriter log(FdSink(fd.get()), [] { return Moment(); });
  ASSERT_TRUE(log.Print("to fd"));
  std::string got = ReadFile(dir.Join("out")).value_or("error");
  EXPECT_TRUE(got.ends_with(" to fd\n")) << got;
}

TEST(LogWriterTest, ConcurrentPrintsKeepLinesWholeAndInClockOrder) {
  qmtest::TempDir dir;
  // Every read of the clock moves it, so stamps are distinct and their order
  // in the file shows whether the clock read and the write happen together.
  qmtest::FakeClock clock(Moment());
  // Advancing and reading are two calls, so another thread could slip in between them. Print calls
  // this while holding its mutex, which keeps each pair together.
  auto ticking = [&clock] {
    clock.Advance(microseconds(1));
    return clock.Now();
  };
  std::string path = dir.Join("desktop.log");
  Expected<std::unique_ptr<LogWriter>> log = LogWriter::OpenFile(path, ticking);
  ASSERT_TRUE(log) << log.error().Text();

  const std::string body(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) (*log)->Print("thread " + std::to_string(t) + " " + body);
    });
  }
  // The threads must finish before the file is read, or the count could fall short.
  for (std::thread& th : threads) th.join();

  std::istringstream in(ReadFile(path).value_or(""));
  std::string line, previous_stamp;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // The stamp takes 26 characters (10 for the date, 1 space, 8 for the time, 1 point, 6 digits),
    // and the space after it makes 27.
    ASSERT_GE(line.size(), 27u) << line;
    std::string stamp = line.substr(0, 26);
    // Fields are zero-padded and run from year to microsecond, so comparing strings compares
    // times. The first stamp is compared with an empty string, which sorts before it.
    EXPECT_GT(stamp, previous_stamp);
    // A line broken up by another thread's write would lose its unbroken tail of 300 characters.
    EXPECT_TRUE(line.ends_with(" " + body)) << line;
    previous_stamp = stamp;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace base
