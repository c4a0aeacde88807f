// The save chooser of a session record download: the platform's save panel,
// suggesting "<namespace>-<name>-record.json".
//
//   qm::apiread::SavePathChooser choose = SessionRecordChooser(host.ChooseSave, "alice", "fix");
//   auto word = qm::SaveSessionBundle(ctx, "alice", "fix", uid, choose);
//
// Thread-safety: pure functions; the chooser blocks its caller while the
// panel is open.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSION_RECORD_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSION_RECORD_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "base/context.h"
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/internal/qm/apiread/save_bundle.h"

namespace qm::bridge {

// The file name suggested for the record of session ns/name; "/" and "\"
// become "-", so the name never names a folder.
std::string SessionRecordFileName(std::string_view ns, std::string_view name);

// The save panel of Host: the chosen path, empty when cancelled.
using SavePanel = std::function<base::Expected<std::string>(const std::string& suggestedName)>;

// A chooser that shows panel with the record's file name. Without a panel
// it fails, and nothing is saved.
apiread::SavePathChooser SessionRecordChooser(SavePanel panel, std::string_view ns,
                                              std::string_view name);

// One prepared record download: cancelling ctx ends it.
struct recordRequest {
  base::Context ctx;
  base::CancelFunc cancel;
};

class Args;

// The namespace, name, uid and trailing cursors of a side-view call.
struct sessionRouteTarget {
  std::string ns, name, uid;
  std::vector<std::uint64_t> cursors{};
};
// Checks fn's arguments: exactly 3 + cursors of them, three non-empty
// strings, then non-negative integers.
base::Expected<sessionRouteTarget> sessionRouteArgs(std::string_view fn, const Args& args,
                                                    std::size_t cursors);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSION_RECORD_H_
