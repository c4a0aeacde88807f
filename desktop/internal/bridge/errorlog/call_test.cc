// The Errors page calls and the status probes, through Log with an
// in-memory store: which scopes the page sees, where a post lands, and the
// exact refusals.
#include "desktop/internal/bridge/errorlog/call.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/internal/bridge/errorlog/log.h"
#include "desktop/internal/bridge/errorlog/test_store.h"
#include "desktop/internal/qm/auth_status.h"
#include "internal/termtree/subjects.h"

namespace qm::errorlog {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Lab and Acme Corp have a subject and are visible. Gone has an empty one, so shownScopes leaves
// it out and pageScope refuses posts to it.
const termtree::Subjects kSubjects(termtree::Subjects::Map{
    {"Lab", "user:alice"}, {"Gone", ""}, {"Acme Corp", "user:bob"}});

// Builds the second argument of postError. The values are pasted in without JSON escaping, so pass
// only text that needs none.
std::string post(std::string_view source, std::string_view origin = "",
                 std::string_view subject = "", std::string_view title = "t") {
  return fmt::format(R"({{"source":"{}","title":"{}","detail":"d","origin":"{}","subject":"{}"}})",
                     source, title, origin, subject);
}

class CallTest : public ::testing::Test {
 protected:
  // Goes through Log::Call as the App's dispatch would, so args must be raw JSON texts: a string
  // argument carries its own quotes.
  CallAnswer call(std::string_view fn, std::vector<std::string> args = {},
                  const termtree::Subjects& subjects = kSubjects) {
    return log_.Call(fn, args, subjects);
  }
  // A refused read is recorded as a failure and yields a null document.
  nlohmann::json read(const termtree::Subjects& subjects = kSubjects) {
    CallAnswer a = call("readErrors", {}, subjects);
    EXPECT_TRUE(a.Answer.has_value());
    return a.Answer.value_or(nlohmann::json());
  }
  // Titles as the page sees them, control-plane prefix included, in the order of the answer.
  std::vector<std::string> titles(const termtree::Subjects& subjects = kSubjects) {
    std::vector<std::string> out;
    const nlohmann::json doc = read(subjects);
    for (const auto& e : doc["entries"]) out.push_back(e["title"]);
    return out;
  }

  // Must be declared before log_: members are initialized in declaration order, and log_ is built
  // from this store.
  testutil::TestStore t_;
  Log log_{t_.store};
};

TEST_F(CallTest, RefusalsNameTheirFault) {
  struct Case {
    std::string fn;
    std::vector<std::string> args;
    std::string error;
  };
  // An argument "3" is valid JSON but no string, and a bare entry without inner quotes is not JSON
  // at all, so both count as a missing kind. The statusRead row has a matching subject, which
  // shows that signing in does not open a reserved source.
  const Case cases[] = {
      {"postError", {}, "an Errors page post needs its kind and its post"},
      {"postError", {R"("entry")"}, "an Errors page post needs its kind and its post"},
      {"postError", {"3", post("page")}, "an Errors page post needs its kind and its post"},
      {"postError", {"entry", post("page")}, "an Errors page post needs its kind and its post"},
      {"postError", {R"("entry")", "[]"}, "an Errors page post needs its kind and its post"},
      {"postError",
       {R"("entry")", R"({"source":5})"},
       "an Errors page post needs its kind and its post"},
      {"postError",
       {R"("entry")", post("")},
       "an Errors page post names no source the page may post under"},
      {"postError",
       {R"("failure")", post("desktop.fleetRead")},
       "an Errors page post names no source the page may post under"},
      {"postError",
       {R"("entry")", post("desktop.statusRead", "Lab", "user:alice")},
       "an Errors page post names no source the page may post under"},
      {"postError", {R"("warning")", post("page")}, R"(unknown Errors page post kind "warning")"},
      {"postError", {R"("a\"b")", post("page")}, R"(unknown Errors page post kind "a\"b")"},
      {"dismissError", {}, "a dismiss needs the entry's id"},
      {"dismissError", {R"("")"}, "a dismiss needs the entry's id"},
      {"dismissError", {"12"}, "a dismiss needs the entry's id"},
      {"readerrors", {}, R"(unknown Errors page call "readerrors")"},
      {"", {}, R"(unknown Errors page call "")"},
  };
  for (const Case& c : cases) {
    CallAnswer a = call(c.fn, c.args);
    ASSERT_FALSE(a.Answer.has_value()) << c.fn << " " << ::testing::PrintToString(c.args);
    EXPECT_EQ(a.Answer.error().Text(), c.error) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(a.Changed);
  }
  // The rows share one store, so a revision still at 0 shows that no refused call edited the log.
  EXPECT_EQ(log_.Revision(), 0u);
}

TEST_F(CallTest, PostLandsInTheScopeOfItsOrigin) {
  struct Case {
    std::string name;
    std::string origin, subject;
    bool placed;
    std::string title;  // as read back
  };
  // For "self" the subject is ignored, hence "whoever" is placed. For a control plane the subject
  // must equal the signed-in one, and Gone shows that two empty subjects do not count as a match.
  const Case cases[] = {
      {"no origin", "", "", true, "t"},
      {"self", "self", "whoever", true, "t"},
      {"signed-in subject", "Lab", "user:alice", true, "Lab: t"},
      {"another subject", "Lab", "user:mallory", false, ""},
      {"no subject given", "Lab", "", false, ""},
      {"empty signed-in subject", "Gone", "", false, ""},
      {"unknown control plane", "Nowhere", "user:alice", false, ""},
  };
  for (const Case& c : cases) {
    // A new store per row, so that the titles read back and the change flag belong to this row's
    // post alone.
    testutil::TestStore t;
    Log log(t.store);
    const std::vector<std::string> args{R"("entry")", post("page.word", c.origin, c.subject)};
    CallAnswer a = log.Call("postError", args, kSubjects);
    ASSERT_TRUE(a.Answer.has_value()) << c.name;
    EXPECT_EQ(*a.Answer, nlohmann::json(c.placed)) << c.name;
    // A post that is turned away answers false, without an error, and leaves the revision where it
    // was.
    EXPECT_EQ(a.Changed, c.placed) << c.name;
    std::vector<std::string> got;
    const nlohmann::json doc = *log.Call("readErrors", {}, kSubjects).Answer;
    for (const auto& e : doc["entries"]) {
      got.push_back(e["title"]);
    }
    EXPECT_EQ(got, c.placed ? std::vector<std::string>{c.title} : std::vector<std::string>{})
        << c.name;
  }
}

// Failures show only once three come in a row, a success ends the run, and a post of kind "entry"
// shows at once.
TEST_F(CallTest, PostKindsFollowTheRunRule) {
  const std::string p = post("workstation.start");
  auto kind = [&](std::string k) { return call("postError", {"\"" + k + "\"", p}); };
  kind("failure");
  kind("failure");
  CallAnswer success = kind("success");
  EXPECT_EQ(*success.Answer, nlohmann::json(true));
  // Two failures are still below the threshold, so ending their run alters nothing the page can
  // see and needs no push.
  EXPECT_FALSE(success.Changed);
  EXPECT_TRUE(titles().empty());

  // Three new failures are needed here. Had the success not reset the run, the first of them would
  // have been the third and the count would end at 5.
  kind("failure");
  kind("failure");
  CallAnswer third = kind("failure");
  EXPECT_TRUE(third.Changed);
  auto doc = read();
  ASSERT_EQ(doc["entries"].size(), 1u);
  EXPECT_EQ(doc["entries"][0]["count"], 3);

  CallAnswer entry = kind("entry");
  EXPECT_TRUE(entry.Changed);
  // The direct entry is read back first with a count of its own; it does not carry on the 3 of the
  // failure run.
  EXPECT_EQ(read()["entries"][0]["count"], 1);
}

TEST_F(CallTest, PostKeysMatchWithoutRegardToCase) {
  CallAnswer a = call("postError", {R"("entry")", R"({"SOURCE":"page","Title":"x","Origin":"Lab",)"
                                                  R"("subJect":"user:alice","extra":1})"});
  ASSERT_TRUE(a.Answer.has_value()) << a.Answer.error().Text();
  // The prefix proves that both odd spellings were read: without the origin the title would be
  // plain "x", and without the subject the post would have been turned away.
  EXPECT_THAT(titles(), ElementsAre("Lab: x"));
}

TEST_F(CallTest, ReadShowsOnlyTheScopesOfTheSignedInAccounts) {
  t_.store->PostEntry(SelfScope, Post{.Source = "page", .Title = "mine"});
  // The clock moves between posts so that the entries differ in time and the newest-first order
  // checked below is settled.
  t_.clock.Advance(1s);
  t_.store->PostEntry(ScopeName("Lab", "user:alice"), Post{.Source = "page", .Title = "alice's"});
  t_.clock.Advance(1s);
  t_.store->PostEntry(ScopeName("Lab", "user:eve"), Post{.Source = "page", .Title = "eve's"});
  // A scope made as if "self" were a control plane. It differs from SelfScope, so "odd" must not
  // turn up in the lists below.
  t_.store->PostEntry(ScopeName("self", "user:alice"), Post{.Source = "page", .Title = "odd"});

  nlohmann::json doc = read();
  EXPECT_THAT(titles(), ElementsAre("Lab: alice's", "mine"));
  // Four entries are stored but only two are visible, and the unseen count covers just those.
  EXPECT_EQ(doc["unseen"], 2);
  EXPECT_EQ(doc["revision"], log_.Revision());
  // The stored title has no prefix.
  EXPECT_EQ(t_.store->Read(std::vector<std::string>{ScopeName("Lab", "user:alice")})
                .Entries[0]
                .Entry.Title,
            "alice's");
  // Signed in as eve, the page sees eve's entry instead of alice's.
  const termtree::Subjects eve(termtree::Subjects::Map{{"Lab", "user:eve"}});
  EXPECT_THAT(titles(eve), ElementsAre("Lab: eve's", "mine"));
  // Nothing signed in: this computer's entries only, and never an empty list.
  EXPECT_THAT(titles(termtree::Subjects()), ElementsAre("mine"));
  // With the last visible entry gone, the answer must still hold an empty JSON array; a
  // default-constructed value would be null, which the page could not walk as a list.
  t_.store->Clear(std::vector<std::string>{std::string(SelfScope)});
  EXPECT_TRUE(read(termtree::Subjects())["entries"].is_array());
}

// Expired entries are removed during a read, and that moves the revision. The first read finds
// nothing to drop and reports no change, so reading alone does not cause a push.
TEST_F(CallTest, ReadThatDropsExpiredEntriesIsAChange) {
  t_.store->PostEntry(SelfScope, Post{.Source = "page"});
  EXPECT_FALSE(call("readErrors").Changed);
  // One millisecond past the limit, so the entry is certainly too old.
  t_.clock.Advance(MaxAge + 1ms);
  CallAnswer a = call("readErrors");
  EXPECT_TRUE(a.Changed);
  EXPECT_TRUE((*a.Answer)["entries"].empty());
}

TEST_F(CallTest, EditsWorkOnTheVisibleScopesOnly) {
  const std::string eveScope = ScopeName("Lab", "user:eve");
  t_.store->PostEntry(SelfScope, Post{.Source = "page", .Title = "a"});         // id-1
  t_.store->PostEntry(ScopeName("Lab", "user:alice"), Post{.Source = "page"});  // id-2
  t_.store->PostEntry(eveScope, Post{.Source = "page", .Title = "e"});          // id-3

  // The id of a hidden entry gets the same true as a visible one, but the entry stays and no push
  // is asked for.
  CallAnswer dismissHidden = call("dismissError", {R"("id-3")"});
  EXPECT_EQ(*dismissHidden.Answer, nlohmann::json(true));
  EXPECT_FALSE(dismissHidden.Changed);
  CallAnswer dismiss = call("dismissError", {R"("id-1")"});
  EXPECT_TRUE(dismiss.Changed);
  // Of three entries, id-1 was dismissed and id-3 is hidden, which leaves id-2.
  EXPECT_EQ(read()["entries"].size(), 1u);

  CallAnswer mark = call("markErrorsSeen");
  EXPECT_EQ(*mark.Answer, nlohmann::json(true));
  EXPECT_TRUE(mark.Changed);
  EXPECT_EQ(read()["unseen"], 0);

  CallAnswer clear = call("clearErrors");
  EXPECT_EQ(*clear.Answer, nlohmann::json(true));
  EXPECT_TRUE(clear.Changed);
  EXPECT_TRUE(read()["entries"].empty());
  // Clearing scopes that are already empty is no change, even though eve's entry is still in the
  // store.
  EXPECT_FALSE(call("clearErrors").Changed);

  // Read straight from the store, since the page's calls cannot reach this scope. The entry is
  // present and still unseen, so neither the mark nor the clear touched it.
  ReadResult hidden = t_.store->Read(std::vector<std::string>{eveScope});
  ASSERT_EQ(hidden.Entries.size(), 1u);
  EXPECT_EQ(hidden.Unseen, 1);
}

TEST_F(CallTest, ShownScopesAreSelfThenControlPlanesInByteOrder) {
  const termtree::Subjects subjects(termtree::Subjects::Map{
      {"b", "s"}, {"B", "s"}, {"a b", "s"}, {"\xc3\xa9", "s"}, {"empty", ""}, {"self", "x"}});
  std::vector<std::string> planes;
  for (const shown& s : shownScopes(subjects)) planes.push_back(s.ControlPlane);
  // Byte order puts "B" (0x42) before "a b" (0x61) and "b" (0x62), with the two-byte character
  // (0xC3) last. The plane without a subject and the one named "self" are left out.
  EXPECT_THAT(planes, ElementsAre("", "B", "a b", "b", "\xc3\xa9"));
  EXPECT_EQ(shownScopes(subjects)[0].Name, SelfScope);
  // Index 2 is "a b", after this computer and "B". Its space is written as %20, and a slash parts
  // the name from the subject.
  EXPECT_EQ(shownScopes(subjects)[2].Name, "a%20b/s");
}

// A default-constructed Log has no store. Its reporting methods must be callable without effect,
// so that callers need not test for a log first.
TEST(MissingLogTest, DoesNothingAndRefusesCalls) {
  Log missing;
  EXPECT_FALSE(missing);
  missing.Failed("desktop.fleetRead", "x");
  missing.Recovered("desktop.fleetRead");
  missing.Flush();
  missing.FinalFlush();
  // Unreachable, signed in and with a subject in kSubjects: a Log with a store would count this
  // probe as a failure.
  qm::Origin down{.Name = "Lab", .URL = "https://lab", .Reachable = false, .LoggedIn = true};
  missing.Probed(std::span(&down, 1), kSubjects);
  EXPECT_EQ(missing.Revision(), 0u);
  // The missing store is tested before the name and arguments, so even postError without arguments
  // gets this refusal and not the one about its kind.
  for (std::string_view fn : Functions) {
    CallAnswer a = missing.Call(fn, {}, kSubjects);
    ASSERT_FALSE(a.Answer.has_value()) << fn;
    EXPECT_EQ(a.Answer.error().Text(), "this app keeps no Errors page log");
    EXPECT_FALSE(a.Changed);
  }
}

TEST(FunctionsTest, NamesTheFiveCallsExactly) {
  for (std::string_view fn : Functions) EXPECT_TRUE(isFunction(fn)) << fn;
  // Near misses in case, trailing space and plural: call names must match exactly, unlike the keys
  // inside a post.
  for (std::string_view fn : {"", "readerrors", "ReadErrors", "readErrors ", "postErrors"}) {
    EXPECT_FALSE(isFunction(fn)) << fn;
  }
}

// Reuses the fixture under a second suite name for the tests that drive Failed, Recovered and
// Probed.
class LogTest : public CallTest {};

TEST_F(LogTest, FailedAndRecoveredUseTheSelfScopeAndTheReservedTitle) {
  // Two failures, a recovery, then three failures: the count of 3, not 5, shows that the recovery
  // began a new run.
  for (int i = 0; i < 2; ++i) log_.Failed("desktop.daemonStart", "exit status 1");
  log_.Recovered("desktop.daemonStart");
  for (int i = 0; i < 3; ++i) log_.Failed("desktop.daemonStart", "exit status 1");
  auto doc = read();
  ASSERT_EQ(doc["entries"].size(), 1u);
  // Failed was given only a source and a detail, so the title must come from the source. It has no
  // prefix because the entry lies in this computer's scope.
  EXPECT_EQ(doc["entries"][0]["title"], "Couldn\u2019t start Quarrymint\u2019s background service");
  EXPECT_EQ(doc["entries"][0]["source"], "desktop.daemonStart");
  EXPECT_EQ(doc["entries"][0]["detail"], "exit status 1");
  EXPECT_EQ(doc["entries"][0]["count"], 3);
}

// One status read of the loop: the origins it found.
using Round = std::vector<qm::Origin>;

// The defaults describe an origin that is signed in and needs no new sign-in, so a row that gives
// only the flag for reachability tests just that.
qm::Origin origin(std::string name, bool reachable, bool loggedIn = true, bool reauth = false) {
  return qm::Origin{.Name = std::move(name),
                    .URL = "https://cp.example:8443",
                    .NeedsReauth = reauth,
                    .Reachable = reachable,
                    .LoggedIn = loggedIn};
}

TEST_F(LogTest, ProbesTurnReachabilityIntoRunsPerControlPlane) {
  struct Case {
    std::string name;
    std::vector<Round> rounds;
    termtree::Subjects subjects;
    std::vector<std::int64_t> counts;  // of Lab's entries after the rounds
  };
  // In the second row four reads fail but never three in a row, so no entry appears. The rows that
  // expect no probing run six rounds, twice what an entry needs, so a short run cannot explain
  // their empty result.
  const Case cases[] = {
      {"three unreachable reads make one entry",
       {{origin("Lab", false)}, {origin("Lab", false)}, {origin("Lab", false)}},
       kSubjects,
       {3}},
      {"a reachable read ends the run",
       {{origin("Lab", false)},
        {origin("Lab", false)},
        {origin("Lab", true)},
        {origin("Lab", false)},
        {origin("Lab", false)}},
       kSubjects,
       {}},
      {"later failures count on the entry",
       std::vector<Round>(5, Round{origin("Lab", false)}),
       kSubjects,
       {5}},
      {"needs a new sign-in: never probed",
       std::vector<Round>(6, Round{origin("Lab", false, true, true)}),
       kSubjects,
       {}},
      {"not signed in: never probed",
       std::vector<Round>(6, Round{origin("Lab", false, false)}),
       kSubjects,
       {}},
      {"no subject: never probed",
       std::vector<Round>(6, Round{origin("Lab", false)}),
       termtree::Subjects(),
       {}},
  };
  for (const Case& c : cases) {
    testutil::TestStore t;
    Log log(t.store);
    for (const Round& r : c.rounds) {
      t.clock.Advance(30s);
      log.Probed(r, c.subjects);
    }
    std::vector<std::int64_t> counts;
    // Read from the store and not through the page call: in the row without subjects the page
    // would not be shown Lab's scope, and a wrongly made entry would go unnoticed.
    for (const Scoped& s :
         t.store->Read(std::vector<std::string>{ScopeName("Lab", "user:alice")}).Entries) {
      counts.push_back(s.Entry.Count);
    }
    EXPECT_EQ(counts, c.counts) << c.name;
    // Nothing of a control plane reaches this computer's scope.
    EXPECT_TRUE(t.store->Read(std::vector<std::string>{std::string(SelfScope)}).Entries.empty())
        << c.name;
  }
}

TEST_F(LogTest, ProbeEntryNamesTheControlPlane) {
  // Only Acme Corp may yield an entry: Lab is reachable, and the unnamed origin and "self" are not
  // control planes with a subject here, though both are unreachable.
  const Round round{origin("Acme Corp", false), origin("Lab", true), origin("", false),
                    origin("self", false)};
  // Three rounds are the fewest that turn failed probes into an entry.
  for (int i = 0; i < 3; ++i) log_.Probed(round, kSubjects);
  auto doc = read();
  ASSERT_EQ(doc["entries"].size(), 1u);
  EXPECT_EQ(doc["entries"][0]["title"], "Acme Corp: Couldn\u2019t reach the control plane");
  EXPECT_EQ(doc["entries"][0]["source"], "desktop.statusRead");
  EXPECT_EQ(doc["entries"][0]["detail"],
            "This computer couldn\u2019t reach the control plane Acme Corp at "
            "https://cp.example:8443.");
}

}  // namespace
}  // namespace qm::errorlog
