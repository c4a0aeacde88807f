/*
 * Fits a saved window frame onto the current work areas and turns frames into text and back.
 * KeepOnScreen picks one area by overlap, clamps the size first and then the position, which
 * depends on that size. FormatFrame writes whole numbers, so a frame read back through ParseFrame
 * has lost its fractions.
 */
#include "desktop/internal/shell/frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qm::shell {
namespace {

double Overlap(const Rect& a, const Rect& b) {
  double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both sides must be positive: two negative ones would multiply into a false overlap.
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

Rect KeepOnScreen(const Rect& frame, std::span<const Rect> work_areas, Size min) {
  if (work_areas.empty()) return frame;
  const Rect* best = &work_areas.front();
  double best_area = 0;
  for (const Rect& area : work_areas) {
    double overlap = Overlap(frame, area);
    // Strictly greater, so a tie keeps the earlier area and no overlap at all keeps the first.
    if (overlap > best_area) {
      best_area = overlap;
      best = &area;
    }
  }
  const Rect& area = *best;
  Rect out = frame;
  // The minimum is applied last and beats the area: 980 in an 800 wide area gives 960.
  out.width = std::max(min.width, std::min(frame.width, area.width));
  out.height = std::max(min.height, std::min(frame.height, area.height));
  // The top-left corner wins when the window is larger than the area, so
  // the title bar stays reachable.
  if (out.x + out.width > area.x + area.width) out.x = area.x + area.width - out.width;
  // Must follow the right-edge step, which puts a 960 wide window in an 800 wide area at x -160;
  // this brings it back to 0.
  if (out.x < area.x) out.x = area.x;
  if (out.y + out.height > area.y + area.height) out.y = area.y + area.height - out.height;
  if (out.y < area.y) out.y = area.y;
  return out;
}

std::string DescribeFrame(const Rect& frame) {
  return fmt::format("{:.0f}x{:.0f} at ({:.0f}, {:.0f})", frame.width, frame.height, frame.x,
                     frame.y);
}

std::string FormatFrame(const Rect& frame) {
  return fmt::format("{:.0f} {:.0f} {:.0f} {:.0f}", frame.x, frame.y, frame.width, frame.height);
}

std::optional<Rect> ParseFrame(std::string_view text) {
  std::istringstream in{std::string(text)};
  // Keeps the reading of numbers independent of the process's global locale.
  in.imbue(std::locale::classic());
  Rect r;
  if (!(in >> r.x >> r.y >> r.width >> r.height)) return std::nullopt;
  std::string extra;
  if (in >> extra) return std::nullopt;
  for (double v : {r.x, r.y, r.width, r.height}) {
    // The bound also refuses finite but absurd values such as 1e300.
    if (!std::isfinite(v) || std::abs(v) > 1e6) return std::nullopt;
  }
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return r;
}

}  // namespace qm::shell
