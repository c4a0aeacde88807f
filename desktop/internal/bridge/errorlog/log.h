// The App's handle on the Errors page log.
//
// The App opens the log once with its home folder and keeps it; its
// background readers report through Failed and Recovered, every push ends
// with Flush, and the page's Errors page calls go through Call (call.h):
//
//   errorlog::Log log = errorlog::Open(qm::Home());
//   log.Failed(errorlog::sourceFleetRead, boundedLine(r.Reason()));
//   log.Recovered(errorlog::sourceFleetRead);
//   state.errorLogRevision = log.Revision();
//   log.Flush();       // after each push
//   log.FinalFlush();  // once, after every task has ended
//
// A default-constructed Log is the missing log: every method then does
// nothing, Revision is 0 and every page call is refused.
//
// Thread-safety: a Log is a handle that may be copied and used from any
// thread; the store's own locks may be taken while the App lock is held,
// and nothing here ever calls back into the App.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_LOG_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_LOG_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "desktop/internal/bridge/errorlog/scope_name.h"
#include "desktop/internal/bridge/errorlog/sources.h"
#include "desktop/internal/bridge/errorlog/store.h"

namespace qm {
struct Origin;
namespace termtree {
class Subjects;
}  // namespace termtree
}  // namespace qm

namespace qm::errorlog {

// The file's name in the home folder.
inline constexpr std::string_view fileName = "desktop-errors.json";

// The outcome of a page call (defined in call.h, which callers of Call
// include).
struct CallAnswer;

class Log {
 public:
  // The missing log.
  Log() = default;
  explicit Log(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  // Whether there is a store behind this handle.
  explicit operator bool() const { return store_ != nullptr; }
  Store* store() const { return store_.get(); }

  // One failure of a reserved source's run in the self scope, under the
  // source's title.
  void Failed(std::string_view source, std::string_view detail) const;
  // Ends the reserved source's run in the self scope.
  void Recovered(std::string_view source) const;
  // The store's revision; 0 for the missing log.
  std::uint64_t Revision() const;
  // Writes the file when something changed; a failure is logged and the
  // entries kept for a later flush.
  void Flush() const;
  // The flush at the end of the process (Store::FinalFlush), logged alike.
  void FinalFlush() const;

  // One Errors page call (call.h).
  CallAnswer Call(std::string_view fn, std::span<const std::string> args,
                  const termtree::Subjects& subjects) const;

  // The reachability of each signed-in control plane after a status read of
  // the status loop: a success or a failure of "desktop.statusRead" in that
  // control plane's scope. Origins that are not signed in, wait for a new
  // sign-in or have no subject are skipped.
  void Probed(std::span<const qm::Origin> origins, const termtree::Subjects& subjects) const;

 private:
  std::shared_ptr<Store> store_;
};

// The log of the home folder's desktop-errors.json. A file that cannot be
// read is logged and the log starts empty all the same.
Log Open(std::string_view home);

}  // namespace qm::errorlog

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_LOG_H_
