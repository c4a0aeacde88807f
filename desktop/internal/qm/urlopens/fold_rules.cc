// The rule sets of the Opening URLs tab: one sentence per selector and per
// rule, and the default action read from the rule set named "default".
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/internal/qm/urlopens/urlopens.h"
#include "desktop/internal/qm/urlopens/words.h"

namespace qm::urlopens {

namespace {

using json = nlohmann::json;

// The result points into the given value and lives no longer than it does. Null means that the key
// is missing or the value is no object; a key holding JSON null gives a pointer to that null, so
// callers still check the type.
const json* member(const json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// A text, or the texts of a list (other elements skipped).
std::vector<std::string> texts(const json* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (v->is_string()) {
    out.push_back(v->get<std::string>());
  } else if (v->is_array()) {
    for (const json& e : *v) {
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  }
  return out;
}

// A missing action, one that is not text and a word unknown to actionWord all end in the same
// text, so a rule sentence always has an ending.
std::string ruleActionWord(const json* action) {
  std::string word;
  if (action != nullptr && action->is_string()) word = actionWord(action->get<std::string>());
  return word.empty() ? "(unknown action)" : word;
}

// A number's whole part, saturated; 0 for anything else.
std::int64_t priorityOf(const json* v) {
  if (v == nullptr || !v->is_number()) return 0;
  // Integers are kept away from the double path, because a double cannot hold every 64-bit integer
  // exactly.
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      // Compared before the cast: a value above the signed maximum would otherwise turn negative
      // and sort last instead of first.
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
  }
  // Cuts toward zero, so 10.7 becomes 10 and -10.7 becomes -10.
  const double d = std::trunc(v->get<double>());
  if (std::isnan(d)) return 0;
  // 9.2e18 lies just below the 64-bit limit of about 9.223e18, so whatever passes both checks fits
  // and the final cast is defined. NaN was taken out before, since it would pass both comparisons.
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// The last sentence is that of "ignore"; foldURLDefault calls this only with a word it found in
// Actions.
const char* defaultDescription(std::string_view action) {
  if (action == "open") return "A URL no other rule set decides opens in a browser on this computer.";
  if (action == "queue") {
    return "A URL no other rule set decides waits here until you approve or deny it.";
  }
  return "A URL no other rule set decides is recorded and not opened.";
}

// The default can be shown as one choice only when the rule set is a single rule without
// conditions and with a known action. Anything else, missing rules included, counts as edited: no
// value is reported and changing it is turned off.
Default foldURLDefault(const json* rules) {
  if (rules != nullptr && rules->is_array() && rules->size() == 1) {
    const json& rule = (*rules)[0];
    const json* conditions = member(rule, "conditions");
    // No key, null and {} all mean that the rule applies to any URL. An empty list does not count.
    const bool unconditional =
        conditions == nullptr || conditions->is_null() || (conditions->is_object() && conditions->empty());
    const json* action = member(rule, "action");
    if (unconditional && action != nullptr && action->is_string()) {
      const std::string& a = action->get_ref<const std::string&>();
      if (std::ranges::find(Actions, a) != Actions.end()) {
        return Default{.Value = a, .CanChange = true, .Description = defaultDescription(a)};
      }
    }
  }
  return Default{.Value = "",
                 .CanChange = false,
                 .Description =
                     "The default rule set has been edited. Change it with qm urlopenrules edit "
                     "default."};
}

}  // namespace

// Reads the selector through member, so JSON null or a selector without usable entries becomes
// "Every workstation". The parts come in a fixed order: namespaces, names, labels.
std::string urlSelectorSentence(const json& workstations) {
  std::vector<std::string> parts;
  if (auto ns = texts(member(workstations, "namespaces")); !ns.empty()) {
    parts.push_back("in " + joined(ns, ", "));
  }
  if (auto names = texts(member(workstations, "names")); !names.empty()) {
    parts.push_back("named " + joined(names, ", "));
  }
  if (const json* labels = member(workstations, "matchLabels");
      labels != nullptr && labels->is_object() && !labels->empty()) {
    // nlohmann keeps object keys sorted by byte.
    std::vector<std::string> pairs;
    for (const auto& [key, value] : labels->items()) {
      // A label value that is not text is shown as empty: {"k":3} gives "k=".
      pairs.push_back(key + "=" + (value.is_string() ? value.get<std::string>() : std::string()));
    }
    parts.push_back("labelled " + joined(pairs, ", "));
  }
  if (parts.empty()) return "Every workstation";
  return "Workstations " + joined(parts, ", ");
}

// Values of one condition are alternatives joined with "or", and the conditions are joined with
// "and". The two tables set the order of the parts, not the order of keys in the rule. A rule that
// is no object reads "Any URL → (unknown action)".
std::string urlRuleSentence(const json& rule) {
  const json* conditions = member(rule, "conditions");
  std::vector<std::string> parts;
  static constexpr std::pair<const char*, const char*> kLists[] = {
      {"hostname", "host "}, {"scheme", "scheme "}, {"pathPrefix", "path starts with "}};
  for (const auto& [key, lead] : kLists) {
    // The pointer is tested here because member takes a reference, and a rule may have no
    // conditions at all.
    if (auto values = texts(conditions ? member(*conditions, key) : nullptr); !values.empty()) {
      parts.push_back(lead + joined(values, " or "));
    }
  }
  struct flag {
    const char* key;
    const char* yes;
    const char* no;
  };
  static constexpr flag kFlags[] = {
      {"hasQuery", "has a query", "has no query"},
      {"hasFragment", "has a fragment", "has no fragment"},
      {"deviceLocked", "this computer is locked", "this computer is not locked"},
  };
  for (const flag& f : kFlags) {
    const json* v = conditions ? member(*conditions, f.key) : nullptr;
    // False is a condition of its own: "hasQuery": false reads "has no query", while a missing key
    // adds nothing.
    if (v != nullptr && v->is_boolean()) parts.push_back(v->get<bool>() ? f.yes : f.no);
  }
  const std::string when = parts.empty() ? "Any URL" : "If " + joined(parts, " and ");
  return when + " \u2192 " + ruleActionWord(member(rule, "action"));
}

std::pair<std::vector<RuleSetRow>, Default> FoldRuleSets(const std::vector<api::Object>& sets) {
  std::vector<RuleSetRow> rows;
  std::optional<Default> def;
  for (const api::Object& o : sets) {
    const json& spec = o.Spec;
    RuleSetRow row{.Name = o.Metadata.Name, .Priority = priorityOf(member(spec, "priority"))};
    const json* ws = member(spec, "workstations");
    // A selector that is not an object, such as the text "team", is replaced by JSON null and so
    // reads "Every workstation".
    row.Workstations = urlSelectorSentence(ws != nullptr && ws->is_object() ? *ws : json());
    const json* rules = member(spec, "rules");
    if (rules != nullptr && rules->is_array()) {
      std::size_t n = 0;
      for (const json& rule : *rules) {
        // Numbers follow the stored order from 1, the same counting that urlRuleLabel uses. An
        // element that is no rule still takes a number, so later ones do not shift.
        row.Rules.push_back(std::to_string(++n) + ". " + urlRuleSentence(rule));
      }
    }
    // The first rule set of that name decides; the tool lists each name once.
    if (o.Metadata.Name == "default" && !def) def = foldURLDefault(rules);
    rows.push_back(std::move(row));
  }
  // Higher priority first, then by name, so priorities 10 for "b", 10 for "a" and 50 for "c" give
  // c, a, b.
  std::ranges::stable_sort(rows, [](const RuleSetRow& a, const RuleSetRow& b) {
    if (a.Priority != b.Priority) return a.Priority > b.Priority;
    return a.Name < b.Name;
  });
  // Unlike an edited default, a missing one may be changed, since no existing rules would be lost.
  if (!def) {
    def = Default{.Value = "",
                  .CanChange = true,
                  .Description = "There is no default rule set. Choosing an action creates one."};
  }
  return {std::move(rows), std::move(*def)};
}

}  // namespace qm::urlopens
