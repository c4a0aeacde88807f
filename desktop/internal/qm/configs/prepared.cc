/*
 * Turns a page's JSON text into a body, namespace and name ready for a request. preparedAs parses
 * the text, checks kind and version, settles the namespace and writes the document out again;
 * prepared is the same with the configuration kind filled in. A refusal is a default preparedBody,
 * with ok false and all text empty.
 */
#include "desktop/internal/qm/configs/prepared.h"

#include <nlohmann/json.hpp>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "pkg/api/domain.h"

namespace qm::configs {

bool namespaceAllowed(const credentials::Who& who, std::string_view ns) {
  return !who.OnThisDevice() || ns == who.Namespace;
}

std::string namespaceOr(const credentials::Who& who, std::string_view ns) {
  return ns.empty() ? who.Namespace : std::string(ns);
}

namespace {

// Absent, or a string that is empty or want.
bool fits(const nlohmann::json& obj, const char* key, std::string_view want) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  // A number or null under the key is refused, not overwritten.
  if (!it->is_string()) return false;
  const std::string& got = it->get_ref<const std::string&>();
  return got.empty() || got == want;
}

// A missing member and one of another type both read as empty, so a non-string namespace falls
// back to the store's.
std::string stringMember(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

preparedBody preparedAs(const credentials::Who& who, std::string_view object,
                        std::string_view wantVersion, std::string_view wantKind) {
  // Numbers are kept as text so that they survive the round trip: 1.50 stays 1.50.
  base::Expected<nlohmann::json> doc =
      base::ParseJSON(object, base::ParseOptions{.numbers = base::Numbers::kText});
  if (!doc || !doc->is_object()) return {};
  if (!fits(*doc, "apiVersion", wantVersion) || !fits(*doc, "kind", wantKind)) return {};
  (*doc)["apiVersion"] = std::string(wantVersion);
  (*doc)["kind"] = std::string(wantKind);
  auto meta = doc->find("metadata");
  if (meta == doc->end() || !meta->is_object()) return {};
  std::string name = stringMember(*meta, "name");
  std::string ns = namespaceOr(who, stringMember(*meta, "namespace"));
  if (!namespaceAllowed(who, ns)) return {};
  meta->erase("origin");
  meta->erase("origins");
  (*meta)["namespace"] = ns;
  // ns was copied into the document above, so it can be moved out here.
  return preparedBody{
      .body = base::ToJSON(*doc), .ns = std::move(ns), .name = std::move(name), .ok = true};
}

preparedBody prepared(const credentials::Who& who, std::string_view object) {
  return preparedAs(who, object, api::WorkstationsGroupVersion(), "WorkstationConfig");
}

}  // namespace qm::configs
