// The page's busy marks and action error, as a feature's writes use them: a
// write marks its key busy while it runs, so the page greys out what it
// started and a second click finds it under way, and ends in the action
// error. The App hands every feature it builds the same record:
//
//   urlrequests::Deps{..., .marks = actionMarks(), ...}
//   deps_.marks.setBusy("upgrade", false);
//
// Thread-safety: each function may be called from any thread, with the App
// lock held or not as it says.
#ifndef DESKTOP_INTERNAL_BRIDGE_PAGECALL_MARKS_H_
#define DESKTOP_INTERNAL_BRIDGE_PAGECALL_MARKS_H_

#include <functional>
#include <string>

namespace qm {
struct Result;
}  // namespace qm

namespace qm::bridge {

struct ActionMarks {
  // Whether key is marked, and setting (busy) or deleting it.
  // REQUIRES: the App lock held.
  std::function<bool(const std::string& key)> busyLocked;
  std::function<void(const std::string& key, bool busy)> setBusyLocked;
  // The same, then a push. REQUIRES: the App lock not held.
  std::function<void(const std::string& key, bool busy)> setBusy;
  // The action error: a one-shot run's failure ("<title>: <reason>"), or its
  // success clearing one, pushed. REQUIRES: the App lock not held.
  std::function<void(const qm::Result& result, const std::string& title)> finishAction;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_PAGECALL_MARKS_H_
