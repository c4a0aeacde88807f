// The App's record of binding reads for the Ports page: the last list read,
// its failure, the page's open mark, the read generations, the probe
// answers and the lines added from the page.
//
// The App holds one as binds_ (app.h); the refresh task, the Ports page
// calls and the fleet reader meet in it. bindings_loop.cc says how.
//
// Thread-safety: every field but wake, writeMu and the functions set before
// the refresh task starts is guarded by the App lock. wake is a channel of
// its own that never blocks a sender; writeMu is taken without the App lock
// and never while it is held.
#ifndef DESKTOP_INTERNAL_BRIDGE_BINDINGS_READS_H_
#define DESKTOP_INTERNAL_BRIDGE_BINDINGS_READS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "desktop/internal/bridge/state.h"
#include "desktop/internal/qm/bindings/decode.h"
#include "desktop/internal/qm/bindings/fold_memo.h"
#include "desktop/internal/qm/bindings/workstation.h"
#include "desktop/internal/qm/result.h"

namespace qm::bridge {

// The refresh period while the Ports page is closed, and while it is open.
inline constexpr std::chrono::seconds bindingsPoll{10};
inline constexpr std::chrono::seconds bindingsOpenPoll{3};
// The pause before the extra refresh after a successful write.
inline constexpr std::chrono::milliseconds bindingsSettle{1200};

// One read of every binding of this computer.
using bindingsReader =
    std::function<std::pair<std::vector<bindings::Binding>, qm::Result>(const base::Context&)>;
// A timer: runs fire once after the period; answers the function that
// stops it.
using bindingsTimer =
    std::function<std::function<void()>(std::chrono::nanoseconds, std::function<void()>)>;

// What one fold of the Ports page replaced, to be freed once the App lock
// is released (a page of many rows takes a while to free), and whether the
// new document differs from the old one.
struct bindingsFold {
  Bindings old{};
  std::vector<bindings::Workstation> workstations{};
  bindings::FoldMemo memo{};
  bool changed = false;
};

struct bindingReads {
  // The last successful read, in the order the read gave it.
  std::vector<bindings::Binding> list{};
  // The bounded reason of the last failed read; empty after a good one.
  std::string err{};
  bool loaded = false;
  bool open = false;
  // Reads started, and the newest applied.
  std::uint64_t readGen = 0;
  std::uint64_t appliedGen = 0;
  // One slot: wakes sent while one waits fold into it.
  const std::shared_ptr<base::Channel<bool>> wake = std::make_shared<base::Channel<bool>>(1);
  std::string host{};
  std::string home{};
  // The probe of ports near a taken one.
  std::function<bool(std::int64_t)> free{};
  // One binding write of the whole application at a time.
  std::mutex writeMu;
  // The read just before a write; empty: the refresh's read.
  bindingsReader reread{};
  // Probe answers of the last successful read; absent until then.
  std::optional<std::map<std::int64_t, bool>> freeKnown{};
  // By workstation key: the ids of lines added here, oldest first.
  std::map<std::string, std::vector<std::string>> added{};
  std::chrono::nanoseconds settle{0};
  // The refresh's read; empty: bindings::Read with the App's context.
  bindingsReader read{};
  // The refresh task's timer; empty: the system's clock.
  bindingsTimer timer{};
  // What the last fold read besides list, and what it kept for the next
  // fold to take unchanged rows over from state_.Bindings.
  std::vector<bindings::Workstation> folded{};
  bindings::FoldMemo memo{};
  // Folds replaced deep inside a locked path (a fleet apply), waiting to
  // be freed by that path's caller after the lock.
  std::vector<bindingsFold> retired{};
};

// The probe of one read: for every taken dropped forward, the ports up to
// 32 above its wanted one that no binding uses, each probed once. Absent
// without a probe.
std::optional<std::map<std::int64_t, bool>> probeFree(
    const std::vector<bindings::Binding>& list, const std::function<bool(std::int64_t)>& free);
// The fold's probe from gathered answers: a port not probed is not free.
// Absent when nothing was gathered yet (then every port counts as free).
std::function<bool(std::int64_t)> knownFree(
    const std::optional<std::map<std::int64_t, bool>>& known);

// This computer's host name up to its first dot; empty when unreadable.
std::string ComputerName();

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_BINDINGS_READS_H_
