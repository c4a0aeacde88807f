/*
 * Swaps the log's writer for one that keeps each message in a shared list and wakes waiters, and
 * puts the previous writer back on destruction.
 */
#include "testing/log_capture.h"

#include "base/log/log.h"

namespace qmtest {

LogCapture::LogCapture() {
  // The writer owns a share of the block and never refers to this, so a line written late still
  // lands in live memory.
  std::shared_ptr<Shared> shared = shared_;
  auto writer = std::make_shared<base::LogWriter>([shared](std::string_view line) {
    // A stamp is "2009/01/23 01:23:23.123123 ".
    constexpr size_t kStamp = 27;
    // A line shorter than the 27-character stamp is kept whole.
    std::string_view message = line.size() >= kStamp ? line.substr(kStamp) : line;
    if (message.ends_with('\n')) message.remove_suffix(1);
    {
      std::lock_guard lock(shared->mu);
      shared->lines.emplace_back(message);
    }
    shared->added.notify_all();
    return base::Expected<>();
  });
  previous_ = base::SetLogWriter(std::move(writer));
}

LogCapture::~LogCapture() { base::SetLogWriter(std::move(previous_)); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(shared_->mu);
  return shared_->lines;
}

namespace {

bool AnyContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool LogCapture::Contains(const std::string& text) const {
  std::lock_guard lock(shared_->mu);
  return AnyContains(shared_->lines, text);
}

bool LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  // The condition is tested before sleeping, so a line captured earlier returns at once.
  return shared_->added.wait_for(lock, timeout, [&] { return AnyContains(shared_->lines, text); });
}

}  // namespace qmtest
