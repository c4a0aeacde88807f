// The fixed documents that single daemon routes answer with or take as
// their body: MCP providers, coding-agent credentials, resolved
// configurations, secret references and access reviews, subject access,
// user preferences, devtools, terminal pane search and session input.
//
// Every one decodes and encodes through base/json/record.h:
//
//   auto refs = base::DecodeJSON<qm::api::SecretReferences>(body);
//   std::string request = base::EncodeJSON(qm::api::SecretAccessReviewRequest{{"user:ana"}});
//
// Keys without an "omitted when empty" note are always written, an empty
// list or map there as null.
//
// Thread-safety: value types.
#ifndef PKG_API_ROUTE_DOCS_H_
#define PKG_API_ROUTE_DOCS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "base/json/fwd.h"
#include "pkg/api/raw_json.h"
#include "pkg/api/time.h"

namespace qm::api {

// Omitted when empty: URL, Origin.
struct ConnectableMCPProvider {
  std::string URL{};
  std::string Kind{};
  std::string Name{};
  std::string Origin{};
  bool operator==(const ConnectableMCPProvider&) const = default;
  static const base::FieldSet<ConnectableMCPProvider>& JSONFields();
};

// Omitted when empty: Managed, Integration.
struct CodingAgentCredential {
  std::string State{};
  bool Managed = false;
  std::string Integration{};
  bool operator==(const CodingAgentCredential&) const = default;
  static const base::FieldSet<CodingAgentCredential>& JSONFields();
};

// Omitted when empty: Refused, Reason, Ref, RefOwner, UID, Generation,
// Field, Policy.
struct AppliedConfig {
  std::string Name{};
  std::string Source{};
  int Priority = 0;
  bool Refused = false;
  std::string Reason{};
  std::string Ref{};
  std::string RefOwner{};
  std::string UID{};
  std::int64_t Generation = 0;
  std::string Field{};
  std::string Policy{};
  bool operator==(const AppliedConfig&) const = default;
  static const base::FieldSet<AppliedConfig>& JSONFields();
};

struct ResolvedConfigurationCapabilities {
  bool InterruptsTurn = false;
  bool TakesAttachments = false;
  bool operator==(const ResolvedConfigurationCapabilities&) const = default;
  static const base::FieldSet<ResolvedConfigurationCapabilities>& JSONFields();
};

// Omitted when empty: Declared, Defaulted.
struct IdleCap {
  std::string Max{};
  std::string Source{};
  std::string Declared{};
  bool Defaulted = false;
  bool operator==(const IdleCap&) const = default;
  static const base::FieldSet<IdleCap>& JSONFields();
};

// Omitted when empty: LockedBy.
struct BlockedEnvironmentOverride {
  std::string Name{};
  std::vector<std::string> LockedBy{};
  bool operator==(const BlockedEnvironmentOverride&) const = default;
  static const base::FieldSet<BlockedEnvironmentOverride>& JSONFields();
};

// Always written: EffectiveConfigHash, AppliedConfigs, Effective. The rest
// is omitted when empty; EnvironmentLocks only when absent (a present empty
// list is written as []).
struct ResolvedConfiguration {
  std::string Workstation{};
  std::string Object{};
  std::string EffectiveConfigHash{};
  std::vector<AppliedConfig> AppliedConfigs{};
  RawJSON Effective{};
  std::string ConfigCurrency{};
  std::string ConfigCurrencyAt{};
  std::string EgressCurrency{};
  std::string EgressCurrencyAt{};
  std::string CloudIdentity{};
  std::optional<ResolvedConfigurationCapabilities> Capabilities{};
  std::optional<qm::api::IdleCap> IdleCap{};
  std::vector<BlockedEnvironmentOverride> BlockedEnvironmentOverrides{};
  std::optional<std::vector<BlockedEnvironmentOverride>> EnvironmentLocks{};
  bool operator==(const ResolvedConfiguration&) const = default;
  static const base::FieldSet<ResolvedConfiguration>& JSONFields();
};

// Omitted when empty: Site, Owner, Reaches (when absent).
struct SecretReference {
  std::string Kind{};
  std::string Name{};
  std::string Site{};
  std::string Variable{};
  std::string Owner{};
  std::optional<int> Reaches{};
  bool operator==(const SecretReference&) const = default;
  static const base::FieldSet<SecretReference>& JSONFields();
};

// Omitted when empty: Hidden (when absent), Truncated, IndexIncomplete.
struct SecretReferences {
  std::string Secret{};
  std::vector<SecretReference> References{};
  std::optional<int> Hidden{};
  bool Truncated = false;
  bool IndexIncomplete = false;
  bool operator==(const SecretReferences&) const = default;
  static const base::FieldSet<SecretReferences>& JSONFields();
};

struct SecretAccessReviewRequest {
  std::vector<std::string> Subjects{};
  bool operator==(const SecretAccessReviewRequest&) const = default;
  static const base::FieldSet<SecretAccessReviewRequest>& JSONFields();
};

struct SecretAccessReview {
  std::vector<std::string> Allowed{};
  std::vector<std::string> Denied{};
  bool operator==(const SecretAccessReview&) const = default;
  static const base::FieldSet<SecretAccessReview>& JSONFields();
};

// Omitted when empty: OwnerScope.
struct PolicyRule {
  std::vector<std::string> APIGroups{};
  std::vector<std::string> Resources{};
  std::vector<std::string> Verbs{};
  bool OwnerScope = false;
  bool operator==(const PolicyRule&) const = default;
  static const base::FieldSet<PolicyRule>& JSONFields();
};

// Omitted when empty: Group.
struct AccessBinding {
  std::string Kind{};
  std::string Name{};
  std::string Role{};
  std::string Group{};
  bool operator==(const AccessBinding&) const = default;
  static const base::FieldSet<AccessBinding>& JSONFields();
};

struct GlobalGrant {
  std::string Binding{};
  std::string Role{};
  std::vector<PolicyRule> Rules{};
  bool operator==(const GlobalGrant&) const = default;
  static const base::FieldSet<GlobalGrant>& JSONFields();
};

// Omitted when empty: Bindings.
struct NamespaceAccess {
  std::vector<PolicyRule> Rules{};
  std::vector<AccessBinding> Bindings{};
  bool operator==(const NamespaceAccess&) const = default;
  static const base::FieldSet<NamespaceAccess>& JSONFields();
};

struct SubjectAccess {
  std::string Subject{};
  std::vector<GlobalGrant> Global{};
  // Keyed by namespace.
  std::map<std::string, NamespaceAccess> Namespaces{};
  std::map<std::string, std::vector<AccessBinding>> OrgBindings{};
  std::map<std::string, std::vector<std::string>> Groups{};
  bool operator==(const SubjectAccess&) const = default;
  static const base::FieldSet<SubjectAccess>& JSONFields();
};

struct UserPreferencesProfile {
  std::string Subject{};
  std::map<std::string, std::string> Preferences{};
  bool operator==(const UserPreferencesProfile&) const = default;
  static const base::FieldSet<UserPreferencesProfile>& JSONFields();
};

struct Devtool {
  std::string Name{};
  std::string Description{};
  std::string Group{};
  bool operator==(const Devtool&) const = default;
  static const base::FieldSet<Devtool>& JSONFields();
};

struct Devtools {
  std::vector<Devtool> Devtools{};
  bool operator==(const qm::api::Devtools&) const = default;
  static const base::FieldSet<qm::api::Devtools>& JSONFields();
};

struct TerminalPaneSearch {
  std::string Pane{};
  std::string Text{};
  bool operator==(const TerminalPaneSearch&) const = default;
  static const base::FieldSet<TerminalPaneSearch>& JSONFields();
};

// Omitted when empty: Line. ScreenAt is always written; kZeroTime when the
// daemon gave no time.
struct TerminalPaneSearchResult {
  bool Found = false;
  std::string Line{};
  base::NanoTime ScreenAt = kZeroTime;
  bool operator==(const TerminalPaneSearchResult&) const = default;
  static const base::FieldSet<TerminalPaneSearchResult>& JSONFields();
};

// Omitted when empty: Joined, AnswersRun, Answers.
struct SessionInputResult {
  std::int64_t Input = 0;
  std::int64_t Replaced = 0;
  std::int64_t Joined = 0;
  std::string Kind{};
  std::int64_t AnswersRun = 0;
  std::int64_t Answers = 0;
  bool operator==(const SessionInputResult&) const = default;
  static const base::FieldSet<SessionInputResult>& JSONFields();
};

}  // namespace qm::api

#endif  // PKG_API_ROUTE_DOCS_H_
