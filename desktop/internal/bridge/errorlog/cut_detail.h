// Bounding the detail text of an Errors page entry.
//
// Details come from failure reasons and from the page, so their size is not
// ours to choose; a stored detail is valid UTF-8 and at most DetailLimitBytes
// long, with a visible marker where it was cut:
//
//   entry.Detail = errorlog::CutDetail(reason);
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_CUT_DETAIL_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_CUT_DETAIL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::errorlog {

// The largest stored detail, marker included.
inline constexpr std::size_t DetailLimitBytes = 16384;

// What follows a cut detail.
inline constexpr std::string_view cutMarker = "\n[cut at 16 KiB]";

// detail with each run of invalid UTF-8 bytes replaced by U+FFFD; when that
// is longer than DetailLimitBytes, its longest prefix ending on a character
// boundary that leaves room for cutMarker, followed by the marker.
std::string CutDetail(std::string_view detail);

}  // namespace qm::errorlog

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_CUT_DETAIL_H_
