// Field lists of the page state's own sub-records.
#include "base/json/record.h"
#include "desktop/internal/bridge/raw_json_codec.h"
#include "desktop/internal/bridge/state.h"

namespace qm::bridge {

// Each function here returns the table that ties a record's members to their JSON keys. The table
// is a function-local static, built on the first call and shared by reference afterwards. A member
// missing from its table is not written, which is how Daemon::Unread stays inside the App. Entries
// marked kOmitEmpty drop out when false or empty; the rest are written whatever their value.
const base::FieldSet<Daemon>& Daemon::JSONFields() {
  static const base::FieldSet<Daemon> fields{
      {"alive", &Daemon::Alive},
      {"pid", &Daemon::Pid},
      {"version", &Daemon::Version},
  };
  return fields;
}

// The sign-in and sign-out keys and the detail disappear when empty, but the attention counts and
// labels are always present: an account with nothing pending still carries "accountCount":0 and
// "accountLabel":"".
const base::FieldSet<Account>& Account::JSONFields() {
  static const base::FieldSet<Account> fields{
      {"name", &Account::Name},
      {"detail", &Account::Detail, base::kOmitEmpty},
      {"signOut", &Account::SignOut, base::kOmitEmpty},
      {"signIn", &Account::SignIn, base::kOmitEmpty},
      {"signInURL", &Account::SignInURL, base::kOmitEmpty},
      {"accountCount", &Account::AccountCount},
      {"accountLabel", &Account::AccountLabel},
      {"aboutCount", &Account::AboutCount},
      {"aboutLabel", &Account::AboutLabel},
      {"urlCount", &Account::URLCount},
      {"urlLabel", &Account::URLLabel},
      {"attention", &Account::Attention},
  };
  return fields;
}

// Nothing is omitted, so an include with no shadowing still writes "shadowed" as an empty list.
const base::FieldSet<SSHConfig>& SSHConfig::JSONFields() {
  using T = SSHConfig;
  static const base::FieldSet<T> fields{
      {"known", &T::Known},
      {"installed", &T::Installed},
      {"state", &T::State},
      {"configPath", &T::ConfigPath},
      {"includePath", &T::IncludePath},
      {"misordered", &T::Misordered},
      {"stalePath", &T::StalePath},
      {"shadowed", &T::Shadowed},
      {"detail", &T::Detail},
  };
  return fields;
}

const base::FieldSet<UsageSummary>& UsageSummary::JSONFields() {
  static const base::FieldSet<UsageSummary> fields{
      {"known", &UsageSummary::Known},
      {"enabled", &UsageSummary::Enabled},
      {"signedIn", &UsageSummary::SignedIn},
  };
  return fields;
}

// Only the verdict is always written; a default notice comes out as {"verdict":""}. Provider has
// no entry and so stays out of the document.
const base::FieldSet<LocalProviderNotice>& LocalProviderNotice::JSONFields() {
  using T = LocalProviderNotice;
  static const base::FieldSet<T> fields{
      {"verdict", &T::Verdict},
      {"title", &T::Title, base::kOmitEmpty},
      {"text", &T::Text, base::kOmitEmpty},
      {"reason", &T::Reason, base::kOmitEmpty},
      {"docsURL", &T::DocsURL, base::kOmitEmpty},
      {"docsLabel", &T::DocsLabel, base::kOmitEmpty},
      {"localUnavailable", &T::LocalUnavailable, base::kOmitEmpty},
      {"class", &T::Class, base::kOmitEmpty},
      {"createBlocked", &T::CreateBlocked, base::kOmitEmpty},
  };
  return fields;
}

// The key is "verifyUrl", unlike "signInURL" and "docsURL" in the other tables. JSON keys are
// case-sensitive, so the spelling matters to whoever reads the document.
const base::FieldSet<Login>& Login::JSONFields() {
  using T = Login;
  static const base::FieldSet<T> fields{
      {"active", &T::Active},
      {"userCode", &T::UserCode},
      {"verifyUrl", &T::VerifyURL},
      {"done", &T::Done},
      {"ok", &T::OK},
      {"error", &T::Error},
      {"dismissLabel", &T::DismissLabel},
      {"failure", &T::Failure},
      {"canReopen", &T::CanReopen},
      {"codeInSteps", &T::CodeInSteps},
  };
  return fields;
}

// usageSummaryOn has no entry, yet the defaulted operator== still compares it: two steps can be
// unequal and be written identically.
const base::FieldSet<OnboardingStep>& OnboardingStep::JSONFields() {
  using T = OnboardingStep;
  static const base::FieldSet<T> fields{
      {"key", &T::Key},
      {"label", &T::Label},
      {"status", &T::Status},
      {"detail", &T::Detail},
      {"stateLabel", &T::StateLabel},
      {"class", &T::Class},
  };
  return fields;
}

const base::FieldSet<Tool>& Tool::JSONFields() {
  static const base::FieldSet<Tool> fields{
      {"key", &Tool::Key},
      {"name", &Tool::Name},
      {"appOnly", &Tool::AppOnly},
  };
  return fields;
}

// A note without a tone still writes "tone":"".
const base::FieldSet<DiagnosticsNote>& DiagnosticsNote::JSONFields() {
  static const base::FieldSet<DiagnosticsNote> fields{
      {"text", &DiagnosticsNote::Text},
      {"tone", &DiagnosticsNote::Tone},
  };
  return fields;
}

// The elements of "notes" are records themselves, with their keys listed in DiagnosticsNote's
// table above.
const base::FieldSet<Diagnostics>& Diagnostics::JSONFields() {
  static const base::FieldSet<Diagnostics> fields{
      {"done", &Diagnostics::Done},
      {"path", &Diagnostics::Path},
      {"notes", &Diagnostics::Notes},
  };
  return fields;
}

}  // namespace qm::bridge
