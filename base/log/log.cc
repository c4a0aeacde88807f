#include "base/log/log.h"

#include <unistd.h>

#include <atomic>

namespace base {
namespace {

// Process-wide by nature: the log is the one place every thread reports to.
std::atomic<std::shared_ptr<LogWriter>>& Current() {
  static std::atomic<std::shared_ptr<LogWriter>> current;
  return current;
}

LogWriter& StandardError() {
  static LogWriter writer(FdSink(STDERR_FILENO));
  return writer;
}

}  // namespace

void Log(std::string_view message) {
  std::shared_ptr<LogWriter> writer = Current().load();
  if (writer) {
    (void)writer->Print(message);
  } else {
    (void)StandardError().Print(message);
  }
}

std::shared_ptr<LogWriter> SetLogWriter(std::shared_ptr<LogWriter> writer) {
  return Current().exchange(std::move(writer));
}

}  // namespace base
