/*
 * Checks that the tool's status document decodes into its records, that other input is refused
 * with a fixed prefix, and that a list of origins becomes one subject per usable origin. The tests
 * work on literals in memory, so they need no daemon, tool or fixture and can run in any order.
 */
#include "desktop/internal/qm/auth_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/subjects_of.h"

namespace qm {
namespace {

TEST(DecodeCLIAuthStatusTest, ReadsTheToolsDocument) {
  // The raw string begins and ends with a newline, so this also covers the trimming; "futureKey"
  // shows that an unknown key, even one holding an object, is passed over.
  const auto doc = decodeCLIAuthStatus(R"(
{
  "cliVersion": "1.4.0",
  "dataDir": "/home/ada/.quarrymint",
  "daemon": {"running": true, "pid": 42, "version": "1.4.0"},
  "nodeUID": "node-1",
  "futureKey": {"ignored": true},
  "origins": [
    {
      "name": "acme", "url": "https://acme.example:8443", "user": "ada",
      "defaultNamespace": "team", "subject": "user:ada", "loggedIn": true,
      "writeConnection": "c1", "sessionExpiresAt": "2030-01-01T00:00:00Z",
      "backendVersion": "2.0", "reachable": true, "needsReauth": false,
      "groups": {"acme": ["dev", "ops"]}, "groupsUnreadable": false
    }
  ],
  "originsUnavailable": "",
  "managed": {"controlPlaneURL": "https://acme.example", "org": "acme", "signedIn": true},
  "localFleet": {"hasWorkstations": true, "unstampedRuntime": false}
}
)");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->CLIVersion, "1.4.0");
  EXPECT_EQ(doc->Daemon, (Daemon{true, 42, "1.4.0"}));
  EXPECT_EQ(doc->NodeUID, "node-1");
  ASSERT_EQ(doc->Origins.size(), 1u);
  EXPECT_EQ(doc->Origins[0].DefaultNamespace, "team");
  EXPECT_EQ(doc->Origins[0].SessionExpiresAt, "2030-01-01T00:00:00Z");
  ASSERT_TRUE(doc->Origins[0].Groups.has_value());
  EXPECT_EQ(doc->Origins[0].Groups->at("acme"), (std::vector<std::string>{"dev", "ops"}));
  ASSERT_TRUE(doc->Managed.has_value());
  EXPECT_TRUE(doc->Managed->SignedIn);
  ASSERT_TRUE(doc->LocalFleet.has_value());
  EXPECT_TRUE(doc->LocalFleet->HasWorkstations);
}

TEST(DecodeCLIAuthStatusTest, RefusesWhatIsNotTheDocument) {
  // In turn: empty, blank, an array instead of an object, a string where pid needs a number, and a
  // second document after the first.
  for (const char* out : {"", "   ", "[]", R"({"daemon": {"pid": "42"}})", "{} {}"}) {
    const auto doc = decodeCLIAuthStatus(out);
    ASSERT_FALSE(doc.has_value()) << out;
    EXPECT_TRUE(doc.error().Text().starts_with("decode the account status: ")) << out;
  }
}

TEST(SubjectsOfTest, SignedInOriginsOnly) {
  // globex has both a user and a subject, and the subject wins. initech is signed out and umbrella
  // has neither user nor subject, so both are missing from the map.
  std::vector<Origin> origins(4);
  origins[0] = {.Name = "acme", .User = "ada", .LoggedIn = true};
  origins[1] = {.Name = "globex", .User = "bob", .Subject = "group:ops", .LoggedIn = true};
  origins[2] = {.Name = "initech", .User = "carl", .LoggedIn = false};
  origins[3] = {.Name = "umbrella", .LoggedIn = true};
  const termtree::Subjects s = SubjectsOf(origins);
  // The bare user name stays bare here; stamping happens where owners are compared.
  EXPECT_EQ(s.ByOrigin(), (termtree::Subjects::Map{{"acme", "ada"}, {"globex", "group:ops"}}));
  // "self" is not among the origins given, yet it still has a subject.
  EXPECT_EQ(s.SubjectFor("self"), "user:local");
}

}  // namespace
}  // namespace qm
