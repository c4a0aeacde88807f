#include "vmhelper/monitor/serial_log.h"

#include <fcntl.h>
#include <unistd.h>

namespace vz {

SerialLog::SerialLog(const std::string& path)
    : fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {}

SerialLog::~SerialLog() {
  if (fd_ >= 0) close(fd_);
}

void SerialLog::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0 || bytes.empty()) return;
  std::lock_guard lock(lock_);
  // Console output is best effort: a full disk must not stop the guest.
  (void)::write(fd_, bytes.data(), bytes.size());
}

}  // namespace vz
