// Evaluating one flag for this client.
//
// A rule whose conditions only the control plane can judge (organisations,
// groups, subjects, nodes, roll-outs, sign-in, or anything unreadable) is
// skipped here; the first remaining rule whose client conditions match the
// facts gives the value, else the rule set's default. A value that does not
// suit the declared type gives way to the declared default.
//
//   featureflag::Facts facts{.Client = "desktop", .Version = "1.4.0", .OS = "linux"};
//   auto [value, reports] = featureflag::Evaluate(doc, featureflag::Declarations(),
//                                                 "desktop.files-route", facts, now);
//   if (value.IsTrue()) ShowFiles();
//
// Evaluate never fails; what it could not judge is told in its reports:
// "unknown condition" when the flag has rules left to the control plane,
// "wrong value type" when the value fell back to the declared default.
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_FEATUREFLAG_EVALUATE_H_
#define INTERNAL_FEATUREFLAG_EVALUATE_H_

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "internal/featureflag/declarations.h"
#include "internal/featureflag/document.h"
#include "internal/featureflag/value.h"

namespace qm::featureflag {

// What the client knows of itself.
struct Facts {
  std::string Client;       // client kind, e.g. "desktop"
  std::string Version;      // its version
  std::string OS;           // its platform word
  std::string InOrg;        // the organisation it acts in
  std::string InNamespace;  // the namespace it acts in
};

// A remark on one evaluation.
struct Report {
  std::string Key;
  std::string Reason;
  bool operator==(const Report&) const = default;
};

std::pair<Value, std::vector<Report>> Evaluate(const Document& document,
                                               std::span<const Declaration> declarations,
                                               std::string_view key, const Facts& facts,
                                               base::NanoTime at);

// True when the conditions carry anything the control plane must judge.
bool scoped(const Conditions& when);
// True when the client conditions hold for the facts.
bool matchesClient(const Conditions& when, const Facts& facts);
// True when value suits the declared type ("bool", "int", "string").
bool validValue(const ValueType& type, const Value& value);
// value in its type's one form: an "int" as a plain integer ("3.0" -> 3).
Value normalizeValue(const ValueType& type, const Value& value);

}  // namespace qm::featureflag

#endif  // INTERNAL_FEATUREFLAG_EVALUATE_H_
