/*
 * Checks the account page's folds by passing them plain values and comparing what comes back.
 * Three of the tests walk a table of cases, so covering another input there takes one more row.
 * The managed card and the error banner are compared as whole optional records, where nullopt
 * means that nothing is shown. The attention record is checked field by field and, in a test of
 * its own, as encoded JSON.
 */
#include "desktop/internal/qm/account_folds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"

namespace qm {
namespace {

TEST(FoldManagedSignInTest, CardFollowsWhatTheSettingLacks) {
  struct Case {
    const char* name;
    std::optional<devicestatus::Managed> managed;
    std::optional<ManagedSignIn> want;
  };
  // Equality covers every field of the card, so a field left out of a wanted record is expected to
  // be empty: "url missing" wants an empty ControlPlaneURL beside Org "acme". The Refusal texts in
  // two rows check that this field changes nothing in the result.
  const std::vector<Case> cases = {
      {"no setting", std::nullopt, std::nullopt},
      {"signed in",
       devicestatus::Managed{
           .ControlPlaneURL = "https://cp", .Org = "acme", .SignedIn = true, .Refusal = "ignored"},
       std::nullopt},
      {"both missing", devicestatus::Managed{.Refusal = "not shown"},
       ManagedSignIn{.Title = "Quarrymint cannot read this computer's managed setting",
                     .Text = "Ask your administrator to check it. Until then, Quarrymint cannot "
                             "run on this computer. To see the error, run qm auth status in a "
                             "terminal.",
                     .CanSignIn = false}},
      {"url missing", devicestatus::Managed{.Org = "acme"},
       ManagedSignIn{.Org = "acme",
                     .Title = "This computer's managed setting is incomplete",
                     .Text = "Ask your administrator to set ControlPlaneURL. Until then, "
                             "Quarrymint cannot run on this computer.",
                     .CanSignIn = false}},
      {"org missing", devicestatus::Managed{.ControlPlaneURL = "https://cp"},
       ManagedSignIn{.ControlPlaneURL = "https://cp",
                     .Title = "This computer's managed setting is incomplete",
                     .Text = "Ask your administrator to set Org. Until then, Quarrymint cannot "
                             "run on this computer.",
                     .CanSignIn = false}},
      {"complete", devicestatus::Managed{.ControlPlaneURL = "https://cp", .Org = "acme"},
       ManagedSignIn{.ControlPlaneURL = "https://cp",
                     .Org = "acme",
                     .Title = "Sign in to your organization",
                     .Text = "Your organization manages this computer. Sign in to https://cp as "
                             "a member of the acme org to use Quarrymint.",
                     .CanSignIn = true}},
  };
  for (const Case& c : cases) {
    // The rows share this one check, so the name is what tells which of them failed.
    EXPECT_EQ(FoldManagedSignIn(c.managed), c.want) << c.name;
  }
}

TEST(FoldAccountAttentionTest, LabelsAndSummary) {
  struct Case {
    int ending;
    bool update;
    int urls;
    std::string url_label;
    std::string attention;
  };
  // The rows with 1 and 2 URLs cover the singular and the plural. The last row sets all three
  // marks at once and so fixes their order in the summary.
  const std::vector<Case> cases = {
      {0, false, 0, "", ""},
      {1, false, 0, "", "Sign in again"},
      {0, true, 0, "", "Update available"},
      {0, false, 1, "1 URL waiting for an answer", "1 URL waiting for an answer"},
      {0, false, 2, "2 URLs waiting for an answer", "2 URLs waiting for an answer"},
      {3, true, 2, "2 URLs waiting for an answer",
       "Sign in again, Update available, 2 URLs waiting for an answer"},
  };
  for (const Case& c : cases) {
    // Several checks follow for each row; the trace adds the row's inputs to a failure of any of
    // them.
    SCOPED_TRACE(testing::Message() << c.ending << " " << c.update << " " << c.urls);
    AccountAttention a = FoldAccountAttention(c.ending, c.update, c.urls);
    EXPECT_EQ(a.AccountCount, c.ending);
    // The fixed label is expected in every row, also where the count is 0.
    EXPECT_EQ(a.AccountLabel, "Sign in again");
    EXPECT_EQ(a.AboutCount, c.update ? 1 : 0);
    EXPECT_EQ(a.AboutLabel, "Update available");
    EXPECT_EQ(a.URLCount, c.urls);
    EXPECT_EQ(a.URLLabel, c.url_label);
    EXPECT_EQ(a.Attention, c.attention);
  }
}

// Compares the full text, so it fixes the key order and also that zero counts and the empty
// urlLabel are written instead of left out.
TEST(FoldAccountAttentionTest, KeysInTheirOrder) {
  EXPECT_EQ(
      base::EncodeJSON(FoldAccountAttention(1, false, 0)),
      R"({"accountCount":1,"accountLabel":"Sign in again","aboutCount":0,)"
      R"("aboutLabel":"Update available","urlCount":0,"urlLabel":"","attention":"Sign in again"})");
}

TEST(FoldErrorBannerTest, ShownOnlyForAnErrorWithoutExpiredSession) {
  struct Case {
    const char* err;
    const char* title;
    bool expired;
    std::optional<ErrorBanner> want;
  };
  // The first two rows carry a title, which shows that a title alone brings up no banner and that
  // an expired session hides even a complete one.
  const std::vector<Case> cases = {
      {"", "T", false, std::nullopt},
      {"boom", "T", true, std::nullopt},
      {"boom", "", false, ErrorBanner{.Title = "Something went wrong", .Text = "boom"}},
      {"boom", "Couldn't start", false, ErrorBanner{.Title = "Couldn't start", .Text = "boom"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldErrorBanner(c.err, c.title, c.expired), c.want) << c.err << c.expired;
  }
}

TEST(SignInWordsTest, DismissAndFailure) {
  EXPECT_EQ(SignInDismiss(true), "Close");
  EXPECT_EQ(SignInDismiss(false), "Cancel");
  EXPECT_EQ(SignInFailure(""), "Sign-in failed");
  EXPECT_EQ(SignInFailure("code expired"), "code expired");
}

}  // namespace
}  // namespace qm
