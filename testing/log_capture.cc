#include "testing/log_capture.h"

#include "base/log/log.h"

namespace qmtest {

LogCapture::LogCapture() {
  std::shared_ptr<Shared> shared = shared_;
  auto writer = std::make_shared<base::LogWriter>([shared](std::string_view line) {
    // A stamp is "2009/01/23 01:23:23.123123 ".
    constexpr size_t kStamp = 27;
    std::string_view message = line.size() >= kStamp ? line.substr(kStamp) : line;
    if (message.ends_with('\n')) message.remove_suffix(1);
    std::lock_guard lock(shared->mu);
    shared->lines.emplace_back(message);
    return base::Expected<>();
  });
  previous_ = base::SetLogWriter(std::move(writer));
}

LogCapture::~LogCapture() { base::SetLogWriter(std::move(previous_)); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(shared_->mu);
  return shared_->lines;
}

bool LogCapture::Contains(const std::string& text) const {
  std::lock_guard lock(shared_->mu);
  for (const std::string& line : shared_->lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qmtest
