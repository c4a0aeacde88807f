// Bounding a failure reason before it is shown or posted to the Errors
// page: reasons come from the tool and the daemon, so their length is not
// ours to choose.
//
//   errorLog_.Failed(errorlog::sourceFleetRead, boundedLine(r.Reason()));
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_BRIDGE_PAGECALL_BOUNDED_LINE_H_
#define DESKTOP_INTERNAL_BRIDGE_PAGECALL_BOUNDED_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::bridge {

// The most bytes of a reason kept before the ellipsis.
inline constexpr std::size_t kBoundedLineBytes = 400;

// text when it has at most kBoundedLineBytes bytes; else its first
// kBoundedLineBytes bytes, moved back to the start of the character the cut
// falls in, followed by "…".
std::string boundedLine(std::string_view text);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_PAGECALL_BOUNDED_LINE_H_
