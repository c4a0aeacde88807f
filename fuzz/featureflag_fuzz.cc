// Feeds raw bytes to the flag-document readers and the flag evaluation and
// checks what must hold for any input: no crash, no exception, a reader that
// accepts everything the strict JSON reader accepts, and evaluations that
// answer a value of the declared type.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "desktop/internal/bridge/routeflags/decide.h"
#include "internal/featureflag/declarations.h"
#include "internal/featureflag/document.h"
#include "internal/featureflag/evaluate.h"
#include "internal/featureflag/lenient_json.h"
#include "internal/featureflag/parse_time.h"
#include "internal/featureflag/version.h"

namespace {

using qm::featureflag::Declaration;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Lenient(std::string_view text) {
  auto strict = base::ParseJSON(text, {.numbers = base::Numbers::kText});
  auto lenient = qm::featureflag::ParseLenientJSON(text);
  if (strict) Check(lenient.has_value() && *lenient == *strict);
  if (lenient) (void)base::ToJSON(*lenient);
}

void Document(std::string_view text, const std::vector<Declaration>& declarations) {
  auto doc = qm::featureflag::ParseDocument(text, declarations);
  if (!doc) return;
  Check(doc->Schema == 1);
  const qm::featureflag::Facts facts{
      .Client = "desktop", .Version = "1.2.3", .OS = "darwin", .InOrg = "", .InNamespace = ""};
  const base::NanoTime now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1);
  for (const Declaration& d : declarations) {
    Check(doc->Flags.empty() || d.Tier == qm::featureflag::Tier::kRule ||
          !doc->Flags.contains(d.Key));
    auto [value, reports] = qm::featureflag::Evaluate(*doc, declarations, d.Key, facts, now);
    if (d.Tier == qm::featureflag::Tier::kRule) Check(value.AsBool().has_value());
    (void)doc->ContextNames(d.Key);
    auto flag = doc->Flags.find(d.Key);
    if (flag == doc->Flags.end()) continue;
    for (const auto& rule : flag->second.Now.Rules) {
      auto json = rule.When.MarshalJSON();
      Check(json.has_value() && base::ParseJSON(*json).has_value());
      (void)rule.When.FirstScopedField();
    }
  }
  std::vector<qm::routeflags::Document> docs{{.Value = *doc, .Offset = {}}};
  (void)qm::routeflags::evaluate(docs, facts, now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Declaration> declarations = qm::featureflag::Declarations();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Lenient(text);
  Document(text, declarations);

  auto t = qm::featureflag::ParseTime(text);
  if (t) Check(qm::featureflag::FormatTime(*t) == text);
  std::size_t cut = text.find('\n');
  if (cut != std::string_view::npos) {
    std::string_view a = text.substr(0, cut);
    std::string_view b = text.substr(cut + 1);
    auto ab = qm::featureflag::compareVersion(a, b);
    auto ba = qm::featureflag::compareVersion(b, a);
    Check(ab.has_value() == ba.has_value());
    if (ab) Check((*ab < 0) == (*ba > 0) && (*ab == 0) == (*ba == 0));
  } else {
    (void)qm::featureflag::parseVersion(text);
  }
  return 0;
}
