/*
 * Turns the text of a flag document into a Document in stages: the JSON is read, the shape of the
 * rule-tier entries is checked, then numbers and flags are decoded. The decoders dereference
 * members such as now, rules and default without testing them again, so CheckShape has to run
 * first and with the same set of keys. A fault inside conditions does not fail the document; it
 * sets Unknown on the conditions of that rule. The result can list the context names a flag's
 * rules use, and conditions can be written back as JSON or reduced to one key.
 */
#include "internal/featureflag/document.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/json/number.h"
#include "base/json/write.h"
#include "internal/featureflag/lenient_json.h"

namespace qm::featureflag {
namespace {

using nlohmann::json;

// Members are found by their exact key: the shape check and the decoding
// must see the same members, or a member the check never looked at could be
// decoded.
const json* Member(const json& object, std::string_view key) {
  // Callers may pass a value of another type, such as a null document or a percent of 5, and get
  // nullptr. A member that holds null still gives a non-null pointer, which lets callers tell it
  // from an absent one.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool IsObject(const json* v) { return v != nullptr && v->is_object(); }
bool IsArray(const json* v) { return v != nullptr && v->is_array(); }

std::string Describe(const json& v) {
  if (base::IsAnyNumber(v)) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

base::Error TypeError(const json& v, std::string_view field, std::string_view type) {
  return base::Error("json: cannot decode " + Describe(v) + " into field " + std::string(field) +
                     " of type " + std::string(type));
}

// ---------------------------------------------------------------------------
// Shape.

base::Expected<> CheckRuleSet(const json* set) {
  // Only the presence of default is checked. A default of null passes and decodes to a Value that
  // holds nothing.
  if (!IsObject(set) || !set->contains("default")) return base::Fail("invalid flag rule set");
  const json* rules = Member(*set, "rules");
  if (!IsArray(rules)) return base::Fail("invalid flag rules");
  for (const json& rule : *rules) {
    if (!rule.is_object()) return base::Fail("invalid flag rule");
  }
  return {};
}

// Establishes what DecodeFlag and DecodeRules rely on: each declared entry has an object now, and
// now and each change have a default and an array of objects as rules. What is inside when, value
// and at is left to the decoders.
base::Expected<> CheckShape(const json& doc, const std::unordered_set<std::string>& rule_tier) {
  const json* flags = Member(doc, "flags");
  if (!IsObject(flags)) return base::Fail("invalid flag document");
  for (const auto& [key, entry] : flags->items()) {
    if (!rule_tier.contains(key)) continue;
    if (!entry.is_object()) return base::Fail("invalid flag entry");
    if (auto ok = CheckRuleSet(Member(entry, "now")); !ok) return ok;
    // An absent changes member is accepted, but an explicit null is not: Member returns a pointer
    // to the null, which then fails the array test.
    if (const json* changes = Member(entry, "changes")) {
      if (!changes->is_array()) return base::Fail("invalid flag changes");
      for (const json& change : *changes) {
        if (auto ok = CheckRuleSet(&change); !ok) return ok;
      }
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Conditions.

constexpr std::string_view kConditionKeys[] = {
    "orgs",   "namespaces",   "groups",  "subjects", "nodes",      "percent",   "signedIn",
    "inOrgs", "inNamespaces", "clients", "os",       "minVersion", "maxVersion"};

bool OnlyKeys(const json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  }
  return true;
}

// A text member; null reads as empty.
bool ReadText(const json& object, std::string_view key, std::string& out) {
  const json* m = Member(object, key);
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_string()) return false;
  out = m->get<std::string>();
  return true;
}

// Fills out only after the whole list has been read. An absent or null member leaves it without a
// value, while an empty array gives a present, empty list, which matches no client.
bool ReadTexts(const json& object, std::string_view key,
               std::optional<std::vector<std::string>>& out) {
  const json* m = Member(object, key);
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_array()) return false;
  std::vector<std::string> list;
  for (const json& item : *m) {
    if (item.is_null()) {
      list.emplace_back();
    } else if (item.is_string()) {
      list.push_back(item.get<std::string>());
    } else {
      return false;
    }
  }
  out = std::move(list);
  return true;
}

bool ReadGroups(const json& object, std::optional<std::vector<Group>>& out) {
  const json* m = Member(object, "groups");
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_array()) return false;
  std::vector<Group> groups;
  for (const json& item : *m) {
    Group g;
    // A null item becomes a group with empty texts here; Unreadable later marks the conditions
    // because the item is not an object.
    if (!item.is_null()) {
      if (!item.is_object() || !ReadText(item, "org", g.Org) || !ReadText(item, "name", g.Name)) {
        return false;
      }
    }
    groups.push_back(std::move(g));
  }
  out = std::move(groups);
  return true;
}

bool ReadPercent(const json& object, std::optional<Percent>& out) {
  const json* m = Member(object, "percent");
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_object()) return false;
  Percent p;
  if (!ReadText(*m, "by", p.By)) return false;
  // Without a number here Below stays 0. Unreadable marks that case, so the 0 is not mistaken for
  // a limit the document gave.
  if (const json* below = Member(*m, "below"); below != nullptr && !below->is_null()) {
    // Only an exact integer is taken: a below of 5.5 makes the conditions undecodable instead of
    // being rounded.
    std::optional<std::int64_t> v = base::ExactInt64(*below);
    if (!v) return false;
    p.Below = *v;
  }
  out = std::move(p);
  return true;
}

bool ReadFields(const json& v, Conditions& c) {
  // The two arrays are read in step by index, so an entry added to one needs its counterpart at
  // the same position in the other.
  std::optional<std::vector<std::string>>* lists[] = {
      &c.Orgs, &c.Namespaces, &c.Subjects, &c.Nodes, &c.InOrgs, &c.InNamespaces, &c.Clients, &c.OS};
  std::string_view list_keys[] = {"orgs",   "namespaces",   "subjects", "nodes",
                                  "inOrgs", "inNamespaces", "clients",  "os"};
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    if (!ReadTexts(v, list_keys[i], *lists[i])) return false;
  }
  if (!ReadGroups(v, c.Groups) || !ReadPercent(v, c.Percent)) return false;
  if (const json* m = Member(v, "signedIn"); m != nullptr && !m->is_null()) {
    if (!m->is_boolean()) return false;
    c.SignedIn = m->get<bool>();
  }
  return ReadText(v, "minVersion", c.MinVersion) && ReadText(v, "maxVersion", c.MaxVersion);
}

// Finds members that ReadFields lets through, since it passes over unknown keys and treats null as
// absent. A new condition must be added to kConditionKeys as well as to ReadFields, or each rule
// that uses it is marked Unknown.
bool Unreadable(std::string_view key, const json& value) {
  if (value.is_null()) return true;
  if (std::find(std::begin(kConditionKeys), std::end(kConditionKeys), key) ==
      std::end(kConditionKeys)) {
    return true;
  }
  if (key == "percent") {
    // Member gives nullptr when value is not an object, so the lookup can come before the type
    // test. OnlyKeys runs last, once value is known to be an object.
    const json* below = Member(value, "below");
    return !value.is_object() || below == nullptr || below->is_null() ||
           !OnlyKeys(value, {"by", "below"});
  }
  if (key == "groups") {
    if (!value.is_array()) return true;
    for (const json& g : value) {
      if (!g.is_object() || !OnlyKeys(g, {"org", "name"})) return true;
    }
  }
  return false;
}

// There are two degrees of failure. A member of the wrong type discards everything and leaves just
// Unknown, so {"clients": ["desktop"], "signedIn": "yes"} keeps no Clients. A null member or an
// unknown key sets Unknown beside what was decoded, so {"clients": ["desktop"], "colour": "blue"}
// keeps its Clients.
Conditions DecodeConditions(const json& v) {
  Conditions c;
  if (!v.is_object() || !ReadFields(v, c)) {
    // A fresh object is returned because ReadFields may have filled part of c before it failed.
    Conditions unknown;
    unknown.Unknown = true;
    return unknown;
  }
  // ReadText gives the same empty text for an absent key and for "", so presence is recorded
  // separately.
  c.HasMinVersion = v.contains("minVersion");
  c.HasMaxVersion = v.contains("maxVersion");
  for (const auto& [key, value] : v.items()) {
    if (Unreadable(key, value)) c.Unknown = true;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Rules.

// REQUIRES: v passed the shape check.
Rule DecodeRule(const json& v) {
  Rule r;
  // A rule without when keeps the empty Conditions, whereas a when of null is decoded and comes
  // back Unknown.
  if (const json* when = Member(v, "when")) r.When = DecodeConditions(*when);
  if (const json* value = Member(v, "value")) r.Value = Value::FromJSON(*value);
  // This has to follow the decoding of when, which assigns the whole of r.When and would wipe the
  // mark.
  if (!OnlyKeys(v, {"when", "value"})) r.When.Unknown = true;
  return r;
}

std::vector<Rule> DecodeRules(const json& set) {
  std::vector<Rule> rules;
  for (const json& rule : *Member(set, "rules")) rules.push_back(DecodeRule(rule));
  return rules;
}

// Requires an entry that passed CheckShape, as now and the defaults are dereferenced untested. The
// one failure left is an at that is neither text nor null.
base::Expected<FlagDocument> DecodeFlag(const std::string& key, const json& entry) {
  FlagDocument flag;
  const json& now = *Member(entry, "now");
  flag.Now.Rules = DecodeRules(now);
  flag.Now.Default = Value::FromJSON(*Member(now, "default"));
  if (const json* changes = Member(entry, "changes")) {
    for (const json& change : *changes) {
      TimedRuleSet timed;
      // A missing or null at leaves At empty. The text is stored as it stands and is not parsed as
      // a time here.
      if (const json* at = Member(change, "at"); at != nullptr && !at->is_null()) {
        if (!at->is_string()) {
          return base::Fail(TypeError(*at, "flags." + key + ".changes.at", "string"));
        }
        timed.At = at->get<std::string>();
      }
      timed.Rules = DecodeRules(change);
      timed.Default = Value::FromJSON(*Member(change, "default"));
      flag.Changes.push_back(std::move(timed));
    }
  }
  return flag;
}

// Absent and null both read as 0. For schema that means a document without one is refused by the
// final check in ParseDocument; for refreshSeconds the 0 is kept.
base::Expected<std::int64_t> DecodeInt(const json& doc, std::string_view key) {
  const json* m = Member(doc, key);
  if (m == nullptr || m->is_null()) return 0;
  std::optional<std::int64_t> v = base::ExactInt64(*m);
  if (!v) return base::Fail(TypeError(*m, key, "int64"));
  return *v;
}

}  // namespace

base::Expected<Document> ParseDocument(std::string_view data,
                                       std::span<const Declaration> declarations) {
  std::unordered_set<std::string> rule_tier;
  for (const Declaration& d : declarations) {
    if (d.Tier == Tier::kRule) rule_tier.insert(d.Key);
  }
  auto parsed = ParseLenientJSON(data);
  if (!parsed) return base::Fail(parsed.error());
  const json& doc = *parsed;
  // null is let through so that CheckShape refuses it as "invalid flag document", while an array
  // or a number gets the decode message.
  if (!doc.is_object() && !doc.is_null()) {
    return base::Fail("json: cannot decode " + Describe(doc) + " into a flag document");
  }
  if (auto shaped = CheckShape(doc, rule_tier); !shaped) return base::Fail(shaped.error());

  Document out;
  auto schema = DecodeInt(doc, "schema");
  if (!schema) return base::Fail(schema.error());
  auto refresh = DecodeInt(doc, "refreshSeconds");
  if (!refresh) return base::Fail(refresh.error());
  out.Schema = *schema;
  out.RefreshSeconds = *refresh;
  // Flags this program does not declare are dropped unread: a control plane
  // may serve flags of newer clients in shapes this one does not know.
  for (const auto& [key, entry] : Member(doc, "flags")->items()) {
    // The filter must match the one in CheckShape, because DecodeFlag would dereference members of
    // an entry that was never checked.
    if (!rule_tier.contains(key)) continue;
    auto flag = DecodeFlag(key, entry);
    if (!flag) return base::Fail(flag.error());
    out.Flags.emplace(key, std::move(*flag));
  }
  // The schema is compared last, so a fault in shape or decoding is reported first: schema 2 with
  // flags of 5 gives "invalid flag document".
  if (out.Schema != 1) return base::Fail("unsupported flag document schema");
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> Document::ContextNames(
    std::string_view key) const {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  auto flag = Flags.find(std::string(key));
  if (flag == Flags.end()) return out;
  // The linear search keeps the order of first use, which a set would lose. With rules naming b,
  // a, then a, c, and a change naming d, the result is b, a, c, d.
  auto add = [](std::vector<std::string>& to, const std::optional<std::vector<std::string>>& from) {
    if (!from) return;
    for (const std::string& name : *from) {
      if (std::find(to.begin(), to.end(), name) == to.end()) to.push_back(name);
    }
  };
  auto scan = [&](const std::vector<Rule>& rules) {
    for (const Rule& r : rules) {
      add(out.first, r.When.InOrgs);
      add(out.second, r.When.InNamespaces);
    }
  };
  scan(flag->second.Now.Rules);
  for (const TimedRuleSet& change : flag->second.Changes) scan(change.Rules);
  return out;
}

base::Expected<std::string> Conditions::MarshalJSON() const {
  // An ordered object, so that the keys come out in the order of the fields.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto texts = [&](const char* key, const std::optional<std::vector<std::string>>& list) {
    if (list) out[key] = *list;
  };
  texts("orgs", Orgs);
  texts("namespaces", Namespaces);
  if (Groups) {
    // Starting from an explicit array makes an empty group list come out as [] and not as null.
    out["groups"] = nlohmann::ordered_json::array();
    // A braced list of pairs that start with a text becomes a JSON object in this library, so each
    // group is written as {"org": ..., "name": ...}.
    for (const Group& g : *Groups) out["groups"].push_back({{"org", g.Org}, {"name", g.Name}});
  }
  texts("subjects", Subjects);
  texts("nodes", Nodes);
  if (Percent) out["percent"] = {{"by", Percent->By}, {"below", Percent->Below}};
  if (SignedIn) out["signedIn"] = *SignedIn;
  texts("inOrgs", InOrgs);
  texts("inNamespaces", InNamespaces);
  texts("clients", Clients);
  texts("os", OS);
  // The flag keeps a version that was given as "" in the output; the second test covers Conditions
  // built in code with a version but without the flag.
  if (HasMinVersion || !MinVersion.empty()) out["minVersion"] = MinVersion;
  if (HasMaxVersion || !MaxVersion.empty()) out["maxVersion"] = MaxVersion;
  if (Unknown) out["unknownCondition"] = true;
  try {
    // Texts from a document may hold bytes that are not UTF-8; write them as
    // U+FFFD rather than fail.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::ordered_json::exception& e) {
    return base::Fail("write flag conditions", base::Error(e.what()));
  }
}

// Collects the keys under the same presence tests as MarshalJSON, apart from a false signedIn, so
// a condition added to one belongs in the other too. The order of the pushes does not matter,
// because the minimum is taken at the end.
std::string Conditions::FirstScopedField() const {
  std::vector<std::string_view> keys;
  if (Orgs) keys.push_back("orgs");
  if (Namespaces) keys.push_back("namespaces");
  if (Groups) keys.push_back("groups");
  if (Subjects) keys.push_back("subjects");
  if (Nodes) keys.push_back("nodes");
  if (Percent) keys.push_back("percent");
  if (SignedIn && *SignedIn) keys.push_back("signedIn");
  if (InOrgs) keys.push_back("inOrgs");
  if (InNamespaces) keys.push_back("inNamespaces");
  if (Clients) keys.push_back("clients");
  if (OS) keys.push_back("os");
  if (HasMinVersion || !MinVersion.empty()) keys.push_back("minVersion");
  if (HasMaxVersion || !MaxVersion.empty()) keys.push_back("maxVersion");
  if (Unknown) keys.push_back("unknownCondition");
  if (keys.empty()) return "";
  // Comparison is by bytes, not by field order: os and minVersion together give "minVersion",
  // since m sorts before o. The empty case has returned already, so min_element has an element to
  // point at.
  return std::string(*std::min_element(keys.begin(), keys.end()));
}

}  // namespace qm::featureflag
