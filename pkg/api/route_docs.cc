/*
 * Binds the members of the route documents to their JSON keys, one field table per type. The
 * shared record codec gets a table through JSONFields and does the reading and writing itself, so
 * no code here handles JSON text. Tables nest by type: a list such as AppliedConfigs takes the
 * codec on to its element's own table. Each table is a function-local static, built on the first
 * call and shared by reference afterwards. Whether a key may be missing from the output is decided
 * here, key by key, with kOmitEmpty.
 */
#include "pkg/api/route_docs.h"

#include "base/json/record.h"
#include "pkg/api/raw_json.h"
#include "pkg/api/time.h"

namespace qm::api {

using base::kOmitEmpty;

const base::FieldSet<ConnectableMCPProvider>& ConnectableMCPProvider::JSONFields() {
  using T = ConnectableMCPProvider;
  // Initialisation of a local static is thread-safe in C++, so concurrent first calls still build
  // one table. The strings are the wire names: changing one changes the format, while renaming a
  // member does not.
  static const base::FieldSet<T> fields{
      {"url", &T::URL, kOmitEmpty},
      {"kind", &T::Kind},
      {"name", &T::Name},
      {"origin", &T::Origin, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<CodingAgentCredential>& CodingAgentCredential::JSONFields() {
  using T = CodingAgentCredential;
  // For a bool, empty means false: an unmanaged credential has no "managed" key, so a reader must
  // take its absence as false.
  static const base::FieldSet<T> fields{
      {"state", &T::State},
      {"managed", &T::Managed, kOmitEmpty},
      {"integration", &T::Integration, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AppliedConfig>& AppliedConfig::JSONFields() {
  using T = AppliedConfig;
  // The two numbers behave differently at zero: a priority of 0 is written as 0, while a
  // generation of 0 disappears.
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"source", &T::Source},
      {"priority", &T::Priority},
      {"refused", &T::Refused, kOmitEmpty},
      {"reason", &T::Reason, kOmitEmpty},
      {"ref", &T::Ref, kOmitEmpty},
      {"refOwner", &T::RefOwner, kOmitEmpty},
      {"uid", &T::UID, kOmitEmpty},
      {"generation", &T::Generation, kOmitEmpty},
      {"field", &T::Field, kOmitEmpty},
      {"policy", &T::Policy, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<ResolvedConfigurationCapabilities>&
ResolvedConfigurationCapabilities::JSONFields() {
  using T = ResolvedConfigurationCapabilities;
  // Neither flag is omitted when false, so a present capabilities object states both answers
  // outright.
  static const base::FieldSet<T> fields{
      {"interruptsTurn", &T::InterruptsTurn},
      {"takesAttachments", &T::TakesAttachments},
  };
  return fields;
}

const base::FieldSet<IdleCap>& IdleCap::JSONFields() {
  using T = IdleCap;
  // "max" and "source" are written even as empty strings.
  static const base::FieldSet<T> fields{
      {"max", &T::Max},
      {"source", &T::Source},
      {"declared", &T::Declared, kOmitEmpty},
      {"defaulted", &T::Defaulted, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<BlockedEnvironmentOverride>& BlockedEnvironmentOverride::JSONFields() {
  using T = BlockedEnvironmentOverride;
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"lockedBy", &T::LockedBy, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<ResolvedConfiguration>& ResolvedConfiguration::JSONFields() {
  using T = ResolvedConfiguration;
  // Absence has two forms here. Capabilities and idleCap are optionals, so an absent one drops its
  // key, while a present one is written even if its members are all defaults. "effective" has no
  // omit flag, and its empty RawJSON text comes out as null.
  static const base::FieldSet<T> fields{
      {"workstation", &T::Workstation, kOmitEmpty},
      {"object", &T::Object, kOmitEmpty},
      {"effectiveConfigHash", &T::EffectiveConfigHash},
      {"appliedConfigs", &T::AppliedConfigs},
      {"effective", &T::Effective},
      {"configCurrency", &T::ConfigCurrency, kOmitEmpty},
      {"configCurrencyAt", &T::ConfigCurrencyAt, kOmitEmpty},
      {"egressCurrency", &T::EgressCurrency, kOmitEmpty},
      {"egressCurrencyAt", &T::EgressCurrencyAt, kOmitEmpty},
      {"cloudIdentity", &T::CloudIdentity, kOmitEmpty},
      {"capabilities", &T::Capabilities, kOmitEmpty},
      {"idleCap", &T::IdleCap, kOmitEmpty},
      {"blockedEnvironmentOverrides", &T::BlockedEnvironmentOverrides, kOmitEmpty},
      {"environmentLocks", &T::EnvironmentLocks, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<SecretReference>& SecretReference::JSONFields() {
  using T = SecretReference;
  // "reaches" is an optional count, so a known 0 is written as 0 and only an unknown count drops
  // the key. A plain int with the same flag would lose that difference.
  static const base::FieldSet<T> fields{
      {"kind", &T::Kind},
      {"name", &T::Name},
      {"site", &T::Site, kOmitEmpty},
      {"variable", &T::Variable},
      {"owner", &T::Owner, kOmitEmpty},
      {"reaches", &T::Reaches, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<SecretReferences>& SecretReferences::JSONFields() {
  using T = SecretReferences;
  // "hidden" follows the same optional rule, 0 being distinct from absent, while the two bools
  // below it appear only when true.
  static const base::FieldSet<T> fields{
      {"secret", &T::Secret},
      {"references", &T::References},
      {"hidden", &T::Hidden, kOmitEmpty},
      {"truncated", &T::Truncated, kOmitEmpty},
      {"indexIncomplete", &T::IndexIncomplete, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<SecretAccessReviewRequest>& SecretAccessReviewRequest::JSONFields() {
  using T = SecretAccessReviewRequest;
  // An empty subject list is sent as "subjects":null, not left out.
  static const base::FieldSet<T> fields{{"subjects", &T::Subjects}};
  return fields;
}

const base::FieldSet<SecretAccessReview>& SecretAccessReview::JSONFields() {
  using T = SecretAccessReview;
  static const base::FieldSet<T> fields{
      {"allowed", &T::Allowed},
      {"denied", &T::Denied},
  };
  return fields;
}

const base::FieldSet<PolicyRule>& PolicyRule::JSONFields() {
  using T = PolicyRule;
  // The three lists are written even when empty, so a rule keeps its shape; only "ownerScope" is
  // dropped, when false.
  static const base::FieldSet<T> fields{
      {"apiGroups", &T::APIGroups},
      {"resources", &T::Resources},
      {"verbs", &T::Verbs},
      {"ownerScope", &T::OwnerScope, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<AccessBinding>& AccessBinding::JSONFields() {
  using T = AccessBinding;
  static const base::FieldSet<T> fields{
      {"kind", &T::Kind},
      {"name", &T::Name},
      {"role", &T::Role},
      {"group", &T::Group, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<GlobalGrant>& GlobalGrant::JSONFields() {
  using T = GlobalGrant;
  // "rules" leads on to the PolicyRule table, which NamespaceAccess uses too, so a change there
  // affects both documents.
  static const base::FieldSet<T> fields{
      {"binding", &T::Binding},
      {"role", &T::Role},
      {"rules", &T::Rules},
  };
  return fields;
}

const base::FieldSet<NamespaceAccess>& NamespaceAccess::JSONFields() {
  using T = NamespaceAccess;
  // With no bindings the key is absent, whereas empty rules are still written as null.
  static const base::FieldSet<T> fields{
      {"rules", &T::Rules},
      {"bindings", &T::Bindings, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<SubjectAccess>& SubjectAccess::JSONFields() {
  using T = SubjectAccess;
  // No key here is optional, so a subject without access still gets all five. Map keys, such as
  // the namespaces, are data and do not appear in a table.
  static const base::FieldSet<T> fields{
      {"subject", &T::Subject},         {"global", &T::Global}, {"namespaces", &T::Namespaces},
      {"orgBindings", &T::OrgBindings}, {"groups", &T::Groups},
  };
  return fields;
}

const base::FieldSet<UserPreferencesProfile>& UserPreferencesProfile::JSONFields() {
  using T = UserPreferencesProfile;
  static const base::FieldSet<T> fields{
      {"subject", &T::Subject},
      {"preferences", &T::Preferences},
  };
  return fields;
}

const base::FieldSet<Devtool>& Devtool::JSONFields() {
  using T = Devtool;
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"description", &T::Description},
      {"group", &T::Group},
  };
  return fields;
}

// The alias has to be qualified: inside this member function plain Devtools finds the data member
// of that name, which is not a type.
const base::FieldSet<Devtools>& Devtools::JSONFields() {
  using T = qm::api::Devtools;
  static const base::FieldSet<T> fields{{"devtools", &T::Devtools}};
  return fields;
}

const base::FieldSet<TerminalPaneSearch>& TerminalPaneSearch::JSONFields() {
  using T = TerminalPaneSearch;
  static const base::FieldSet<T> fields{
      {"pane", &T::Pane},
      {"text", &T::Text},
  };
  return fields;
}

const base::FieldSet<TerminalPaneSearchResult>& TerminalPaneSearchResult::JSONFields() {
  using T = TerminalPaneSearchResult;
  // "screenAt" has no omit flag, so a result without a time writes year 1 and readers must compare
  // with kZeroTime. "line" is dropped when empty, which makes "found" the key to test for a match.
  static const base::FieldSet<T> fields{
      {"found", &T::Found},
      {"line", &T::Line, kOmitEmpty},
      {"screenAt", &T::ScreenAt},
  };
  return fields;
}

const base::FieldSet<SessionInputResult>& SessionInputResult::JSONFields() {
  using T = SessionInputResult;
  // "input" and "replaced" are written even at 0. "joined", "answersRun" and "answers" vanish at
  // 0, so for them a reader cannot tell zero from not given.
  static const base::FieldSet<T> fields{
      {"input", &T::Input},
      {"replaced", &T::Replaced},
      {"joined", &T::Joined, kOmitEmpty},
      {"kind", &T::Kind},
      {"answersRun", &T::AnswersRun, kOmitEmpty},
      {"answers", &T::Answers, kOmitEmpty},
  };
  return fields;
}

}  // namespace qm::api
