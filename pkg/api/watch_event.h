// WatchEvent: one frame of a watch stream, the data of one server-sent event.
//
//   auto frame = base::DecodeJSON<qm::api::WatchEvent>(event.data);
//   if (frame && frame->Type == qm::api::kEventModified && frame->Object) Apply(*frame->Object);
//
// Thread-safety: a value type; HandoverBarrier is a channel, safe to use from
// any thread.
#ifndef PKG_API_WATCH_EVENT_H_
#define PKG_API_WATCH_EVENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.h"
#include "base/json/fwd.h"
#include "pkg/api/object.h"

namespace qm::api {

using EventType = std::string;
inline constexpr std::string_view kEventAdded = "ADDED";
inline constexpr std::string_view kEventModified = "MODIFIED";
inline constexpr std::string_view kEventDeleted = "DELETED";
inline constexpr std::string_view kEventBookmark = "BOOKMARK";
inline constexpr std::string_view kEventError = "ERROR";

using WatchErrorReason = std::string;
// The fleet watch refuses the owner-self scope with this reason when the
// daemon cannot apply it.
inline constexpr std::string_view kWatchErrorOwnerSelfUnsupported = "owner-self-unsupported";

struct WatchEvent {
  EventType Type{};
  // Set inside the process only, between the tasks that pass the frame on;
  // JSON never carries it.
  std::shared_ptr<base::Channel<std::monostate>> HandoverBarrier{};
  // The sentence of an ERROR frame.
  std::string Error{};
  WatchErrorReason ErrorReason{};
  std::int64_t Revision = 0;
  std::optional<qm::api::Object> Object{};
  std::optional<int> OwnedWorkstationCount{};

  static const base::FieldSet<WatchEvent>& JSONFields();
};

}  // namespace qm::api

#endif  // PKG_API_WATCH_EVENT_H_
