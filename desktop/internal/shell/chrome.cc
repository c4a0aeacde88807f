#include "desktop/internal/shell/chrome.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json/parse.h"

namespace qm::shell {
namespace {

constexpr double kMaxStripeHeight = 44;
constexpr std::size_t kMaxControls = 16;
// Without a geometry only the top-left corner drags, so the page's own
// buttons stay clickable while it has not said where they are.
constexpr double kCornerDepth = 32;
constexpr double kCornerWidth = 96;
// A geometry measured for another width is stale after a resize.
constexpr double kWidthSlack = 1.5;

bool Finite(const nlohmann::json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

std::optional<StripeGeometry> AcceptGeometry(const nlohmann::json& body) {
  auto width = body.find("width");
  auto height = body.find("height");
  auto controls = body.find("controls");
  if (width == body.end() || height == body.end() || controls == body.end()) return std::nullopt;
  if (!width->is_number() || !height->is_number() || !controls->is_array()) return std::nullopt;
  if (controls->empty() || controls->size() > kMaxControls) return std::nullopt;
  if (!Finite(*width) || width->get<double>() <= 0) return std::nullopt;
  if (!Finite(*height) || height->get<double>() <= 0 || height->get<double>() > kMaxStripeHeight) {
    return std::nullopt;
  }
  StripeGeometry geometry{width->get<double>(), height->get<double>(), {}};
  for (const auto& entry : *controls) {
    if (!entry.is_array() || entry.size() != 4) return std::nullopt;
    std::array<double, 4> rect{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!Finite(entry[i])) return std::nullopt;
      rect[i] = entry[i].get<double>();
    }
    geometry.controls.push_back(rect);
  }
  return geometry;
}

}  // namespace

ChromeState ParseChrome(std::string_view body_json) {
  ChromeState state;
  // The page's own encoder writes NaN as null, so a non-finite number
  // arrives as a non-number and is refused like any other bad entry.
  auto parsed = base::ParseJSON(body_json);
  if (!parsed) return state;
  const nlohmann::json& body = *parsed;
  if ((body.is_boolean() && !body.get<bool>()) || (body.is_number() && body.get<double>() == 0)) {
    state.grip_suspended = true;
  }
  if (body.is_string() && body.get<std::string>() == "clear") state.band_clear = true;
  if (body.is_object()) state.geometry = AcceptGeometry(body);
  return state;
}

bool GripTakesMouse(const ChromeState& chrome, const GripPoint& point) {
  if (chrome.grip_suspended || point.fullscreen || point.sheet) return false;
  if (!point.left_down) return false;
  if (chrome.band_clear) return point.depth < kCornerDepth;
  if (chrome.geometry && std::abs(chrome.geometry->width - point.band_width) < kWidthSlack) {
    if (point.depth >= chrome.geometry->height) return false;
    for (const auto& [left, top, right, bottom] : chrome.geometry->controls) {
      if (left <= point.x && point.x < right && top <= point.depth && point.depth < bottom) {
        return false;
      }
    }
    return true;
  }
  return point.depth < kCornerDepth && point.x < kCornerWidth;
}

}  // namespace qm::shell
