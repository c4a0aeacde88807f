/*
 * Turns the error log's JSON text into scopes and back. Reading goes from the file through one
 * parse to a lenient walk: each scope is decoded by itself, then each of its entries, and what
 * fails is left out while its neighbours stay. Only a failed read, a failed parse or a top-level
 * value that is not an object is returned as an error.
 */
#include "desktop/internal/bridge/errorlog/entry.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/files/files.h"
#include "base/json/parse.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "desktop/internal/bridge/errorlog/time_text.h"

namespace qm::errorlog {

const base::FieldSet<Entry>& Entry::JSONFields() {
  static const base::FieldSet<Entry> fields{
      {"id", &Entry::ID},         {"source", &Entry::Source},   {"title", &Entry::Title},
      {"detail", &Entry::Detail}, {"firstAt", &Entry::FirstAt}, {"lastAt", &Entry::LastAt},
      {"count", &Entry::Count},
  };
  return fields;
}

bool wellFormed(const Entry& e) {
  return !e.ID.empty() && parseTime(e.FirstAt) && parseTime(e.LastAt) && e.Count > 0;
}

namespace {

// A scope as the file holds it; its entries stay raw so that each is
// decoded by itself and a single mistyped entry costs only itself.
struct fileScope {
  nlohmann::json Entries;
  std::string SeenAt;
  static const base::FieldSet<fileScope>& JSONFields() {
    static const base::FieldSet<fileScope> fields{
        {"entries", &fileScope::Entries},
        {"seenAt", &fileScope::SeenAt},
    };
    return fields;
  }
};

// A member's value as a scope; false when it is not one.
bool decodeScope(const nlohmann::json& v, scope& out) {
  if (!v.is_object()) return false;
  fileScope raw;
  if (!base::DecodeValue(v, raw)) return false;
  // A null value passes, and the loop below then runs zero times, so the scope loads without
  // entries. An object must be refused here, because the loop would walk its member values as if
  // they were entries.
  if (!raw.Entries.is_null() && !raw.Entries.is_array()) return false;
  // A bad seen time costs only itself: it becomes "", the value for a scope not marked seen, and
  // the entries are still kept.
  out.SeenAt = parseTime(raw.SeenAt) ? raw.SeenAt : "";
  for (const nlohmann::json& item : raw.Entries) {
    Entry e;
    if (!base::DecodeValue(item, e) || !wellFormed(e)) continue;
    out.Entries.push_back(std::move(e));
  }
  return true;
}

}  // namespace

base::Expected<scopeMap> decodeScopes(std::string_view text) {
  auto doc = base::ParseJSON(text, {.numbers = base::Numbers::kText});
  if (!doc) return base::Fail(doc.error());
  if (!doc->is_object()) return base::Fail("json: the error log is not an object");
  scopeMap scopes;
  for (const auto& [name, value] : doc->items()) {
    scope s;
    if (decodeScope(value, s)) scopes[name] = std::move(s);
  }
  return scopes;
}

base::Expected<scopeMap> readFile(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) {
    // Only an absent file counts as an empty log; other read errors, such as a denied permission,
    // reach the caller.
    if (text.error().Errno() == ENOENT) return scopeMap{};
    return base::Fail(text.error());
  }
  return decodeScopes(*text);
}

std::string encodeScopes(const scopeMap& scopes) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [name, s] : scopes) {
    // Starting from an array makes a scope without entries write [] where a default JSON value
    // would write null.
    nlohmann::json entries = nlohmann::json::array();
    for (const Entry& e : s.Entries) entries.push_back(base::EncodeValue(e));
    doc[name] = {{"entries", std::move(entries)}, {"seenAt", s.SeenAt}};
  }
  return base::ToJSON(doc);
}

}  // namespace qm::errorlog
