/*
 * Keeps one process-wide log descriptor behind a mutex and ends the process on fatal errors. Lines
 * are formatted before the lock is taken, so it is held just for the write. die logs, runs the
 * hook and writes to standard error, in that order, before it exits.
 */
#include "vmhelper/common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/files/files.h"
#include "base/gotext/rfc3339.h"

namespace vz {
namespace {

std::mutex logLock;
int logHandle = -1;  // written under logLock
// Set once before other threads start, then only read.
std::function<void(const std::string&)> fatalHook;

}  // namespace

std::string formatLogLine(std::chrono::system_clock::time_point t, std::string_view message) {
  std::string line = base::FormatRFC3339(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

bool openLog(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::lock_guard lock(logLock);
  // Reopening swaps the descriptor under the lock, so no log call can be writing to the one closed
  // here.
  if (logHandle >= 0) close(logHandle);
  logHandle = fd;
  return true;
}

void log(std::string_view message) {
  std::string line = formatLogLine(std::chrono::system_clock::now(), message);
  std::lock_guard lock(logLock);
  if (logHandle < 0) return;
  (void)base::WriteAll(logHandle, line);
}

void setFatalHook(std::function<void(const std::string& message)> hook) {
  fatalHook = std::move(hook);
}

void die(std::string_view message) {
  std::string text(message);
  // log has released logLock when it returns, so the hook may log as well.
  log("fatal: " + text);
  if (fatalHook) fatalHook(text);
  text += '\n';
  (void)base::WriteAll(STDERR_FILENO, text);
  exitProcess(1);
}

void exitProcess(int status) { _exit(status); }

}  // namespace vz
