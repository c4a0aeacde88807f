/*
 * Turns messages into stamped lines and hands each to a sink, a function that writes to a
 * descriptor or an appended file. OpenFile builds the file sink, creating missing folders first,
 * and wraps it in a LogWriter. Print then reads the clock, formats the stamp and calls the sink
 * under one lock, and returns the sink's error to the caller.
 */
#include "base/files/log_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <time.h>

#include <cerrno>

#include "base/files/files.h"
#include "base/unique_fd.h"

namespace base {

LogSink FdSink(int fd) {
  return [fd](std::string_view line) { return WriteAll(fd, line); };
}

Expected<LogSink> AppendFileSink(const std::string& path, mode_t mode) {
  const std::string sentence = "open log " + path;
  // "desktop.log" has no folder part and "/desktop.log" has only the root, so neither needs a
  // folder made.
  if (std::string::size_type slash = path.find_last_of('/');
      slash != std::string::npos && slash > 0) {
    // Missing folders of a private log are made private too.
    const mode_t dir_mode = (mode & 0077) == 0 ? 0700 : 0755;
    if (Expected<> ok = MakeDirs(path.substr(0, slash), dir_mode); !ok) {
      return Fail(sentence, ok.error());
    }
  }
  // std::function requires a copyable callable, so copies of the sink share one descriptor through
  // the shared_ptr.
  auto fd = std::make_shared<UniqueFd>(
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
  if (!fd->valid()) return Fail(sentence, Error::FromErrno("open " + path, errno));
  return LogSink([fd, path](std::string_view line) -> Expected<> {
    if (Expected<> ok = WriteAll(fd->get(), line); !ok) return Fail("write " + path, ok.error());
    return {};
  });
}

std::string FormatLogTime(std::chrono::system_clock::time_point t) {
  using std::chrono::duration_cast;
  using std::chrono::floor;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  // floor, not a cast: before 1970 a cast would round the second up.
  auto whole = floor<seconds>(t);
  // Since whole is never later than t, this lies in 0..999999. One microsecond before 1970 gives
  // whole = -1 s and micros = 999999.
  auto micros = duration_cast<microseconds>(t - whole).count();
  time_t secs = std::chrono::system_clock::to_time_t(whole);
  struct tm tm {};
  localtime_r(&secs, &tm);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}.{:06d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

LogWriter::LogWriter(LogSink sink, NowFunc now)
    : sink_(std::move(sink)),
      now_(now ? std::move(now) : NowFunc(std::chrono::system_clock::now)) {}

Expected<std::unique_ptr<LogWriter>> LogWriter::OpenFile(const std::string& path,
                                                         LogWriter::NowFunc now, mode_t mode) {
  Expected<LogSink> sink = AppendFileSink(path, mode);
  if (!sink) return Fail(sink.error());
  return std::make_unique<LogWriter>(std::move(*sink), std::move(now));
}

Expected<> LogWriter::Print(std::string_view message) {
  std::lock_guard lock(mu_);
  // Reading the clock before taking the lock would let two threads write their lines in the
  // reverse order of their stamps.
  std::string line = FormatLogTime(now_());
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  // The empty check must come first: back() on an empty string is undefined.
  if (message.empty() || message.back() != '\n') line += '\n';
  return sink_(line);
}

}  // namespace base
