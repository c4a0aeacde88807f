#include "vmhelper/common/log_budget.h"

#include "vmhelper/common/log.h"

namespace vz {

LogBudget::LogBudget(std::size_t lines, std::string spent)
    : lines_(lines), spent_(std::move(spent)) {}

bool LogBudget::log(std::string_view message) {
  // Stops counting once spent, so the counter cannot wrap however long the
  // events go on.
  std::size_t n = used_.load(std::memory_order_relaxed);
  do {
    if (n > lines_) return false;
  } while (!used_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  if (n < lines_) {
    vz::log(message);
    return true;
  }
  if (!spent_.empty()) vz::log(spent_);
  return false;
}

}  // namespace vz
