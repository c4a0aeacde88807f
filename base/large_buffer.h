// Room for a large text that is built once and dropped soon after (a
// transcript window of many megabytes): the capacity is reserved at once,
// and past a few megabytes the kernel is asked to back it with huge pages.
// A block that large comes fresh from the kernel on every use, and touching
// it 4 KiB page by page costs a fault per page, more than the copying
// itself; with huge pages it costs one per 2 MiB.
//
//   std::string out;
//   base::ReserveLarge(out, window.RenderedSizeHint());
//
// Thread-safety: as the string's own.
#ifndef BASE_LARGE_BUFFER_H_
#define BASE_LARGE_BUFFER_H_

#include <cstddef>
#include <string>

namespace base {

// From this capacity on, huge pages are asked for.
inline constexpr std::size_t kHugePageAdviceFrom = std::size_t{8} << 20;

// Reserves capacity for n bytes in s; the advice is a hint that the kernel
// may ignore.
void ReserveLarge(std::string& s, std::size_t n);

}  // namespace base

#endif  // BASE_LARGE_BUFFER_H_
