// The flag document a control plane serves, and its reader.
//
// A document gives, for each flag, an ordered list of rules with a default
// (`now`) and scheduled changes that replace both from a given moment. Rules
// carry conditions; those on facts of this client (kind, platform, version,
// the organisation and namespace it acts in) are judged here, all others are
// the control plane's to judge (see evaluate.h).
//
//   auto doc = featureflag::ParseDocument(body, featureflag::Declarations());
//   if (!doc) return base::Fail("read the flag document", doc.error());
//
// ParseDocument checks the shape first, with fixed messages ("invalid flag
// document", "invalid flag entry", "invalid flag changes", "invalid flag rule
// set", "invalid flag rules", "invalid flag rule"), then decodes, then refuses
// any schema but 1 ("unsupported flag document schema"). Flags that are not
// rule-tier declarations are neither checked nor kept. A reader fault in the
// JSON text itself is returned as the reader's own error.
// Members are matched by their exact key; a key in another letter case is an
// unknown member (and, inside conditions, something the client cannot read).
//
// Thread-safety: values and pure functions; use from any thread.
#ifndef INTERNAL_FEATUREFLAG_DOCUMENT_H_
#define INTERNAL_FEATUREFLAG_DOCUMENT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/featureflag/declarations.h"
#include "internal/featureflag/value.h"

namespace qm::featureflag {

struct Group {
  std::string Org;
  std::string Name;
  bool operator==(const Group&) const = default;
};

struct Percent {
  std::string By;
  std::int64_t Below = 0;
  bool operator==(const Percent&) const = default;
};

// The conditions of one rule. A list that is present but empty matches no
// client, so presence is kept apart from content.
struct Conditions {
  // Judged by the control plane.
  std::optional<std::vector<std::string>> Orgs;
  std::optional<std::vector<std::string>> Namespaces;
  std::optional<std::vector<Group>> Groups;
  std::optional<std::vector<std::string>> Subjects;
  std::optional<std::vector<std::string>> Nodes;
  std::optional<featureflag::Percent> Percent;
  std::optional<bool> SignedIn;
  // Judged by the client.
  std::optional<std::vector<std::string>> InOrgs;
  std::optional<std::vector<std::string>> InNamespaces;
  std::optional<std::vector<std::string>> Clients;
  std::optional<std::vector<std::string>> OS;
  std::string MinVersion;
  std::string MaxVersion;

  // The key was present, even with an empty text.
  bool HasMinVersion = false;
  bool HasMaxVersion = false;
  // Something the client cannot read: an unknown key, a null member, a
  // malformed roll-out or group, or conditions that did not decode at all.
  bool Unknown = false;

  // A JSON object of the conditions present, and "unknownCondition": true
  // when Unknown is set.
  base::Expected<std::string> MarshalJSON() const;
  // The lowest, in byte order, of the keys MarshalJSON writes, leaving out
  // "signedIn" when it is false; empty when there is none.
  std::string FirstScopedField() const;

  bool operator==(const Conditions&) const = default;
};

struct Rule {
  Conditions When;
  featureflag::Value Value;  // no value when the rule has none
  bool operator==(const Rule&) const = default;
};

struct RuleSet {
  std::vector<Rule> Rules;
  featureflag::Value Default;
  bool operator==(const RuleSet&) const = default;
};

// From At on, Rules and Default replace those of `now`.
struct TimedRuleSet {
  std::string At;
  std::vector<Rule> Rules;
  featureflag::Value Default;
  bool operator==(const TimedRuleSet&) const = default;
};

struct FlagDocument {
  RuleSet Now;
  std::vector<TimedRuleSet> Changes;
  bool operator==(const FlagDocument&) const = default;
};

// The zero Document (schema 0, no flags) stands for "no document": every flag
// evaluates to its built-in default.
struct Document {
  std::int64_t Schema = 0;
  std::int64_t RefreshSeconds = 0;
  std::map<std::string, FlagDocument> Flags;

  // The distinct inOrgs names and the distinct inNamespaces names that the
  // rules of the flag (now and every change) use, each in order of first
  // use; two empty lists when the flag is absent.
  std::pair<std::vector<std::string>, std::vector<std::string>> ContextNames(
      std::string_view key) const;

  bool operator==(const Document&) const = default;
};

base::Expected<Document> ParseDocument(std::string_view data,
                                       std::span<const Declaration> declarations);

}  // namespace qm::featureflag

#endif  // INTERNAL_FEATUREFLAG_DOCUMENT_H_
