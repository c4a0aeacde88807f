// The account page's view records.
#include "desktop/internal/qm/account_folds.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "base/json/record.h"

namespace qm {

const base::FieldSet<ManagedSignIn>& ManagedSignIn::JSONFields() {
  using T = ManagedSignIn;
  static const base::FieldSet<T> fields{
      {"controlPlaneURL", &T::ControlPlaneURL},
      {"org", &T::Org},
      {"title", &T::Title},
      {"text", &T::Text},
      {"canSignIn", &T::CanSignIn},
  };
  return fields;
}

const base::FieldSet<AccountAttention>& AccountAttention::JSONFields() {
  using T = AccountAttention;
  // The entries stand in the order in which the keys are written. KeysInTheirOrder compares the
  // whole encoded string, so moving one here fails that test.
  static const base::FieldSet<T> fields{
      {"accountCount", &T::AccountCount}, {"accountLabel", &T::AccountLabel},
      {"aboutCount", &T::AboutCount},     {"aboutLabel", &T::AboutLabel},
      {"urlCount", &T::URLCount},         {"urlLabel", &T::URLLabel},
      {"attention", &T::Attention},
  };
  return fields;
}

const base::FieldSet<ErrorBanner>& ErrorBanner::JSONFields() {
  using T = ErrorBanner;
  static const base::FieldSet<T> fields{
      {"title", &T::Title},
      {"text", &T::Text},
  };
  return fields;
}

std::optional<ManagedSignIn> FoldManagedSignIn(
    const std::optional<devicestatus::Managed>& managed) {
  if (!managed || managed->SignedIn) return std::nullopt;
  // Both values are copied even when one is empty, so the card of an incomplete setting still
  // carries the half that is set.
  ManagedSignIn card{.ControlPlaneURL = managed->ControlPlaneURL, .Org = managed->Org};
  std::vector<std::string_view> missing;
  if (managed->ControlPlaneURL.empty()) missing.push_back("ControlPlaneURL");
  if (managed->Org.empty()) missing.push_back("Org");
  // The number of empty values picks the card. Both empty counts as a setting that could not be
  // read; one empty names the field to set, so Org "acme" without a URL asks for ControlPlaneURL.
  if (missing.size() == 2) {
    card.Title = "Quarrymint cannot read this computer's managed setting";
    card.Text =
        "Ask your administrator to check it. Until then, Quarrymint cannot run on this "
        "computer. To see the error, run qm auth status in a terminal.";
  } else if (missing.size() == 1) {
    card.Title = "This computer's managed setting is incomplete";
    card.Text = fmt::format(
        "Ask your administrator to set {}. Until then, Quarrymint cannot run on this computer.",
        missing[0]);
  } else {
    card.Title = "Sign in to your organization";
    card.Text = fmt::format(
        "Your organization manages this computer. Sign in to {} as a member of the {} org to use "
        "Quarrymint.",
        managed->ControlPlaneURL, managed->Org);
    // The other two branches leave CanSignIn at its default of false, since the sign-in text needs
    // both the URL and the org.
    card.CanSignIn = true;
  }
  return card;
}

// The two fixed labels are filled whatever the counts, so a label alone does not mean that its
// mark applies. URLLabel differs: it stays empty unless URLs wait.
AccountAttention FoldAccountAttention(int sessionsEnding, bool updateAvailable, int urlsWaiting) {
  AccountAttention a{
      .AccountCount = sessionsEnding,
      .AccountLabel = "Sign in again",
      .AboutCount = updateAvailable ? 1 : 0,
      .AboutLabel = "Update available",
      .URLCount = urlsWaiting,
  };
  if (urlsWaiting > 0) {
    a.URLLabel =
        fmt::format("{} {} waiting for an answer", urlsWaiting, urlsWaiting == 1 ? "URL" : "URLs");
  }
  // The marks are views into the labels of a, so those must not change before the join below.
  // Their order is fixed: 3 sessions, an update and 2 URLs give "Sign in again, Update available,
  // 2 URLs waiting for an answer".
  std::vector<std::string_view> marks;
  if (sessionsEnding >= 1) marks.push_back(a.AccountLabel);
  if (updateAvailable) marks.push_back(a.AboutLabel);
  if (urlsWaiting > 0) marks.push_back(a.URLLabel);
  a.Attention = fmt::format("{}", fmt::join(marks, ", "));
  return a;
}

std::optional<ErrorBanner> FoldErrorBanner(std::string_view err, std::string_view title,
                                           bool sessionExpired) {
  if (err.empty() || sessionExpired) return std::nullopt;
  // The banner owns copies of both strings, so it may outlive the views passed in.
  return ErrorBanner{.Title = title.empty() ? "Something went wrong" : std::string(title),
                     .Text = std::string(err)};
}

std::string SignInDismiss(bool done) { return done ? "Close" : "Cancel"; }

std::string SignInFailure(std::string_view reason) {
  return reason.empty() ? "Sign-in failed" : std::string(reason);
}

}  // namespace qm
