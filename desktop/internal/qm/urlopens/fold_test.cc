// The folds of the URL rows and rule sets, on fixed times and zones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/qm/urlopens/urlopens.h"

namespace qm::urlopens {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;

// Dereferences the parse result unchecked, so the text must be valid RFC 3339.
base::NanoTime At(std::string_view text) { return *base::ParseRFC3339(text); }
// The clock may tick more coarsely than NanoTime, and that narrowing needs an explicit cast.
std::chrono::system_clock::time_point Clock(std::string_view text) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(At(text));
}

// 2025-06-10 14:00 in a zone two hours east of UTC.
const Now kNow = Now::Fixed(Clock("2025-06-10T12:00:00Z"), 2h);

// The label shows the time alone when the date in the zone of Now is today, and the month and day
// before it otherwise.
TEST(URLTimeLabelTest, TodayShowsTheTimeElseTheDateInNowsZone) {
  struct Case {
    const char* name;
    base::NanoTime at;
    Now now;
    std::string want;
  };
  // With two hours added, 22:30 UTC on June 9 is 00:30 on June 10, which is today for kNow. The
  // last case has today's day and month but another year, so it must get the date form; the label
  // itself does not show the year.
  const std::vector<Case> cases = {
      {"zero time", base::NanoTime::min(), kNow, ""},
      {"today at five past nine", At("2025-06-10T09:05:00+02:00"), kNow, "09:05"},
      {"today in the zone though yesterday in UTC", At("2025-06-09T22:30:00Z"), kNow, "00:30"},
      {"another day", At("2025-03-03T07:04:00Z"), kNow, "Mar 3 09:04"},
      {"UTC when the zone is unknown", At("2025-06-10T23:59:00Z"), Now{Clock("2025-06-10T01:00:00Z")},
       "23:59"},
      {"a year earlier on the same date", At("2024-06-10T12:00:00Z"), kNow, "Jun 10 14:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(urlTimeLabel(c.at, c.now), c.want) << c.name;
  }
}

TEST(SplitWorkstationTest, OnlyNamespaceSlashName) {
  EXPECT_EQ(splitWorkstation("team/alpha"), (std::pair<std::string, std::string>{"team", "alpha"}));
  // No slash, an empty namespace, an empty name, a second slash and empty text: one label for each
  // way to be refused.
  for (const char* label : {"alpha", "/alpha", "team/", "team/alpha/x", ""}) {
    EXPECT_FALSE(splitWorkstation(label).has_value()) << label;
  }
}

// Received at 08:00 UTC, which kNow's zone shows as 10:00, the time in the expected lines below.
// The initializers run in the order written, so the URL is built from the status before the last
// one moves it away.
HistoryEntry Entry(std::string id, std::string status, std::string action = "") {
  return HistoryEntry{.ID = std::move(id),
                      .Received = At("2025-06-10T08:00:00Z"),
                      .Workstation = "team/alpha",
                      .URL = "https://example.test/" + status,
                      .Action = std::move(action),
                      .Status = std::move(status)};
}

TEST(FoldHistoryTest, OutcomeOfEachStatus) {
  struct Case {
    std::string status;
    std::string action;
    std::string id;
    std::string outcome, cls, icon;
  };
  // "decided" and "received" appear more than once because their outcome also depends on other
  // fields: "decided" is "Opening" only with the action "open", and "received" waits if it has an
  // action or an id. "something new" stands for a status the code does not know.
  const std::vector<Case> cases = {
      {"denied", "", "a", "Denied", "stopped", "notOpened"},
      {"opened", "", "a", "Opened", "running", "opened"},
      {"queued", "", "a", "Not answered", "stopped", "notOpened"},
      {"decided", "open", "a", "Opening", "running", "waiting"},
      {"decided", "ignore", "a", "Not opened", "stopped", "notOpened"},
      {"expired", "", "a", "Expired", "stopped", "notOpened"},
      {"ignored", "", "a", "Ignored", "stopped", "notOpened"},
      {"approved", "", "a", "Approved", "running", "waiting"},
      {"received", "", "a", "Waiting", "warn", "waiting"},
      {"received", "queue", "", "Waiting", "warn", "waiting"},
      {"received", "", "", "Not opened", "stopped", "notOpened"},
      {"open-failed", "", "a", "Open failed", "error", "failed"},
      {"something new", "", "a", "Not opened", "stopped", "notOpened"},
  };
  for (const Case& c : cases) {
    // The empty set means nothing is queued, so no entry is skipped and one row must come back.
    std::vector<Row> rows = FoldHistory({Entry(c.id, c.status, c.action)}, {}, kNow);
    ASSERT_EQ(rows.size(), 1u);
    // Compared as one text, so a failure shows the word, class and icon together.
    EXPECT_EQ(rows[0].Outcome + " " + rows[0].Class + " " + rows[0].Icon,
              c.outcome + " " + c.cls + " " + c.icon)
        << c.status << "/" << c.action << "/" << c.id;
    // "ignored" is the one status with a group of its own.
    EXPECT_EQ(rows[0].Group, c.status == "ignored" ? "ignored" : "recent");
  }
}

TEST(FoldHistoryTest, RuleLabelAndLine) {
  struct Case {
    const char* name;
    HistoryEntry e;
    std::string rule;
    std::string line;
  };
  // Starts from an opened entry with the action "open" and changes only what the case is about.
  // The parameter is generic because each lambda passed in has its own type.
  auto with = [](auto edit) {
    HistoryEntry e = Entry("a", "opened", "open");
    edit(e);
    return e;
  };
  // Each case checks the rule label and the line together, because they differ for an
  // organization: the rule names "acme, beta", while the line keeps the short label.
  const std::vector<Case> cases = {
      {"org with orgs", with([](HistoryEntry& e) {
         e.DecidedBy = "org";
         e.Orgs = {"acme", "beta"};
       }),
       "Organization setting: acme, beta", "Opened · team/alpha · Organization setting · 10:00"},
      {"org unreadable", with([](HistoryEntry& e) { e.DecidedBy = "org-unreadable"; }),
       "The organization setting could not be read",
       "Opened · team/alpha · The organization setting could not be read · 10:00"},
      {"namespace", with([](HistoryEntry& e) { e.DecidedBy = "namespace"; }), "Namespace setting",
       "Opened · team/alpha · Namespace setting · 10:00"},
      {"open-all window", with([](HistoryEntry& e) { e.DecidedBy = "open-all"; }), "Open-all window",
       "Opened · team/alpha · Open-all window · 10:00"},
      {"rules unreadable", with([](HistoryEntry& e) { e.DecidedBy = "rules-unreadable"; }),
       "The rules could not be read", "Opened · team/alpha · The rules could not be read · 10:00"},
      {"rule index 0", with([](HistoryEntry& e) {
         e.RuleSet = "work";
         // Index 0 must count as a rule that is set and show as rule 1. The next case leaves it
         // unset and expects the rule set's name alone.
         e.Rule = 0;
       }),
       "work, rule 1", "Opened · team/alpha · work, rule 1 · 10:00"},
      {"rule set without index", with([](HistoryEntry& e) { e.RuleSet = "work"; }), "work",
       "Opened · team/alpha · work · 10:00"},
      {"no rule matched", Entry("a", "opened", "open"), "No rule matched",
       "Opened · team/alpha · No rule matched · 10:00"},
      {"nothing known", with([](HistoryEntry& e) {
         // Without an action the rule label is empty, and so are the workstation and the zero
         // time. The line then has just its outcome, with no separators left over.
         e.Action.clear();
         e.Workstation.clear();
         e.Received = base::NanoTime::min();
       }),
       "", "Opened"},
  };
  for (const Case& c : cases) {
    std::vector<Row> rows = FoldHistory({c.e}, {}, kNow);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].Rule, c.rule) << c.name;
    EXPECT_EQ(rows[0].Line, c.line) << c.name;
  }
}

TEST(FoldHistoryTest, CallerFactsNotesAndSteps) {
  HistoryEntry e = Entry("a", "expired", "queue");
  // The process id is empty, so four facts are expected and not five. Their order comes from
  // urlCallerFacts: the program is first although the user id is declared first.
  e.Caller = Caller{.UID = "1000", .User = "ada", .PID = "", .Proc = "python3", .Chain = {"bash", "make"}};
  e.LockUnknown = true;
  const base::NanoTime t = At("2025-06-10T08:00:00Z");
  // The same time throughout, so the steps differ only in word and detail. The second approval has
  // no By and must read "by you", the expiry for "other" must have no detail, and "teleported"
  // must keep its raw name.
  e.Events = {{.Event = "received", .At = t},
              {.Event = "approved", .At = t, .By = "open-all"},
              {.Event = "approved", .At = t},
              {.Event = "denied", .At = t},
              {.Event = "open-failed", .At = t, .Error = "no browser"},
              {.Event = "expired", .At = t, .Reason = "timeout"},
              {.Event = "expired", .At = t, .Reason = "queue-full"},
              {.Event = "expired", .At = t, .Reason = "daemon-restart"},
              {.Event = "expired", .At = t, .Reason = "other"},
              {.Event = "not-opened-on-workstation", .At = t},
              {.Event = "teleported", .At = t}};
  std::vector<Row> rows = FoldHistory({e}, {}, kNow);
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_THAT(r.Caller, ElementsAre(Fact{"Program", "python3"}, Fact{"User", "ada"},
                                    Fact{"User ID", "1000"}, Fact{"Started by", "bash → make"}));
  EXPECT_EQ(r.CallerNote, "The workstation reported these. Quarrymint does not check them.");
  EXPECT_EQ(r.LockNote,
            "Quarrymint could not tell whether this computer was locked, so the rule treated it "
            "as locked.");
  EXPECT_EQ(r.Action, "Queue");
  std::vector<std::string> steps;
  // The bars keep an empty detail visible: "Received|10:00|" ends with one.
  for (const StepRow& s : r.Steps) steps.push_back(s.Word + "|" + s.At + "|" + s.Detail);
  EXPECT_THAT(steps, ElementsAre("Received|10:00|", "Approved|10:00|by the open-all window",
                                 "Approved|10:00|by you", "Denied|10:00|by you",
                                 "Open failed|10:00|no browser",
                                 "Expired|10:00|no answer within 10 minutes",
                                 "Expired|10:00|the queue was full",
                                 "Expired|10:00|the daemon restarted", "Expired|10:00|",
                                 "Not opened|10:00|a workstation opens nothing",
                                 "teleported|10:00|"));

  // Without a caller there are no facts and no note.
  std::vector<Row> bare = FoldHistory({Entry("b", "opened")}, {}, kNow);
  EXPECT_THAT(bare[0].Caller, IsEmpty());
  EXPECT_EQ(bare[0].CallerNote, "");
}

// The cap has to apply after queued entries are skipped; applied before, it would leave fewer than
// 100 rows.
TEST(FoldHistoryTest, LastHundredNotQueuedNewestFirst) {
  std::vector<HistoryEntry> history;
  // The ids rise with the position, so id149 is the newest entry, as the fold expects the newest
  // at the end.
  for (int i = 0; i < 150; ++i) history.push_back(Entry("id" + std::to_string(i), "opened"));
  // id149 is the very first entry the fold meets, and the other two lie inside the range it walks.
  // That leaves 147 candidates, so the limit of 100 still takes effect.
  const std::set<std::string> queued = {"id149", "id120", "id60"};
  std::vector<Row> rows = FoldHistory(history, queued, kNow);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().ID, "id148");
  // 148..50 less the two queued ids in that range is 97 rows; then 49, 48, 47.
  EXPECT_EQ(rows.back().ID, "id47");
  for (const Row& r : rows) EXPECT_FALSE(queued.contains(r.ID)) << r.ID;
}

TEST(FoldQueueTest, RequestWithoutHistory) {
  // Has no rule set, rule or decider, and the history passed below is empty, so the row is built
  // from the request alone.
  Pending p{.ID = "r1",
            .Workstation = "team/alpha",
            .URL = "https://example.test/login",
            .Received = At("2025-06-10T07:05:00Z")};
  std::vector<Row> rows = FoldQueue({p}, {}, kNow);
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_EQ(r.Group, "queued");
  EXPECT_EQ(r.Outcome, "Waiting");
  EXPECT_EQ(r.Class, "warn");
  EXPECT_EQ(r.Icon, "waiting");
  EXPECT_EQ(r.Action, "Queue");
  // entryOfRequest sets the action "queue" and there is no rule set, which is the combination that
  // urlRuleLabel words this way.
  EXPECT_EQ(r.Rule, "No rule matched");
  EXPECT_EQ(r.Line, "Waiting · team/alpha · No rule matched · 09:05");
  // Both steps come from entryOfRequest and share the request's time, 07:05 UTC or 09:05 in kNow's
  // zone.
  ASSERT_EQ(r.Steps.size(), 2u);
  EXPECT_EQ(r.Steps[0], (StepRow{"Received", "09:05", ""}));
  EXPECT_EQ(r.Steps[1], (StepRow{"Queued", "09:05", ""}));
  EXPECT_TRUE(r.CanApprove);
  EXPECT_TRUE(r.CanOpenAll);
  EXPECT_EQ(r.Namespace, "team");
  EXPECT_EQ(r.Name, "alpha");
}

TEST(FoldQueueTest, NewestFirstWithHistoryAndLabels) {
  // The label has no slash, so this request can be approved but not opened for the whole
  // workstation.
  Pending older{.ID = "old", .Workstation = "alpha", .URL = "u1", .Received = At("2025-06-10T07:00:00Z")};
  Pending newer{.DecidedBy = "",
                .ID = "new",
                .Workstation = "team/beta",
                .URL = "u2",
                .Received = At("2025-06-10T09:00:00Z"),
                .RuleSet = "work",
                .Rule = 2};
  // Received at the same time as "older" and passed after it, so it must stay behind it. It has no
  // id, and its label has an empty name.
  Pending same{.ID = "", .Workstation = "team/", .URL = "u3", .Received = At("2025-06-10T07:00:00Z")};
  // The history knows "new" without a decision, and "old" twice (the later wins).
  HistoryEntry known = Entry("new", "received");
  // Must not show up in the row: the request's URL replaces it.
  known.URL = "stale";
  HistoryEntry oldFirst = Entry("old", "received", "open");
  HistoryEntry oldLater = Entry("old", "received", "ignore");
  // "older" is passed before "newer", so the first row shows that the fold sorts and does not keep
  // the input order.
  std::vector<Row> rows = FoldQueue({older, newer, same}, {oldFirst, known, oldLater}, kNow);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ID, "new");
  EXPECT_EQ(rows[0].URL, "u2");
  // The known entry has no action, so "queue" and the decision come from the request; its rule
  // index 2 is shown as rule 3.
  EXPECT_EQ(rows[0].Action, "Queue");
  EXPECT_EQ(rows[0].Rule, "work, rule 3");
  EXPECT_EQ(rows[1].ID, "old");
  // Taken from oldLater, the last entry with this id. It has an action, so the fold does not put
  // "queue" in its place.
  EXPECT_EQ(rows[1].Action, "Ignore");
  EXPECT_FALSE(rows[1].CanOpenAll);
  EXPECT_EQ(rows[2].URL, "u3");
  // Approving needs an id, and this request has none.
  EXPECT_FALSE(rows[2].CanApprove);
  EXPECT_FALSE(rows[2].CanOpenAll);
}

TEST(RowJSONTest, KeysInOrderWithOmissions) {
  // Namespace and Name are filled although the expected JSON lacks them, which proves that they
  // are not sent. The fields left empty, such as Action and Steps, must lose their keys.
  Row r{.ID = "r1", .URL = "u", .Group = "queued", .Workstation = "team/a", .Outcome = "Waiting",
        .Class = "warn", .Icon = "waiting", .Line = "Waiting", .Received = "09:05",
        .CanApprove = true, .Namespace = "team", .Name = "a"};
  EXPECT_EQ(base::EncodeJSON(r),
            R"({"id":"r1","url":"u","group":"queued","workstation":"team/a","outcome":"Waiting",)"
            R"("class":"warn","icon":"waiting","line":"Waiting","received":"09:05","canApprove":true})");
}

TEST(RuleSentenceTest, SelectorsAndRules) {
  // Covers a single text in place of a list, and labels given as tier before app that must come
  // out sorted by key.
  EXPECT_EQ(urlSelectorSentence(json::parse(
                R"({"namespaces":"team","matchLabels":{"tier":"dev","app":"web"}})")),
            "Workstations in team, labelled app=web, tier=dev");
  // The number in the namespace list is skipped, while the label with a number as its value keeps
  // its key and shows an empty value.
  EXPECT_EQ(urlSelectorSentence(json::parse(R"({"namespaces":["a",1,"b"],"names":"x","matchLabels":{"k":3}})")),
            "Workstations in a, b, named x, labelled k=");
  EXPECT_EQ(urlSelectorSentence(json::parse(R"({"matchLabels":{}})")), "Every workstation");
  // JSON null is what FoldRuleSets passes on when a rule set has no usable selector.
  EXPECT_EQ(urlSelectorSentence(json()), "Every workstation");

  // Two hosts are joined with "or", and the false flag must be worded as a condition.
  EXPECT_EQ(urlRuleSentence(json::parse(
                R"({"action":"open","conditions":{"hostname":["alpha","beta"],"hasQuery":false}})")),
            "If host alpha or beta and has no query → Open");
  EXPECT_EQ(urlRuleSentence(json::parse(
                R"({"action":"queue","conditions":{"scheme":"http","pathPrefix":["/a","/b"],)"
                R"("hasFragment":true,"deviceLocked":false}})")),
            "If scheme http and path starts with /a or /b and has a fragment and this computer "
            "is not locked → Queue");
  EXPECT_EQ(urlRuleSentence(json::parse(R"({"action":"ignore","conditions":{"deviceLocked":true}})")),
            "If this computer is locked → Ignore");
  // An action that is text but unknown, and then a rule that is no object at all, must give the
  // same sentence.
  EXPECT_EQ(urlRuleSentence(json::parse(R"({"action":"launch"})")), "Any URL → (unknown action)");
  EXPECT_EQ(urlRuleSentence(json("not a rule")), "Any URL → (unknown action)");
}

// The spec must be valid JSON, since json::parse throws otherwise and the test would end there.
api::Object RuleSet(std::string name, const char* spec) {
  api::Object o;
  o.Metadata.Name = std::move(name);
  o.Spec = json::parse(spec);
  return o;
}

TEST(FoldRuleSetsTest, OrderRowsAndSentences) {
  // The priority 10.7 is cut to 10 and so ties with "b"; the name then puts "a" first although it
  // was passed second. The number 3 among its rules is no rule but must still get its line, and
  // the selector of "c" is text, which selects every workstation.
  auto [rows, def] = FoldRuleSets({RuleSet("b", R"({"priority":10})"),
                                   RuleSet("a", R"({"priority":10.7,"rules":[{"action":"open"},3]})"),
                                   RuleSet("c", R"({"priority":50,"workstations":"team"})")});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Name, "c");
  EXPECT_EQ(rows[0].Workstations, "Every workstation");
  EXPECT_EQ(rows[1].Name, "a");
  EXPECT_EQ(rows[1].Priority, 10);
  EXPECT_THAT(rows[1].Rules, ElementsAre("1. Any URL → Open", "2. Any URL → (unknown action)"));
  EXPECT_EQ(rows[2].Name, "b");
  // None of the three sets is named "default", so no value is reported but a choice is allowed.
  EXPECT_EQ(def, (Default{"", true, "There is no default rule set. Choosing an action creates one."}));
}

TEST(FoldRuleSetsTest, DefaultAction) {
  const std::string edited =
      "The default rule set has been edited. Change it with qm urlopenrules edit default.";
  struct Case {
    const char* spec;
    Default want;
  };
  // The first three are a single rule with no conditions, written as a missing key, {} and null.
  // The others each break one requirement of foldURLDefault: a real condition, a second rule, an
  // unknown action and no rules at all.
  const std::vector<Case> cases = {
      {R"({"rules":[{"action":"open"}]})",
       {"open", true, "A URL no other rule set decides opens in a browser on this computer."}},
      {R"({"rules":[{"action":"queue","conditions":{}}]})",
       {"queue", true, "A URL no other rule set decides waits here until you approve or deny it."}},
      {R"({"rules":[{"action":"ignore","conditions":null}]})",
       {"ignore", true, "A URL no other rule set decides is recorded and not opened."}},
      {R"({"rules":[{"action":"open","conditions":{"scheme":"https"}}]})", {"", false, edited}},
      {R"({"rules":[{"action":"open"},{"action":"queue"}]})", {"", false, edited}},
      {R"({"rules":[{"action":"launch"}]})", {"", false, edited}},
      {R"({})", {"", false, edited}},
  };
  for (const Case& c : cases) {
    // Only the second half of the result is compared; the rows are covered by the test before.
    EXPECT_EQ(FoldRuleSets({RuleSet("default", c.spec)}).second, c.want) << c.spec;
  }
}

}  // namespace
}  // namespace qm::urlopens
