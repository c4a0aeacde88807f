// Which daemon requests the page may send through the API relay: a clean
// path, four refusals that hold for every route, an allow list of routes with
// the kind of object their body must be, and a strict reading of the body.
//
//   auto split = splitTarget(rest);            // "/apis/.../workstations?x=1"
//   if (!split) refuse("its target is not a clean path");
//   if (auto phrase = refusedRule(split->segments, hasAuthorization); !phrase.empty()) ...
//   const Route* row = match(method, split->segments);
//   if (!row) refuse("it is not on the list");
//   if (auto phrase = bodyRule(*row, body); !phrase.empty()) ...
//
// Each refusal is a short phrase for the log; the page always gets the same
// answer.
//
// Thread-safety: pure functions over a table that never changes.
#ifndef DESKTOP_INTERNAL_BRIDGE_APIRELAY_RULES_H_
#define DESKTOP_INTERNAL_BRIDGE_APIRELAY_RULES_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::apirelay {

// One row of the allow list.
struct Route {
  std::string Method;
  // "/"-separated; a segment beginning with "{" matches any one segment.
  std::string Pattern;
  // When not empty, the body must be an object of this kind; when empty,
  // any body whose kind is not Secret.
  std::string BodyKind;
};

// The allow list, in the order it is tried.
const std::vector<Route>& routes();

// The route words that sign as this device.
inline constexpr std::string_view deviceVariants[] = {"to", "node-scoped", "node-bound",
                                                      "secret-read", "token-request"};

struct SplitTarget {
  std::vector<std::string> segments;
  std::string query;
};

// The path's segments and the query (unexamined), or nothing when the path
// is not clean: a segment empty, "." or "..", or holding anything but ASCII
// letters, digits, "-", ".", "_" and "~".
std::optional<SplitTarget> splitTarget(std::string_view target);

// The phrase of the first rule that refuses the request whatever its route,
// or empty.
std::string refusedRule(std::span<const std::string> segments, bool hasAuthorization);

// The one or two resource names of an "apis" path.
std::vector<std::string> resourcesOf(std::span<const std::string> segments);

bool patternMatches(std::string_view pattern, std::span<const std::string> segments);

// The first row whose method (byte for byte) and pattern match; null for none.
const Route* match(std::string_view method, std::span<const std::string> segments);

// The phrase refusing body for row, or empty. A non-empty body must be one
// JSON object with no data after it and no repeated key, holding exactly one
// top-level "kind" (no other spelling of it) whose value is a string.
std::string bodyRule(const Route& row, std::string_view body);

}  // namespace qm::apirelay

#endif  // DESKTOP_INTERNAL_BRIDGE_APIRELAY_RULES_H_
