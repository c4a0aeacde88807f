// Window frame memory: fitting a saved frame onto the screens there are now,
// and the texts the log shows for it.
//
//   Rect kept = KeepOnScreen(saved, monitors, {960, 520});
//   Log("window: restored the saved frame, " + DescribeFrame(kept));
//
// Coordinates are GDK's: x grows right, y grows down, in logical pixels.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_SHELL_FRAME_H_
#define DESKTOP_INTERNAL_SHELL_FRAME_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::shell {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
};

// The window never gets smaller than this.
inline constexpr Size kMinWindowSize{960, 520};

// The frame moved (and shrunk, not below min) onto the work area it overlaps
// most; the first area when it overlaps none. Unchanged with no areas.
Rect KeepOnScreen(const Rect& frame, std::span<const Rect> work_areas, Size min);

// "%.0fx%.0f at (%.0f, %.0f)" with width, height, x and y.
std::string DescribeFrame(const Rect& frame);

// The saved form "x y width height", and back. Nothing for a text that is
// not four finite numbers with a positive size.
std::string FormatFrame(const Rect& frame);
std::optional<Rect> ParseFrame(std::string_view text);

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_FRAME_H_
