// Captures the app log's lines for the life of a test scope:
//
//   qmtest::LogCapture log;
//   app.Handle(R"({"id":1,"fn":"getState"})");
//   EXPECT_THAT(log.Lines(), Contains("bridge <- getState#1"));
//
// Lines() gives the messages without their time stamps or newlines. The
// previous log destination comes back when the capture ends.
//
// Thread-safety: lines may be written from any thread while Lines() reads.
#ifndef TESTING_LOG_CAPTURE_H_
#define TESTING_LOG_CAPTURE_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/files/log_writer.h"

namespace qmtest {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;
  // Whether some line contains text.
  bool Contains(const std::string& text) const;
  // Waits until some line contains text, at most timeout; whether one did.
  // For lines written by another thread after the step that causes them.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  struct Shared {
    mutable std::mutex mu;
    mutable std::condition_variable added;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<base::LogWriter> previous_;
};

}  // namespace qmtest

#endif  // TESTING_LOG_CAPTURE_H_
