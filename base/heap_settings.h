// The allocator's settings for a process whose work comes in large, short
// waves: at every state push the desktop draws and writes tens of megabytes
// of rows and drops them again.
//
// By default the C library hands blocks past 32 MiB straight to the kernel
// and gives the heap's free top back once more than a little is free, so each
// wave takes fresh pages and pays a fault for every 4 KiB of them; on a
// virtual machine that made a push of 50,000 rows cost five times its share.
// Kept settings let the heap hold up to kKeptFreeBytes after a wave for the
// next one to reuse.
//
//   if (auto kept = base::KeepFreedMemoryForReuse(); !kept) base::Log(kept.error().Text());
//
// Thread-safety: may be called from any thread; the settings are the whole
// process's, so the program sets them once, at start.
#ifndef BASE_HEAP_SETTINGS_H_
#define BASE_HEAP_SETTINGS_H_

#include <cstddef>
#include <expected>

#include "base/error.h"

namespace base {

// Blocks up to this size come from the heap, and this much free memory at
// its top stays with the process.
inline constexpr std::size_t kKeptFreeBytes = std::size_t{128} << 20;

std::expected<void, Error> KeepFreedMemoryForReuse();

}  // namespace base

#endif  // BASE_HEAP_SETTINGS_H_
