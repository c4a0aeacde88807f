// The grant listing, one person's name, and the decoration of rows.
#include "desktop/internal/qm/session_shares.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/api/domain.h"
#include "pkg/api/object.h"

namespace qm {
namespace {

// The spec goes in as parsed JSON, so a case can hold members of the wrong type that a typed grant
// could not express. Malformed JSON throws here and fails the test. Owner references are added by
// the caller afterwards.
api::Object grant(const std::string& specJSON, const std::string& origin = "",
                  std::map<std::string, std::string> annotations = {}) {
  api::Object o;
  o.Kind = "Grant";
  o.Metadata.Origin = origin;
  o.Metadata.Annotations = std::move(annotations);
  o.Spec = nlohmann::json::parse(specJSON);
  return o;
}

// A fragment without outer braces; spec() completes it.
constexpr const char* kTarget = R"("target":{"kind":"AgentSession","matchName":"s1"})";

// rest must hold at least one member and no braces of its own, or the joined text is not valid
// JSON. For example "rights":["attach"] becomes {"target":{...},"rights":["attach"]}.
std::string spec(const std::string& rest) { return std::string("{") + kTarget + "," + rest + "}"; }

// An empty want means that the grant leaves no trace in the listing at all.
TEST(SessionShareListingTest, OnlyEnabledSessionGrantsWithARightCount) {
  struct Case {
    const char* name;
    std::string spec;
    std::vector<sessionShare> want;
  };
  // The case with both rights names the weaker one first, so Write cannot come from taking the
  // first right found. Only a boolean false disables a grant: the string "no" still counts as
  // enabled.
  const std::vector<Case> cases = {
      {"attach is Write", spec(R"("rights":["attach"],"subjects":["user:ada"])"),
       {{.role = "Write", .subjects = {"user:ada"}}}},
      {"transcript-read is Read", spec(R"("rights":["transcript-read"],"subjects":["user:bo"])"),
       {{.role = "Read", .subjects = {"user:bo"}}}},
      {"both is Write", spec(R"("rights":["transcript-read","attach"],"subjects":["a"])"),
       {{.role = "Write", .subjects = {"a"}}}},
      {"enabled true", spec(R"("enabled":true,"rights":["attach"])"), {{.role = "Write"}}},
      {"enabled not a boolean counts as enabled", spec(R"("enabled":"no","rights":["attach"])"),
       {{.role = "Write"}}},
      {"disabled", spec(R"("enabled":false,"rights":["attach"],"subjects":["a"])"), {}},
      {"no right", spec(R"("rights":["delete"],"subjects":["a"])"), {}},
      {"rights not a list", spec(R"("rights":"attach","subjects":["a"])"), {}},
      {"another kind",
       R"({"target":{"kind":"Workstation","matchName":"s1"},"rights":["attach"]})", {}},
      {"empty matchName", R"({"target":{"kind":"AgentSession","matchName":""},"rights":["attach"]})",
       {}},
      {"matchName not a string",
       R"({"target":{"kind":"AgentSession","matchName":5},"rights":["attach"]})", {}},
      {"no target", R"({"rights":["attach"]})", {}},
      {"subjects of other types are skipped",
       spec(R"("rights":["attach"],"subjects":["a",3,null,"b"])"),
       {{.role = "Write", .subjects = {"a", "b"}}}},
  };
  for (const Case& c : cases) {
    const std::vector<api::Object> grants = {grant(c.spec)};
    SessionShares got = sessionShareListing(grants);
    // The whole map is checked for dropped grants, because a key with an empty list would also be
    // wrong. In the other branch operator[] adds a missing s1 as an empty list, which then differs
    // from the non-empty want.
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty()) << c.name;
    } else {
      EXPECT_EQ(got["s1"], c.want) << c.name;
    }
  }
}

TEST(SessionShareListingTest, OriginAndBoundUID) {
  // This grant has both sources of a uid, the annotation and an owner reference, and the
  // annotation must win.
  api::Object annotated = grant(spec(R"("rights":["attach"])"), "hub",
                                {{api::DomainKey("grant-target-uid"), "u-ann"}});
  annotated.Metadata.OwnerReferences.push_back({.UID = "u-owner"});
  api::Object owned = grant(spec(R"("rights":["attach"])"));
  // An owner reference with an empty UID is passed over, and the next one with a value binds the
  // grant.
  owned.Metadata.OwnerReferences.push_back({.UID = ""});
  owned.Metadata.OwnerReferences.push_back({.UID = "u-owner"});
  // An empty annotation with no owner reference behind it leaves the uid empty, so the grant fits
  // any incarnation.
  api::Object emptyAnnotation =
      grant(spec(R"("rights":["attach"])"), "", {{api::DomainKey("grant-target-uid"), ""}});
  const std::vector<api::Object> grants = {annotated, owned, emptyAnnotation};
  SessionShares got = sessionShareListing(grants);
  // The entries keep the order of the grants, which lets the checks below go by index.
  ASSERT_EQ(got["s1"].size(), 3u);
  EXPECT_EQ(got["s1"][0].origin, "hub");
  EXPECT_EQ(got["s1"][0].uid, "u-ann");
  EXPECT_EQ(got["s1"][1].uid, "u-owner");
  EXPECT_EQ(got["s1"][2].uid, "");
}

TEST(SharePersonTest, Names) {
  struct Case {
    const char* subject;
    const char* name;
  };
  // Only "user:" is stripped, so "group:ops@hub" keeps its prefix and becomes "group:ops". The cut
  // is at the first "@", hence "ada@a@b" gives "ada", and "user:@x" gives an empty name with no
  // fallback to the subject.
  const Case cases[] = {
      {"user:ada@example.com", "ada"}, {"user:ada", "ada"},       {"group:ops", "group:ops"},
      {"group:ops@hub", "group:ops"},  {"user:@x", ""},           {"ada@a@b", "ada"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sharePerson(c.subject, "Read", true),
              (SessionListPerson{.Subject = c.subject, .Name = c.name, .Role = "Read", .You = true}))
        << c.subject;
  }
}

// The default uid "u1" and empty origin are what the grants in the tests are matched against, so a
// grant with another uid or a foreign origin must not reach such a row.
AgentSession row(const std::string& ns, const std::string& name, const std::string& owner,
                 bool mine, const std::string& origin = "", const std::string& uid = "u1") {
  return AgentSession{
      .Origin = origin, .Namespace = ns, .Name = name, .UID = uid, .Owner = owner, .Mine = mine};
}

// Flattens each person to "subject=role" with "*" for the signed-in user, as in "user:ada=Read*",
// and keeps the order of People so that the tests check it too.
std::vector<std::string> peopleOf(const AgentSession& r) {
  std::vector<std::string> out;
  for (const SessionListPerson& p : r.People)
    out.push_back(p.Subject + "=" + p.Role + (p.You ? "*" : ""));
  return out;
}

TEST(DecorateSessionSharesTest, PeopleRolesAndStatus) {
  SessionShares team;
  // Against a row with uid "u1" and no origin: bo has Read and then Write, and ends with Write;
  // system:authenticated is not a person to list; "u-old" and "hub" do not match the row; "self"
  // stands for the empty origin, so ada's Read counts.
  team["s1"] = {
      {.role = "Read", .subjects = {"user:bo", "system:authenticated", "user:owner"}},
      {.role = "Write", .subjects = {"user:bo"}},
      {.uid = "u-old", .role = "Write", .subjects = {"user:old"}},
      {.origin = "hub", .role = "Write", .subjects = {"user:elsewhere"}},
      {.origin = "self", .role = "Read", .subjects = {"user:ada"}},
  };
  team["s2"] = {{.role = "Write", .subjects = {"user:ada"}},
                {.role = "Read", .subjects = {"user:ada"}}};
  SessionShareListings listings;
  listings["team"] = team;
  // A present entry without a value is a failed read, unlike the namespace "unread" below, which
  // has no entry.
  listings["broken"] = std::nullopt;

  // The third row has the same name as the second but belongs to ada, so the same grants must give
  // a different result. The last one has no owner.
  std::vector<AgentSession> rows = {
      row("team", "s1", "user:owner", false),
      row("team", "s2", "user:owner", false),
      row("team", "s2", "user:ada", true),
      row("unread", "s1", "user:owner", false),
      row("broken", "s1", "user:owner", false),
      row("team", "s1", "", false),
  };
  rows[0].SharedWithMe = true;
  rows[0].ShareStatus = "pending";  // stale marks are cleared
  // The signed-in user is given as a bare name, yet it has to match the subject "user:ada".
  const std::vector<std::string> users = {"ada"};
  DecorateSessionShares(rows, users, listings);

  // The owner leads, then ada precedes bo although bo's grant comes first: the order of the grants
  // does not decide the order of the people.
  EXPECT_THAT(peopleOf(rows[0]), ::testing::ElementsAre("user:owner=owner", "user:ada=Read*",
                                                        "user:bo=Write"));
  EXPECT_TRUE(rows[0].SharedWithMe);
  EXPECT_EQ(rows[0].ShareStatus, "");
  // Write wins over Read in either order.
  EXPECT_THAT(peopleOf(rows[1]), ::testing::ElementsAre("user:owner=owner", "user:ada=Write*"));
  // The owner is never among the granted people, and one's own row is not
  // shared with oneself.
  EXPECT_THAT(peopleOf(rows[2]), ::testing::ElementsAre("user:ada=owner*"));
  EXPECT_FALSE(rows[2].SharedWithMe);
  EXPECT_EQ(rows[3].ShareStatus, "pending");
  // The owner comes from the row itself and is shown even while the shares are unread.
  EXPECT_THAT(peopleOf(rows[3]), ::testing::ElementsAre("user:owner=owner"));
  EXPECT_EQ(rows[4].ShareStatus, "unavailable");
  // Without an owner nothing reaches the user through a share.
  EXPECT_FALSE(rows[5].SharedWithMe);
  // With no owner on the row, user:owner is an ordinary subject and appears with the Read of the
  // first grant.
  EXPECT_THAT(peopleOf(rows[5]), ::testing::ElementsAre("user:ada=Read*", "user:bo=Write",
                                                        "user:owner=Read"));
}

TEST(DecorateSessionSharesTest, GrantsOfAnotherOriginOrIncarnationDoNotDecorate) {
  SessionShares team;
  // This grant sets both origin and uid, and a row must match the two together. The second row
  // differs in uid alone and the third in origin alone.
  team["s1"] = {{.origin = "hub", .uid = "u2", .role = "Write", .subjects = {"user:x"}}};
  SessionShareListings listings{{"team", team}};
  std::vector<AgentSession> rows = {
      row("team", "s1", "user:o", false, "hub", "u2"),
      row("team", "s1", "user:o", false, "hub", "u1"),
      row("team", "s1", "user:o", false, "", "u2"),
  };
  DecorateSessionShares(rows, {}, listings);
  // Two people are the owner and user:x; one is the owner alone.
  EXPECT_EQ(rows[0].People.size(), 2u);
  EXPECT_EQ(rows[1].People.size(), 1u);
  EXPECT_EQ(rows[2].People.size(), 1u);
}

}  // namespace
}  // namespace qm
