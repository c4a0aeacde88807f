// serial.log: the guest's console output, appended. The UART and the virtio
// console share one, and each write lands whole, never interleaved with
// another.
//
//   SerialLog serial("serial.log");   // never fails; output is dropped then
//   serial.write(line);
//
// Thread-safety: write may be called from any thread.
#ifndef VMHELPER_MONITOR_SERIAL_LOG_H_
#define VMHELPER_MONITOR_SERIAL_LOG_H_

#include <mutex>
#include <span>
#include <string>

namespace vz {

class SerialLog {
 public:
  // Opens path for appending, created with mode 0600 when missing.
  explicit SerialLog(const std::string& path);
  ~SerialLog();
  SerialLog(const SerialLog&) = delete;
  SerialLog& operator=(const SerialLog&) = delete;

  bool opened() const { return fd_ >= 0; }
  // One write call under the lock, whatever it returns.
  void write(std::span<const uint8_t> bytes);

 private:
  const int fd_;
  std::mutex lock_;
};

}  // namespace vz

#endif  // VMHELPER_MONITOR_SERIAL_LOG_H_
