// The application log: one line per message, each stamped with the local date
// and time to the microsecond, as in
//
//   2009/01/23 01:23:23.123123 forward 8080 ready
//
// Lines go to a sink: an append-mode file, a file descriptor, or any function.
//
//   base::Expected<std::unique_ptr<base::LogWriter>> log =
//       base::LogWriter::OpenFile(home + "/desktop.log");
//   if (log) (*log)->Print("started");
//
//   // In tests: a fixed clock and a string sink.
//   std::string got;
//   base::LogWriter w([&](std::string_view line) { got += line; return base::Expected<>(); },
//                     clock.NowFunc());
//
// Thread-safety: Print may be called from any thread. Each line reaches the
// sink whole, in one call, and lines reach it in the order of their stamps;
// the sink is never called from two threads at once.
#ifndef BASE_FILES_LOG_WRITER_H_
#define BASE_FILES_LOG_WRITER_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Receives one complete line, ending in "\n".
using LogSink = std::function<Expected<>(std::string_view line)>;

// A sink writing to fd, which the caller keeps open for the sink's lifetime.
LogSink FdSink(int fd);

// A sink appending to the file at path, created with mode when missing (and
// its missing folders with 0755, or 0700 for a private mode such as 0600).
// The file stays open until the last copy of the sink
// is gone. Each line is a single write to an O_APPEND file, so lines from
// several processes sharing the file do not interleave.
Expected<LogSink> AppendFileSink(const std::string& path, mode_t mode = 0644);

// The stamp of a line: t in local time as "2009/01/23 01:23:23.123123".
std::string FormatLogTime(std::chrono::system_clock::time_point t);

class LogWriter {
 public:
  // The clock read for each line.
  using NowFunc = std::function<std::chrono::system_clock::time_point()>;

  // now defaults to the system clock.
  explicit LogWriter(LogSink sink, NowFunc now = {});
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // A writer appending to the file at path (see AppendFileSink).
  static Expected<std::unique_ptr<LogWriter>> OpenFile(const std::string& path, NowFunc now = {},
                                                       mode_t mode = 0644);

  // Writes message as one stamped line, adding "\n" when it does not end in
  // one. A message with inner newlines is written as is, under one stamp.
  Expected<> Print(std::string_view message);

 private:
  std::mutex mu_;  // serialises the clock read and the sink call
  const LogSink sink_;
  const NowFunc now_;
};

}  // namespace base

#endif  // BASE_FILES_LOG_WRITER_H_
