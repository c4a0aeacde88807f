/*
 * Drives an App built for tests and reads back the scripts its host was handed, to check when a
 * push is sent, what it carries and when the attention badge changes. The push tests share one
 * path: edit the state through AppTestPeer, call push, then wait for a known number of scripts
 * before looking at them. The wait comes before the reading, and an edit must come between two
 * pushes if both are to be seen. The last two tests check rules worked out from the state, the
 * badge rule on a bare State and the terms word through a snapshot.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/push_test_util.h"
#include "testing/log_capture.h"

namespace qm::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(PushTest, DeliveryRisesByOneAcrossPushesAndSnapshots) {
  TestApp t;
  t.app->push();
  base::Expected<std::string> snap = t.app->snapshot();
  ASSERT_TRUE(snap.has_value());
  // The push took number 1 and the snapshot number 2, so both draw on one counter.
  EXPECT_EQ(base::ParseJSON(*snap)->at("delivery"), 2);
  // Without a change here the second push would send nothing and the wait for two scripts could
  // not be met.
  AppTestPeer::Edit(*t.app, [](State& s) { s.ActionError = "changed"; });
  t.app->push();
  std::vector<std::string> scripts = t.host.WaitScripts(2);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(pushedDoc(scripts[0])["delivery"], 1);
  // Number 3, not 2: the page sees a gap in the pushes where the snapshot took its number.
  EXPECT_EQ(pushedDoc(scripts[1])["delivery"], 3);
}

// The page redraws at every document it gets: only one that differs from
// what it holds (its last push or getState answer) is sent.
TEST(PushTest, OnlyChangedDocumentsReachThePage) {
  TestApp t;
  t.app->push();
  t.app->push();
  ASSERT_EQ(t.host.WaitScripts(1).size(), 1u);
  // The second push ran before the wait, so a script it had recorded by now would make the count
  // 2.
  EXPECT_EQ(t.host.Scripts().size(), 1u) << "an unchanged document was pushed";

  AppTestPeer::Edit(*t.app, [](State& s) { s.ActionError = "one"; });
  t.app->push();
  ASSERT_EQ(t.host.WaitScripts(2).size(), 2u);
  EXPECT_EQ(pushedDoc(t.host.Scripts()[1])["actionError"], "one");

  // The page took a getState answer with a change the push never carried;
  // a push going back to the pushed document must still be sent.
  AppTestPeer::Edit(*t.app, [](State& s) { s.ActionError = "two"; });
  ASSERT_TRUE(t.app->snapshot().has_value());
  t.app->push();
  EXPECT_EQ(t.host.Scripts().size(), 2u) << "the page already holds the answer's document";
  AppTestPeer::Edit(*t.app, [](State& s) { s.ActionError = "one"; });
  // The text "one" equals the last pushed document but not the later answer, which held "two". A
  // comparison with the last push alone would drop this script.
  t.app->push();
  ASSERT_EQ(t.host.WaitScripts(3).size(), 3u);
  EXPECT_EQ(pushedDoc(t.host.Scripts()[2])["actionError"], "one");
}

// The workstation rows' written texts are kept and reused while a row is
// unchanged: every change of a row, of the list's length or of its order
// must show in the next document, byte for byte as a whole writing gives it.
TEST(PushTest, KeptRowTextsFollowEveryRowChange) {
  // Rows start alike except for Name and Key, so row("a") has the Key "|team/a" and a mixed-up
  // text shows in the document.
  const auto row = [](const std::string& name) {
    Workstation w;
    w.Namespace = "team";
    w.Name = name;
    w.Key = "|team/" + name;
    w.StatusLabel = "Running";
    w.StartAction = {"start", "Start"};
    return w;
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<Workstation>&)> edit;
  };
  // The edits add up, as each works on the rows the case before left. From a, b, c the trade gives
  // b, a, c, the removal b, a, then b, a, d and 0, b, a, d, then none, then a, b. The cases that
  // index rows[2] must therefore stand before the one that removes the last row.
  const std::vector<Case> cases = {
      {"a word of one row", [](auto& rows) { rows[1].Message = "Waiting for the machine"; }},
      {"a flag of one row", [](auto& rows) { rows[0].Busy = true; }},
      {"a button appears",
       [](auto& rows) {
         rows[2].FilesAction = RowAction{"files", "Files"};
       }},
      {"a fact list", [](auto& rows) { rows[2].Facts = std::vector<std::string>{"4 CPUs"}; }},
      {"a nested word", [](auto& rows) { rows[0].DeleteConfirm.Title = "Delete a?"; }},
      {"two rows trade places", [](auto& rows) { std::swap(rows[0], rows[1]); }},
      {"the last row goes", [](auto& rows) { rows.pop_back(); }},
      {"a row comes", [&row](auto& rows) { rows.push_back(row("d")); }},
      {"a row comes between", [&row](auto& rows) { rows.insert(rows.begin(), row("0")); }},
      {"every row goes", [](auto& rows) { rows.clear(); }},
      {"rows again",
       [&row](auto& rows) {
         rows = {row("a"), row("b")};
       }},
  };
  TestApp t;
  AppTestPeer::Edit(*t.app, [&row](State& s) { s.Workstations = {row("a"), row("b"), row("c")}; });
  t.app->push();
  // Holds the number of scripts seen so far. Each case must raise it by exactly one, which shows
  // that its change was sent, and sent once.
  std::size_t scripts = t.host.WaitScripts(1).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppTestPeer::Edit(*t.app, [&c](State& s) { c.edit(s.Workstations); });
    t.app->push();
    const std::vector<std::string> got = t.host.WaitScripts(scripts + 1);
    ASSERT_EQ(got.size(), scripts + 1) << "the change was not pushed";
    scripts = got.size();
    const std::string& script = got.back();
    const std::uint64_t delivery = pushedDoc(script)["delivery"].get<std::uint64_t>();
    // The delivery number is part of the document, so the whole writing is given the number of the
    // pushed script. With another number the two texts would differ even when the rows agree.
    base::Expected<std::string> whole = AppTestPeer::WriteWhole(*t.app, delivery);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(script, std::string(kPushOpen) + *whole + ")");
  }
}

TEST(PushTest, HostileTextIsSafeInsideScript) {
  TestApp t;
  // Mixes markup characters, the line separators U+2028 and U+2029, and the byte ff, which is
  // never valid in UTF-8.
  const std::string hostile = "</script><img src=x onerror=alert(1)>&\u2028\u2029 bad\xff";
  AppTestPeer::Edit(*t.app, [&](State& s) {
    // The same text goes in as a value and, in Tools, as a key too, so the writing of keys is
    // checked as well.
    s.ActionError = hostile;
    s.Tools[hostile] = hostile;
  });
  t.app->push();
  // The getState answer reaches the page as a script of its own, which makes the second of the two
  // awaited below.
  t.app->Handle(R"({"id":1,"fn":"getState"})");
  std::vector<std::string> scripts = t.host.WaitScripts(2);
  ASSERT_EQ(scripts.size(), 2u);
  for (const std::string& script : scripts) {
    std::string_view body(script);
    // Only the part from the first parenthesis on is searched, which is the argument list with the
    // document in it.
    body.remove_prefix(body.find('('));
    for (std::string_view bad : {"<", ">", "&", "\u2028", "\u2029", "\xff"}) {
      EXPECT_THAT(std::string(body), Not(HasSubstr(bad))) << script;
    }
  }
  // Parsing undoes the escapes, so the text must come back as it was set, except for the byte ff,
  // which arrives as U+FFFD (bytes ef bf bd).
  nlohmann::json doc = pushedDoc(scripts[0]);
  EXPECT_EQ(doc["actionError"],
            "</script><img src=x onerror=alert(1)>&\u2028\u2029 bad\xef\xbf\xbd");
}

TEST(PushTest, BadgeFollowsChangesOnly) {
  TestApp t;
  // Login.Active with Login.Done left false is enough to make State::waiting true, so this
  // switches the badge condition on and off.
  auto wantAttention = [&](bool on) {
    AppTestPeer::Edit(*t.app, [&](State& s) { s.Login.Active = on; });
  };
  t.app->push();  // not waiting, as at start: no call
  wantAttention(true);
  t.app->push();
  t.app->push();  // still waiting: no second call
  wantAttention(false);
  t.app->push();
  // Four pushes saw off, on, on, off. Only the second and the fourth differ from what came before,
  // which gives true, then false.
  EXPECT_THAT(t.host.Badges(), ElementsAre(true, false));
}

// A host may leave Attention empty. The edit makes the state waiting, so this push is one that
// would call it, and its script must still arrive.
TEST(PushTest, NoBadgeWithoutAttentionFunction) {
  TestApp t([](Host& h) { h.Attention = nullptr; });
  AppTestPeer::Edit(*t.app, [](State& s) { s.Login.Active = true; });
  t.app->push();
  EXPECT_EQ(t.host.WaitScripts(1).size(), 1u);
}

TEST(WaitingTest, BadgeRule) {
  struct Case {
    std::string name;
    std::function<void(State&)> edit;
    bool want;
  };
  // Returns an edit that adds one session. The captures are copies because the edit runs long
  // after these parameters are gone.
  auto session = [](std::uint64_t pending, std::string phase, std::string kind) {
    return [=](State& s) {
      s.Sessions.push_back(qm::AgentSession{.Namespace = "ns",
                                            .Name = "s",
                                            .UID = "u",
                                            .Phase = phase,
                                            .PendingID = static_cast<std::int64_t>(pending),
                                            .PendingKind = kind});
    };
  };
  auto step = [](std::string status) {
    return [=](State& s) {
      s.Onboarding.push_back({"login", "Sign in", status, "", "", "", false});
    };
  };
  // The first permission case, session(5, "Running", "permission"), counts as waiting. The session
  // cases after it each change one part, and a zero PendingID, another kind or an ended phase is
  // enough to turn the answer to false.
  const std::vector<Case> cases = {
      {"nothing", [](State&) {}, false},
      {"sign-in running", [](State& s) { s.Login.Active = true; }, true},
      {"sign-in active and done",
       [](State& s) {
         s.Login.Active = true;
         s.Login.Done = true;
       },
       false},
      {"onboarding pending", step("pending"), true},
      {"onboarding running", step("running"), true},
      {"onboarding failed", step("failed"), false},
      {"onboarding done", step("done"), false},
      {"permission asked while running", session(5, "Running", "permission"), true},
      {"no pending question", session(0, "Running", "permission"), false},
      {"question of another kind", session(5, "Running", "input"), false},
      {"session done", session(5, "Done", "permission"), false},
      {"session failed", session(5, "Failed", "permission"), false},
      {"session stopped", session(5, "Stopped", "permission"), false},
      {"url open waiting", [](State& s) { s.URLOpens.Queue.push_back(urlopens::Row{}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh State for each case keeps the edits from adding up.
    State s;
    c.edit(s);
    EXPECT_EQ(s.waiting(), c.want);
  }
}

TEST(StateTest, TermsAgreement) {
  struct Case {
    TermsState terms;
    bool loaded;
    std::string want;
  };
  // The word depends on the three terms flags and on Loaded together. With the flags true, false,
  // true it is "required" once loaded and "checking" before that. If the third flag is false it
  // stays "checking" even when loaded.
  const std::vector<Case> cases = {
      {{false, false, false}, false, "clear"},  {{true, true, false}, false, "clear"},
      {{true, false, true}, true, "required"},  {{true, false, true}, false, "checking"},
      {{true, false, false}, true, "checking"},
  };
  for (const Case& c : cases) {
    TestApp t;
    // Terms are set through their own peer call, not through the State edit, and the snapshot
    // brings the two together.
    AppTestPeer::SetTerms(*t.app, c.terms);
    AppTestPeer::Edit(*t.app, [&](State& s) { s.Loaded = c.loaded; });
    auto doc = base::ParseJSON(*t.app->snapshot());
    EXPECT_EQ((*doc)["termsAgreement"], c.want);
  }
}

}  // namespace
}  // namespace qm::bridge
