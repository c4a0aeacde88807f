// Watchers that turn the first SIGTERM or SIGINT into a quit.
//
// Each watcher fires once; while one waits, the signal is caught; once none
// waits, the signal takes its default action again, so a second Ctrl-C
// during a stuck shutdown still ends the process:
//
//   SignalWatchers watchers;
//   watchers.Add([&](std::string_view name) { core("{\"fn\":\"quitApp\"}"); });
//
// Thread-safety: Add may be called from any thread; callbacks run on the
// watchers' own task.
#ifndef DESKTOP_INTERNAL_SHELL_SIGNALS_H_
#define DESKTOP_INTERNAL_SHELL_SIGNALS_H_

#include <functional>
#include <memory>
#include <string_view>

namespace qm::shell {

class SignalWatchers {
 public:
  SignalWatchers();
  SignalWatchers(const SignalWatchers&) = delete;
  SignalWatchers& operator=(const SignalWatchers&) = delete;
  // Removes every watcher still waiting and stops the task.
  ~SignalWatchers();

  // Calls fired with the signal's name ("SIGTERM", "SIGINT") when the next
  // one arrives, once.
  void Add(std::function<void(std::string_view)> fired);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_SIGNALS_H_
