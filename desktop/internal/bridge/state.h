// State: the one document the page draws everything from.
//
// The App keeps it under its lock; every writer changes it with the lock
// held, releases the lock and pushes, and the page replaces its whole copy
// with each pushed document:
//
//   {
//     std::lock_guard lock(mu_);
//     state_.ActionError = "Couldn't start web: the daemon is down";
//     state_.ActionClass = "error";
//   }
//   push();
//
// Members are written in declaration order under the JSON keys of
// State::JSONFields() (state_fields.cc). Keys marked "omit" there are left
// out when false, 0, empty or absent; the others are always written, a list
// or map never made as null. Values whose layout belongs to code not in this
// package yet are RawJSON, written as their owner encoded them.
//
// Thread-safety: a plain value; the App lock guards the App's copy.
#ifndef DESKTOP_INTERNAL_BRIDGE_STATE_H_
#define DESKTOP_INTERNAL_BRIDGE_STATE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/bridge/raw_json.h"
#include "desktop/internal/bridge/routeflags/routes.h"
#include "desktop/internal/bridge/urlrequests/page.h"
#include "desktop/internal/bridge/workstation_row.h"
#include "desktop/internal/qm/account_folds.h"
#include "desktop/internal/qm/agent_session.h"
#include "desktop/internal/qm/bindings/page.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/urlopens/urlopens.h"

namespace qm::bridge {

// The local daemon as the last status read saw it.
struct Daemon {
  bool Alive = false;
  std::int64_t Pid = 0;
  std::string Version{};
  // Status reads have failed since the one these values came from; the
  // card says so. Not sent to the page.
  bool Unread = false;

  bool operator==(const Daemon&) const = default;
  static const base::FieldSet<Daemon>& JSONFields();
};

// The account card. The status read fills it; its attention counts are
// derived at every writing.
struct Account {
  std::string Name{};
  std::string Detail{};
  // The control plane to sign out of; empty when none can be.
  std::string SignOut{};
  bool SignIn = false;
  std::string SignInURL{};
  // The attention marks, derived at every writing.
  std::int64_t AccountCount = 0;
  std::string AccountLabel{};
  std::int64_t AboutCount = 0;
  std::string AboutLabel{};
  std::int64_t URLCount = 0;
  std::string URLLabel{};
  std::string Attention{};

  bool operator==(const Account&) const = default;
  static const base::FieldSet<Account>& JSONFields();
};

// The ssh include state; Detail is derived at every writing.
struct SSHConfig {
  bool Known = false;
  bool Installed = false;
  std::string State{};
  std::string ConfigPath{};
  std::string IncludePath{};
  bool Misordered = false;
  bool StalePath = false;
  // Each shadowing as "alias ← pattern".
  std::vector<std::string> Shadowed{};
  std::string Detail{};

  bool operator==(const SSHConfig&) const = default;
  static const base::FieldSet<SSHConfig>& JSONFields();
};

struct UsageSummary {
  bool Known = false;
  bool Enabled = false;
  bool SignedIn = false;

  bool operator==(const UsageSummary&) const = default;
  static const base::FieldSet<UsageSummary>& JSONFields();
};

// Whether and with which provider this computer runs local workstations.
struct LocalProviderNotice {
  std::string Verdict{};
  std::string Title{};
  std::string Text{};
  std::string Reason{};
  std::string DocsURL{};
  std::string DocsLabel{};
  bool LocalUnavailable = false;
  std::string Class{};
  std::string CreateBlocked{};
  // Read by the runtime shares fold; never sent to the page.
  std::string Provider{};

  bool operator==(const LocalProviderNotice&) const = default;
  static const base::FieldSet<LocalProviderNotice>& JSONFields();
};

// The Requested URLs page and the Opening URLs tab of Settings
// (urlrequests/page.h).
using urlrequests::URLOpens;

// The Ports page: the folded document, whose keys stand at the top level of
// the written object, followed by what the binding reads add to it.
struct Bindings {
  bindings::Page Page{};
  bool Open = false;
  bool Loaded = false;
  // Both left out when empty.
  std::string ErrorTitle{};
  std::string Error{};

  bool operator==(const Bindings&) const = default;
};

// A sign-in in progress. The last four are derived at every writing.
struct Login {
  bool Active = false;
  std::string UserCode{};
  std::string VerifyURL{};
  bool Done = false;
  bool OK = false;
  std::string Error{};
  std::string DismissLabel{};
  std::string Failure{};
  bool CanReopen = false;
  bool CodeInSteps = false;

  bool operator==(const Login&) const = default;
  static const base::FieldSet<Login>& JSONFields();
};

struct OnboardingStep {
  std::string Key{};
  std::string Label{};
  // "pending", "running", "done" or "failed".
  std::string Status{};
  std::string Detail{};
  std::string StateLabel{};
  std::string Class{};
  // The usage-summary choice the step carries; not sent to the page.
  bool usageSummaryOn = false;

  bool operator==(const OnboardingStep&) const = default;
  static const base::FieldSet<OnboardingStep>& JSONFields();
};

// A tool the page may ask the version of.
struct Tool {
  std::string Key{};
  std::string Name{};
  bool AppOnly = false;

  bool operator==(const Tool&) const = default;
  static const base::FieldSet<Tool>& JSONFields();
};

struct DiagnosticsNote {
  std::string Text{};
  // "warn", or empty.
  std::string Tone{};

  bool operator==(const DiagnosticsNote&) const = default;
  static const base::FieldSet<DiagnosticsNote>& JSONFields();
};

struct Diagnostics {
  bool Done = false;
  std::string Path{};
  std::vector<DiagnosticsNote> Notes{};

  bool operator==(const Diagnostics&) const = default;
  static const base::FieldSet<Diagnostics>& JSONFields();
};

struct State {
  routeflags::Routes Routes{};
  bool LocalStoreDenied = false;
  std::uint64_t Delivery = 0;
  std::string Version{};
  std::string AppVersion{};
  std::string DataDir{};
  bool LoggedIn = false;
  bool FeedbackAsksEmail = false;
  std::vector<Workstation> Workstations{};
  std::optional<Workstation> LocalRuntime{};                 // omit
  RawJSON RuntimeShares{};                                   // omit
  std::string WorkstationsTab{};
  std::string WorkstationsGrouping{};
  qm::EmptyFleets EmptyFleet{};                              // derived
  RawJSON WorkstationsHost{"{}"};                            // derived
  std::vector<RawJSON> Origins{};
  std::vector<RawJSON> Reauth{};
  std::vector<RawJSON> SessionEnding{};
  bridge::Account Account{};
  bool CanAddOrigin = false;
  bridge::Daemon Daemon{};
  bridge::SSHConfig SSHConfig{};
  std::int64_t AutoStart = 0;
  std::optional<qm::ManagedSignIn> ManagedSignIn{};          // omit
  RawJSON LaunchAtLogin{"{}"};                               // derived
  bridge::UsageSummary UsageSummary{};
  RawJSON DaemonCard{"{}"};                                  // derived
  RawJSON SetupCheck{"{}"};                                  // derived
  RawJSON SetupItems{"{}"};                                  // derived
  std::string DiagButton{};                                  // derived
  std::optional<qm::ErrorBanner> ErrorBanner{};              // omit, derived
  RawJSON DefaultSocket{};                                   // omit
  RawJSON ClientUpdate{"{}"};
  std::string UpdateCheck{};                                 // omit
  std::string RuntimeSummary{};
  std::string RuntimeClass{};
  std::string OtherDockerRuntime{};
  std::vector<std::string> DockerRepair{};                   // omit
  std::string DockerContext{};                               // omit
  std::string DockerContextName{};                           // omit
  std::string RuntimeDefault{};                              // derived
  std::string RuntimeActionLabel{};
  LocalProviderNotice LocalProvider{};
  RawJSON VMPlatform{"{}"};
  std::vector<RawJSON> ModelEndpoints{};                     // omit
  bridge::URLOpens URLOpens{};
  bridge::Bindings Bindings{};
  std::vector<RawJSON> WindowsServices{};                    // omit
  std::string Error{};
  std::string ErrorTitle{};
  bool ErrorHard = false;
  std::string ActionError{};
  std::string ActionClass{};
  bridge::Login Login{};
  RawJSON GitHub{"{}"};                                      // derived
  // Made at the first mark; a cleared mark is erased, never stored false.
  std::optional<std::map<std::string, bool>> Busy{};
  std::vector<OnboardingStep> Onboarding{};
  bool OnboardingEnded = false;
  std::string TermsAgreement{};                              // derived
  bool FirstRun = false;
  bool Loaded = false;
  std::map<std::string, std::string> Tools{};
  std::vector<Tool> ToolCatalog{};
  bool HasThirdPartyNotices = false;
  std::vector<qm::AgentSession> Sessions{};                  // omit
  std::map<std::string, std::uint64_t> SessionRefreshes{};   // omit
  std::map<std::string, std::uint64_t> SessionMissing{};     // omit
  std::uint64_t SessionMissingFloor = 0;                     // omit
  bool SessionsLoaded = false;                               // omit
  std::string SessionsError{};                               // omit
  bool SessionsTruncated = false;                            // omit
  bool SessionsLoadingMore = false;                          // omit
  std::string SessionsSearch{};                              // omit
  std::string SessionsScope{};
  std::string SessionSummary{};                              // omit
  std::int64_t SessionsNeedingPerson = 0;                    // omit
  std::string SessionSummaryMine{};                          // omit
  std::int64_t SessionsNeedingPersonMine = 0;                // omit
  std::string SessionTimestamps{};                           // omit
  std::string SessionToolLevel{};                            // omit
  std::string SessionShowMode{};                             // omit
  std::string SessionConversationWidth{};                    // omit
  std::string SessionDrawerDock{};                           // omit
  std::int64_t SessionDrawerWidth = 0;                       // omit
  std::string SessionScope{};                                // omit
  std::vector<std::string> SessionCollapsedGroups{};         // omit
  std::vector<RawJSON> Terminals{};                          // omit
  bool TerminalsLoaded = false;                              // omit
  std::string TerminalsError{};                              // omit
  std::string TerminalSection{};                             // omit, derived
  std::string TerminalSummary{};                             // omit
  std::string ProjectSummary{};                              // omit, derived
  std::string TerminalClientNote{};                          // omit
  RawJSON TerminalPane{};                                    // omit
  std::vector<std::uint64_t> TerminalParked{};               // omit, derived
  std::vector<RawJSON> TerminalTree{};                       // omit, derived
  std::string TerminalSelected{};                            // omit, derived
  RawJSON TerminalStrip{};                                   // omit, derived
  RawJSON TerminalSteps{"{}"};                               // derived
  RawJSON TerminalOpen{};                                    // omit, derived
  std::vector<std::string> TerminalCollapsed{};              // omit, derived
  RawJSON TerminalDrop{};                                    // omit
  bool FileChooser = false;                                  // omit
  std::vector<RawJSON> FileTransfers{};                      // omit
  std::int64_t FileTransfersMore = 0;                        // omit
  std::string FileTransfersMoreText{};                       // omit
  std::string DiagCommand{};
  bridge::Diagnostics Diagnostics{};
  std::uint64_t ErrorLogRevision = 0;                        // derived

  // Whether the user is awaited, which lights the status item's badge.
  bool waiting() const;

  static const base::FieldSet<State>& JSONFields();
};

}  // namespace qm::bridge

namespace base {

class DecodeContext;
template <class T>
struct JSONCodec;

// The page document's keys and the read keys in one object.
template <>
struct JSONCodec<qm::bridge::Bindings> {
  static Expected<> Decode(const nlohmann::json& v, qm::bridge::Bindings& out,
                           DecodeContext& ctx);
  static nlohmann::json Encode(const qm::bridge::Bindings& v);
  static void Write(const qm::bridge::Bindings& v, std::string& out);
  static bool IsEmpty(const qm::bridge::Bindings&) { return false; }
};

}  // namespace base

#endif  // DESKTOP_INTERNAL_BRIDGE_STATE_H_
