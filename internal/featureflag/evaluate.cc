/*
 * Picks one flag's value for one client from a parsed document, with remarks on what it could not
 * judge. Evaluate finds the key's declaration, then the rule set in force at the given time, then
 * the first rule that is not scoped and that matchesClient accepts. The value must pass
 * validValue, or the declared default takes its place, and normalizeValue gives it its final form.
 * Nothing here keeps state between calls.
 */
#include "internal/featureflag/evaluate.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/gotext/utf8.h"
#include "internal/featureflag/parse_time.h"
#include "internal/featureflag/version.h"

namespace qm::featureflag {
namespace {

constexpr std::size_t kMaxStringBytes = 1024;

// A present list must name the fact; an empty fact matches no list.
bool Listed(const std::optional<std::vector<std::string>>& list, const std::string& fact) {
  // An absent list sets no condition, while a present but empty one matches nobody, since the
  // search finds nothing.
  if (!list) return true;
  return !fact.empty() && std::find(list->begin(), list->end(), fact) != list->end();
}

const Declaration* RuleDeclaration(std::span<const Declaration> declarations,
                                   std::string_view key) {
  for (const Declaration& d : declarations) {
    if (d.Tier == Tier::kRule && d.Key == key) return &d;
  }
  return nullptr;
}

}  // namespace

bool scoped(const Conditions& when) {
  // Presence alone counts, whatever the value: signedIn set to false still makes a rule scoped.
  return when.Unknown || when.Orgs || when.Namespaces || when.Groups || when.Subjects ||
         when.Nodes || when.Percent || when.SignedIn;
}

bool matchesClient(const Conditions& when, const Facts& facts) {
  if (!Listed(when.Clients, facts.Client)) return false;
  if (!Listed(when.OS, facts.OS)) return false;
  if (!Listed(when.InOrgs, facts.InOrg)) return false;
  if (!Listed(when.InNamespaces, facts.InNamespace)) return false;
  // The lower bound is inclusive and the upper exclusive: 1.2.0 to 1.3.0 takes 1.2.0 but not
  // 1.3.0. A bound that is present but empty is still compared, and a comparison without a result
  // fails the match.
  if (when.HasMinVersion || !when.MinVersion.empty()) {
    std::optional<int> c = compareVersion(facts.Version, when.MinVersion);
    if (!c || *c < 0) return false;
  }
  if (when.HasMaxVersion || !when.MaxVersion.empty()) {
    std::optional<int> c = compareVersion(facts.Version, when.MaxVersion);
    if (!c || *c >= 0) return false;
  }
  return true;
}

bool validValue(const ValueType& type, const Value& value) {
  if (type == "bool") return value.AsBool().has_value();
  if (type == "int") return value.AsInt().has_value();
  if (type == "string") {
    std::optional<std::string> s = value.AsString();
    return s && s->size() <= kMaxStringBytes && base::ValidUTF8(*s);
  }
  return false;
}

Value normalizeValue(const ValueType& type, const Value& value) {
  if (type == "int") {
    if (std::optional<std::int64_t> i = value.AsInt()) return Value::Int(*i);
  }
  return value;
}

std::pair<Value, std::vector<Report>> Evaluate(const Document& document,
                                               std::span<const Declaration> declarations,
                                               std::string_view key, const Facts& facts,
                                               base::NanoTime at) {
  const Declaration* decl = RuleDeclaration(declarations, key);
  // An undeclared key, or one of another tier, gives an empty Value and no reports.
  if (decl == nullptr) return {};
  auto flag = document.Flags.find(decl->Key);
  if (document.Schema != 1 || flag == document.Flags.end()) {
    return {normalizeValue(decl->Type, decl->Default), {}};
  }
  const FlagDocument& entry = flag->second;

  const std::vector<Rule>* rules = &entry.Now.Rules;
  const Value* value = &entry.Now.Default;
  auto cutoff = std::chrono::floor<std::chrono::milliseconds>(at);
  // Later entries overwrite earlier ones, so the last listed due change wins even if its time is
  // older. A change whose time does not parse is skipped.
  for (const TimedRuleSet& change : entry.Changes) {
    auto when = ParseTime(change.At);
    if (when && *when <= cutoff) {
      rules = &change.Rules;
      value = &change.Default;
    }
  }

  std::vector<Report> reports;
  auto any_scoped = [](const std::vector<Rule>& list) {
    return std::any_of(list.begin(), list.end(), [](const Rule& r) { return scoped(r.When); });
  };
  // Looks through the current rules and those of all changes, due or not, so this report does not
  // depend on the time.
  bool has_scoped = any_scoped(entry.Now.Rules) ||
                    std::any_of(entry.Changes.begin(), entry.Changes.end(),
                                [&](const TimedRuleSet& c) { return any_scoped(c.Rules); });
  if (has_scoped) reports.push_back({decl->Key, "unknown condition"});

  for (const Rule& rule : *rules) {
    if (scoped(rule.When) || !matchesClient(rule.When, facts)) continue;
    value = &rule.Value;
    break;
  }
  Value result = *value;
  if (!validValue(decl->Type, result)) {
    reports.push_back({decl->Key, "wrong value type"});
    result = decl->Default;
  }
  return {normalizeValue(decl->Type, result), std::move(reports)};
}

}  // namespace qm::featureflag
