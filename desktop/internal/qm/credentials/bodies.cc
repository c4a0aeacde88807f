/*
 * Turns the JSON text a page sends into the text to store, and strips values from objects on their
 * way back. Each body step parses, checks the shape, edits metadata and serializes again, so
 * checked has to run first: its body is what markSecretWrite then stamps. Redaction works on
 * decoded objects instead and leaves the caller's own untouched.
 */
#include "desktop/internal/qm/credentials/bodies.h"

#include <nlohmann/json.hpp>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "pkg/api/domain.h"

namespace qm::credentials {

std::string secretWriteKey() { return api::DomainKey("secret-write"); }
std::string secretWriteIDKey() { return api::DomainKey("secret-write-id"); }
std::string subjectKey() { return api::DomainKey("subject"); }

namespace {

// Numbers stay as written, so a body passes through unchanged apart from
// what the rules edit.
base::Expected<nlohmann::json> parseBody(std::string_view text) {
  return base::ParseJSON(text, base::ParseOptions{.numbers = base::Numbers::kText});
}

// A missing member and one of the wrong type both read as empty, so a name of 7 gives an empty
// name without refusing the body.
std::string stringMember(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

checkedBody checked(const Who& who, std::string_view object) {
  checkedBody refused{.fail = std::string(notTakenSentence)};
  base::Expected<nlohmann::json> doc = parseBody(object);
  if (!doc || !doc->is_object()) return refused;
  auto meta = doc->find("metadata");
  if (meta == doc->end() || !meta->is_object()) return refused;
  std::string name = stringMember(*meta, "name");
  std::string ns = stringMember(*meta, "namespace");
  // An empty namespace is filled in only for a store off this device: with who at team, empty
  // passes and becomes team, while ops is refused.
  bool acceptEmpty = ns.empty() && !who.OnThisDevice();
  if (ns != who.Namespace && !acceptEmpty) return refused;
  meta->erase("origin");
  meta->erase("origins");
  (*meta)["namespace"] = who.Namespace;
  return checkedBody{.body = base::ToJSON(*doc), .name = std::move(name)};
}

std::optional<std::string> markSecretWrite(std::string_view body, std::string_view id) {
  base::Expected<nlohmann::json> doc = parseBody(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto meta = doc->find("metadata");
  if (meta == doc->end() || !meta->is_object()) return std::nullopt;
  nlohmann::json annotations = nlohmann::json::object();
  if (auto a = meta->find("annotations"); a != meta->end() && !a->is_null()) {
    if (!a->is_object()) return std::nullopt;
    // One value that is not a string refuses the whole body, so no annotation is dropped or
    // converted unnoticed.
    for (const auto& [key, value] : a->items()) {
      if (!value.is_string()) return std::nullopt;
    }
    annotations = *a;
  }
  annotations.erase(secretWriteKey());
  annotations[secretWriteIDKey()] = std::string(id);
  (*meta)["annotations"] = std::move(annotations);
  return base::ToJSON(*doc);
}

api::Object Redacted(const api::Object& obj) {
  api::Object copy = obj;
  // Erasing by key throws on JSON that is not an object, so a null spec has to skip it.
  if (copy.Spec.is_object()) copy.Spec.erase("data");
  return copy;
}

api::Object redactedIfSecret(const api::Object& obj) {
  return obj.Kind == "Secret" ? Redacted(obj) : obj;
}

}  // namespace qm::credentials
