// One delivered file-system event.
#ifndef PLATFORM_FSEVENTS_EVENT_H_
#define PLATFORM_FSEVENTS_EVENT_H_

#include <cstdint>
#include <string>

#include "platform/fsevents/event_flags.h"

namespace fsevents {

struct Event {
  // Absolute, below one of the stream's paths (or one of them).
  std::string path;
  EventFlags flags = 0;
  // Rises by one per event of a stream, in the order they happened.
  std::uint64_t id = 0;
  // The two halves of one rename (its old and its new name, both flagged
  // kItemRenamed) carry the same non-zero cookie; 0 for everything else.
  std::uint32_t cookie = 0;

  bool operator==(const Event&) const = default;
};

}  // namespace fsevents

#endif  // PLATFORM_FSEVENTS_EVENT_H_
