// The page's "qmChrome" messages and the drag band they steer.
//
// The page posts the geometry of its top stripe (its width, the stripe's
// height and the rectangles of its buttons), false while it wants no drag
// band, or "clear" when it shows no stripe. The band then takes a left
// mouse-down (and drags the window) only where the page has no control:
//
//   ChromeState chrome = ParseChrome(body_json);
//   if (GripTakesMouse(chrome, {.band_width = 980, .x = 300, .depth = 10,
//                               .left_down = true})) BeginMoveDrag();
//
// Thread-safety: pure functions over values.
#ifndef DESKTOP_INTERNAL_SHELL_CHROME_H_
#define DESKTOP_INTERNAL_SHELL_CHROME_H_

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace qm::shell {

// An accepted stripe geometry, in points from the web view's top-left corner.
struct StripeGeometry {
  double width = 0;
  double height = 0;
  // [left, top, right, bottom] per control.
  std::vector<std::array<double, 4>> controls;
};

struct ChromeState {
  std::optional<StripeGeometry> geometry;
  // The page asked for no drag band.
  bool grip_suspended = false;
  // The page shows no stripe.
  bool band_clear = false;
};

// The state after one "qmChrome" message whose body is given as JSON text.
// A body that is not acceptable leaves no geometry.
ChromeState ParseChrome(std::string_view body_json);

struct GripPoint {
  double band_width = 0;
  // From the band's left edge.
  double x = 0;
  // Below the band's top edge.
  double depth = 0;
  // The event is a left mouse-down (hover, scroll and right clicks always reach the page).
  bool left_down = false;
  bool fullscreen = false;
  // A panel is attached to the window.
  bool sheet = false;
};

// True when the band takes the mouse (drags the window), false when the
// event goes through to the page.
bool GripTakesMouse(const ChromeState& chrome, const GripPoint& point);

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_CHROME_H_
