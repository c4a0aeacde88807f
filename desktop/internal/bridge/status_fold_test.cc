// The pure folds of the status read and the reason cut.
#include "desktop/internal/bridge/status_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/bridge/pagecall/bounded_line.h"

namespace qm::bridge {
namespace {

qm::Origin origin(std::string name, bool loggedIn, std::string user = "") {
  return qm::Origin{.Name = name,
                    .URL = "https://" + name + ".example",
                    .Host = name + ".example",
                    .User = std::move(user),
                    .LoggedIn = loggedIn};
}

// The order of the origins matters only among signed-in ones: prod wins although the signed-out
// lab precedes it. When nobody is signed in, the first origin supplies the host and the sign-in
// URL, and an empty list leaves both unset. Whole records are compared, so a field that a case
// does not name must keep its default.
TEST(AccountRowTest, FirstSignedInControlPlaneElseAnInvitation) {
  struct Case {
    std::string name;
    std::vector<qm::Origin> origins;
    Account want;
  };
  const std::vector<Case> cases = {
      {"none known", {}, Account{.Name = "Not signed in", .SignIn = true}},
      {"known but signed out",
       {origin("lab", false), origin("prod", false)},
       Account{.Name = "Not signed in",
               .Detail = "lab.example",
               .SignIn = true,
               .SignInURL = "https://lab.example"}},
      {"second one signed in",
       {origin("lab", false), origin("prod", true, "alice")},
       Account{.Name = "alice", .Detail = "prod.example", .SignOut = "prod"}},
      {"signed in without a user",
       {origin("prod", true)},
       Account{.Name = "Signed in", .Detail = "prod.example", .SignOut = "prod"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accountRow(c.origins), c.want) << c.name;
  }
}

// Both folds take the reader's result, success or failure, and Known tells the two apart.
TEST(HostReaderFoldsTest, AFailedReaderEmptiesItsRecord) {
  const SSHConfig installed =
      sshConfigOf(sshinclude::Report{.ConfigPath = "/c",
                                     .IncludePath = "/i",
                                     .State = "installed",
                                     .Shadowed = {{"a", "b"}, {"c", "d*"}}});
  EXPECT_TRUE(installed.Known);
  EXPECT_TRUE(installed.Installed);
  // Each shadowed pair becomes one string joined by a left arrow, in the order reported.
  EXPECT_EQ(installed.Shadowed, (std::vector<std::string>{"a \u2190 b", "c \u2190 d*"}));
  // A misplaced include is still an answer from the reader, so the record is known but not
  // installed.
  const SSHConfig stale = sshConfigOf(sshinclude::Report{.State = "misplaced", .StalePath = true});
  EXPECT_TRUE(stale.Known);
  EXPECT_FALSE(stale.Installed);
  EXPECT_TRUE(stale.StalePath);
  // This is the failure readHost returns when the host supplies no reader.
  EXPECT_EQ(sshConfigOf(base::Fail(base::Error(std::string(kNoHostReader)))), SSHConfig{});
  // A successful report with an empty State folds to the same blank record as a failure.
  EXPECT_EQ(sshConfigOf(sshinclude::Report{}), SSHConfig{});

  EXPECT_EQ(usageSummaryOf(telemetry::Settings{.On = true, .Answered = true}, true),
            (UsageSummary{.Known = true, .Enabled = true, .SignedIn = true}));
  // SignedIn comes from the second argument, not from the reader, so it survives the failure that
  // clears the other two fields.
  EXPECT_EQ(usageSummaryOf(base::Fail(base::Error("no")), true),
            (UsageSummary{.Known = false, .Enabled = false, .SignedIn = true}));
}

// The limit counts bytes of the kept text, and the ellipsis comes on top: 400 letters and one more
// give 400 letters plus the three-byte mark, 403 bytes in all. With 397 letters the euro sign
// fills bytes 397 to 399 and fits; with 399 it would need bytes 399 to 401.
TEST(BoundedLineTest, CutsAtACharacterBoundary) {
  const std::string ascii400(400, 'a');
  const std::string euro = "\u20ac";  // three bytes
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"short", "boom", "boom"},
      {"exactly the limit", ascii400, ascii400},
      {"one byte over", ascii400 + "b", ascii400 + "\u2026"},
      // Byte 400 falls inside the euro sign that starts at 399: the whole
      // sign goes.
      {"cut inside a character", std::string(399, 'a') + euro + "tail",
       std::string(399, 'a') + "\u2026"},
      // The sign ends exactly at 400: it stays.
      {"character ends at the limit", std::string(397, 'a') + euro + "tail",
       std::string(397, 'a') + euro + "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(boundedLine(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace qm::bridge
