// A bound on the log lines one kind of outside-driven event may write, so
// that a guest or a local peer repeating it cannot grow helper.log without
// end: the first `lines` messages are logged, then one line saying that the
// rest are not, then nothing.
//
//   LogBudget unknownRegisters(64, "vCPU 0: further trapped registers are not logged");
//   unknownRegisters.log("vCPU 0: a trapped system register ...");
//
// Thread-safety: log may be called from any thread.
#ifndef VMHELPER_COMMON_LOG_BUDGET_H_
#define VMHELPER_COMMON_LOG_BUDGET_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace vz {

class LogBudget {
 public:
  // spent is logged once after the last line the budget allows; empty
  // writes nothing then.
  LogBudget(std::size_t lines, std::string spent);
  LogBudget(const LogBudget&) = delete;
  LogBudget& operator=(const LogBudget&) = delete;

  // Logs message while the budget lasts; true when it was logged.
  bool log(std::string_view message);

 private:
  const std::size_t lines_;
  const std::string spent_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace vz

#endif  // VMHELPER_COMMON_LOG_BUDGET_H_
