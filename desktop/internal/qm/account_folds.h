// The small view records of the account and settings pages: the managed
// sign-in card, the attention summary, the error banner and the words of
// the sign-in dialog. Each is folded from values the page state holds.
//
//   std::optional<qm::ManagedSignIn> card = qm::FoldManagedSignIn(status.Managed);
//   qm::AccountAttention a = qm::FoldAccountAttention(ending, update, urls);
//   std::optional<qm::ErrorBanner> banner = qm::FoldErrorBanner(err, "", expired);
//
// Thread-safety: pure functions over values.
#ifndef DESKTOP_INTERNAL_QM_ACCOUNT_FOLDS_H_
#define DESKTOP_INTERNAL_QM_ACCOUNT_FOLDS_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/json/fwd.h"
#include "internal/cli/localapi/devicestatus/status.h"

namespace qm {

// The card that asks the user to sign in to the organisation that manages
// this computer, or says why that cannot be done.
struct ManagedSignIn {
  std::string ControlPlaneURL{};
  std::string Org{};
  std::string Title{};
  std::string Text{};
  bool CanSignIn = false;

  bool operator==(const ManagedSignIn&) const = default;
  static const base::FieldSet<ManagedSignIn>& JSONFields();
};

// The counts and labels of the account row's attention marks.
struct AccountAttention {
  int AccountCount = 0;
  std::string AccountLabel{};
  int AboutCount = 0;
  std::string AboutLabel{};
  int URLCount = 0;
  std::string URLLabel{};
  // The marks that apply, joined with ", "; empty when none does.
  std::string Attention{};

  bool operator==(const AccountAttention&) const = default;
  static const base::FieldSet<AccountAttention>& JSONFields();
};

struct ErrorBanner {
  std::string Title{};
  std::string Text{};

  bool operator==(const ErrorBanner&) const = default;
  static const base::FieldSet<ErrorBanner>& JSONFields();
};

// No card without a managed setting or once it is signed in.
std::optional<ManagedSignIn> FoldManagedSignIn(const std::optional<devicestatus::Managed>& managed);

AccountAttention FoldAccountAttention(int sessionsEnding, bool updateAvailable, int urlsWaiting);

// No banner without an error, nor while a session has expired (the
// re-authentication card speaks then).
std::optional<ErrorBanner> FoldErrorBanner(std::string_view err, std::string_view title,
                                           bool sessionExpired);

// The sign-in dialog's dismiss button: "Close" once done, else "Cancel".
std::string SignInDismiss(bool done);
// The failure shown when a sign-in ended without success.
std::string SignInFailure(std::string_view reason);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_ACCOUNT_FOLDS_H_
