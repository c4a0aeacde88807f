// Feeds raw bytes to the flag-document readers and the flag evaluation and
// checks what must hold for any input: no crash, no exception, a reader that
// accepts everything the strict JSON reader accepts, evaluations that answer
// a value of the declared type, and a next scheduled change that is the
// earliest one still ahead, under any clock offset a control plane's time
// can give.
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
#include "desktop/internal/bridge/routeflags/documents.h"
#include "desktop/internal/bridge/routeflags/time_shift.h"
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

// The scheduled change times of the route flags, as written.
std::vector<std::string> RouteChangeTimes(const qm::featureflag::Document& doc) {
  std::vector<std::string> times;
  for (std::string_view key : qm::routeflags::RouteFlagKeys()) {
    auto flag = doc.Flags.find(std::string(key));
    if (flag == doc.Flags.end()) continue;
    for (const auto& change : flag->second.Changes) times.push_back(change.At);
  }
  return times;
}

// NextChange under offsets read the way the loop reads them: none, a few
// seconds either way, and the offset of a control plane whose clock shows
// one of the document's own change times, however far that lies from now.
// Whatever it answers lies after now and is the earliest such change.
void NextChanges(const qm::featureflag::Document& doc, base::NanoTime now) {
  const std::vector<std::string> times = RouteChangeTimes(doc);
  std::vector<std::chrono::nanoseconds> offsets = {std::chrono::seconds(0), std::chrono::seconds(2),
                                                   std::chrono::seconds(-2)};
  for (const std::string& at : times) {
    qm::apiread::Answer answer;
    answer.Status = 200;
    answer.Body = "{\"schema\": 1, \"flags\": {}}";
    answer.Header.Add(std::string(qm::routeflags::kTimeHeader), at);
    auto [read, ok] = qm::routeflags::readDocument(answer, now, now);
    Check(ok == qm::featureflag::ParseTime(at).has_value());
    if (ok && offsets.size() < 8) offsets.push_back(read.Offset);
  }
  for (std::chrono::nanoseconds offset : offsets) {
    const std::vector<qm::routeflags::Document> docs{{.Value = doc, .Offset = offset}};
    auto [next, found] = qm::routeflags::NextChange(docs, now);
    (void)qm::routeflags::evaluate(docs, {}, now);
    bool any = false;
    for (const std::string& at : times) {
      auto t = qm::featureflag::ParseTime(at);
      if (!t) continue;
      const base::NanoTime local = qm::routeflags::unshiftTime(*t, offset);
      if (local <= now) continue;
      any = true;
      Check(found && next <= local);
    }
    Check(found == any);
    if (found) Check(next > now);
  }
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
  NextChanges(*doc, now);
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
