/*
 * Reads typed session records out of generic JSON without failing on missing or mistyped fields.
 * The small helpers all look a key up through member and then check the type before converting,
 * and the two public readers combine them into whole records. Strings and flags fall back to empty
 * and false, whereas integers and lists report absence so that the reader can keep or replace it.
 */
#include "internal/termtree/treeaction/session_doc.h"

#include <cmath>

namespace qm::treeaction {

namespace {

// The result points into obj and is valid only as long as that element is. A JSON null under the
// key gives a non-null pointer, and the callers' type checks then treat it as absent.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string text(const nlohmann::json& obj, const char* key) {
  const nlohmann::json* v = member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

bool flag(const nlohmann::json& obj, const char* key) {
  const nlohmann::json* v = member(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Numbers of generic maps may arrive as floating-point values.
std::optional<std::int64_t> integer(const nlohmann::json& obj, const char* key) {
  const nlohmann::json* v = member(obj, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // Accepts whole numbers only: 7.0 gives 7, 7.5 gives nothing. The bound lies just below 2^63,
    // about 9.22e18, so the cast cannot overflow; it also rejects infinity, and NaN fails the
    // equality.
    if (std::trunc(d) == d && std::abs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

template <class T, class F>
std::optional<std::vector<T>> list(const nlohmann::json& obj, const char* key, F read) {
  const nlohmann::json* v = member(obj, key);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<T> out;
  // Items are not filtered: one that is not an object still yields a record with empty fields, so
  // length and order match the array.
  for (const nlohmann::json& item : *v) out.push_back(read(item));
  return out;
}

}  // namespace

sessionSpec readSessionSpec(const nlohmann::json& spec) {
  sessionSpec s;
  s.displayName = text(spec, "displayName");
  if (const nlohmann::json* ref = member(spec, "workstationRef")) s.workstationRef = text(*ref, "name");
  if (const nlohmann::json* ref = member(spec, "worktreeSetRef")) s.worktreeSetRef = text(*ref, "name");
  s.panes = list<declaredPane>(spec, "panes", [](const nlohmann::json& p) {
    return declaredPane{.name = text(p, "name"), .title = text(p, "title")};
  });
  return s;
}

sessionStatus readSessionStatus(const nlohmann::json& status) {
  sessionStatus s;
  s.phase = text(status, "phase");
  s.reason = text(status, "reason");
  s.message = text(status, "message");
  s.startingPanes = flag(status, "startingPanes");
  if (const nlohmann::json* server = member(status, "server")) {
    // A server without a usable pid reads the same as no server: 0.
    s.serverPID = integer(*server, "pid").value_or(0);
    s.serverStartedAt = text(*server, "startedAt");
  }
  s.panes = list<reportedPane>(status, "panes", [](const nlohmann::json& p) {
    // The id stays optional, so a missing id remains distinct from 0.
    return reportedPane{.name = text(p, "name"), .id = integer(p, "id"), .exited = flag(p, "exited")};
  });
  return s;
}

}  // namespace qm::treeaction
