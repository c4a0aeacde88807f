// The flags of a file-system event stream: what a stream is asked to do when
// it is made (CreateFlags) and what each delivered event says happened to its
// path (EventFlags). The values are the platform's own, so code written for
// that platform reads them as it expects.
//
//   if (event.flags & fsevents::kEventFlagMustScanSubDirs) RescanBelow(event.path);
//   if (event.flags & (fsevents::kItemCreated | fsevents::kItemModified)) Forward(event.path);
#ifndef PLATFORM_FSEVENTS_EVENT_FLAGS_H_
#define PLATFORM_FSEVENTS_EVENT_FLAGS_H_

#include <cstdint>

namespace fsevents {

using CreateFlags = std::uint32_t;
using EventFlags = std::uint32_t;

// Creation flags.
inline constexpr CreateFlags kCreateFlagUseCFTypes = 0x01;  // accepted; paths are always text
// The first event after a quiet spell of one latency is delivered at once;
// without it every event waits one latency.
inline constexpr CreateFlags kCreateFlagNoDefer = 0x02;
// Events name the files themselves; without it they name the folder that
// holds the change.
inline constexpr CreateFlags kCreateFlagFileEvents = 0x10;

// Events that name no usable path: the receiver has to look again itself.
inline constexpr EventFlags kEventFlagMustScanSubDirs = 0x01;
inline constexpr EventFlags kEventFlagUserDropped = 0x02;
inline constexpr EventFlags kEventFlagKernelDropped = 0x04;
inline constexpr EventFlags kEventFlagEventIdsWrapped = 0x08;
inline constexpr EventFlags kEventFlagHistoryDone = 0x10;
inline constexpr EventFlags kEventFlagRootChanged = 0x20;
inline constexpr EventFlags kEventFlagMount = 0x40;
inline constexpr EventFlags kEventFlagUnmount = 0x80;

// What happened to the item.
inline constexpr EventFlags kItemCreated = 0x100;
inline constexpr EventFlags kItemRemoved = 0x200;
inline constexpr EventFlags kItemInodeMetaMod = 0x400;
inline constexpr EventFlags kItemRenamed = 0x800;
inline constexpr EventFlags kItemModified = 0x1000;

// What the item is.
inline constexpr EventFlags kItemIsFile = 0x10000;
inline constexpr EventFlags kItemIsDir = 0x20000;

}  // namespace fsevents

#endif  // PLATFORM_FSEVENTS_EVENT_FLAGS_H_
