/*
 * Tests the reference cache on a fake clock and the reads through fake dependencies, so neither a
 * daemon nor the tool is needed. The cache tests call Update to make references wanted, file
 * answers with Store, and then look at cached, Join or LegacyRuntime. The read tests set all the
 * fields of ReadDeps, because WithDefaults would fill an empty one with the real reader.
 */
#include "desktop/internal/bridge/fleetwatch/references.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/fake_clock.h"

namespace qm::fleetwatch {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// An empty origin counts as this computer's own in LegacyRuntime.
Workstation ws(std::string ns, std::string name, std::string origin = "") {
  Workstation w;
  w.Namespace = std::move(ns);
  w.Name = std::move(name);
  w.Origin = std::move(origin);
  return w;
}

// Uses the same form as the sort text in Update: a named reference ends in a slash, as in "ns/w/",
// and a selector has an empty middle, as in "ns//a=1".
std::vector<std::string> texts(const std::vector<Reference>& refs) {
  std::vector<std::string> out;
  for (const Reference& r : refs) out.push_back(r.Namespace + "/" + r.Name + "/" + r.Selector);
  return out;
}

std::vector<std::string> rowNames(const std::vector<Workstation>& rows) {
  std::vector<std::string> out;
  for (const Workstation& w : rows) out.push_back(w.Namespace + "/" + w.Name);
  return out;
}

// The arguments of one Update call, defaulted so that a case spells out only the rows it is about.
struct inputs {
  std::vector<Workstation> fleet{};
  std::vector<SessionReference> sessions{};
  std::vector<TerminalReference> terminals{};
  std::vector<BindingReference> bindings{};
  bool legacyRuntime = false;
};

// Nothing is cached in these cases, so whatever is wanted is due at once and the returned batch
// shows the whole wanted set. That holds while a case wants no more than referenceBatch
// references. With equal due times the results come in text order, which is the order the cases
// list.
TEST(ReferencesTest, WhatRowsWantRead) {
  struct Case {
    const char* name;
    inputs in;
    std::vector<std::string> want;
  };
  // The invalid pairs each break a different rule: an uppercase letter, a leading dash, an empty
  // name, 64 characters and an underscore. Of the four forward texts only "other/w" survives:
  // "noslash" has no separator, "ns/" leaves an empty name, and "a/b/c" leaves "b/c", whose slash
  // no label may hold.
  const std::vector<Case> cases = {
      {"a session on an own workstation",
       {.fleet = {ws("ns", "mine")}, .sessions = {{"ns", "mine"}}},
       {}},
      {"a session on another workstation", {.sessions = {{"ns", "theirs"}}}, {"ns/theirs/"}},
      {"a shared terminal session is read through its sharer",
       {.terminals = {{"ns", "a", true}, {"ns", "b", false}}},
       {"ns/b/"}},
      {"invalid names never lead to a read",
       {.sessions =
            {{"NS", "a"}, {"ns", "-a"}, {"ns", ""}, {"ns", std::string(64, 'a')}, {"ns", "a_b"}}},
       {}},
      {"the longest valid name",
       {.sessions = {{"ns", std::string(63, 'a')}}},
       {"ns/" + std::string(63, 'a') + "/"}},
      {"the legacy runtime", {.legacyRuntime = true}, {"local/local-runtime/"}},
      {"the legacy runtime is wanted even when owned",
       {.fleet = {ws("local", "local-runtime")}, .legacyRuntime = true},
       {"local/local-runtime/"}},
      {"binding match name and forwards",
       {.bindings = {{.Namespace = "ns",
                      .MatchName = "m",
                      .ForwardWorkstations = {"other/w", "noslash", "ns/", "a/b/c"}}}},
       {"ns/m/", "other/w/"}},
      {"binding labels form a selector in key order",
       {.bindings = {{.Namespace = "ns", .MatchLabels = {{"b", "2"}, {"a", "1"}}}}},
       {"ns//a=1,b=2"}},
      {"labels beside a match name make no selector",
       {.bindings = {{.Namespace = "ns", .MatchName = "m", .MatchLabels = {{"a", "1"}}}}},
       {"ns/m/"}},
      {"a label that would add a term of its own makes no selector",
       {.bindings = {{.Namespace = "ns", .MatchLabels = {{"a", "1,b=2"}}}}},
       {}},
      {"a selector needs a valid namespace",
       {.bindings = {{.Namespace = "Bad", .MatchLabels = {{"a", "1"}}}}},
       {}},
      {"two rows naming one workstation want it once",
       {.sessions = {{"ns", "w"}}, .terminals = {{"ns", "w", false}}},
       {"ns/w/"}},
  };
  qmtest::FakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so that no wanted reference carries over.
    References refs;
    EXPECT_THAT(texts(refs.Update(c.in.fleet, c.in.sessions, c.in.terminals, c.in.bindings,
                                  c.in.legacyRuntime, clock.Now())),
                ElementsAreArray(c.want));
  }
}

// Twenty references take three batches of 8, 8 and 4. A batch moves on to the next names only
// because the previous one was stored, which puts its references a minute into the future.
TEST(ReferencesTest, BatchesOfEightAndAMinuteOfCache) {
  qmtest::FakeClock clock;
  std::vector<SessionReference> sessions;
  for (int i = 0; i < 20; ++i) {
    // Two digits keep text order equal to number order; unpadded, w10 would sort before w2.
    sessions.push_back({"ns", fmt::format("w{:02}", i)});
  }
  References refs;
  // The empty fleet owns nothing, so all twenty sessions lead to a wanted reference.
  auto update = [&] { return refs.Update({}, sessions, {}, {}, false, clock.Now()); };
  auto storeAll = [&](const std::vector<Reference>& batch) {
    for (const Reference& r : batch) refs.Store(r, {ws(r.Namespace, r.Name)}, true, clock.Now());
  };

  struct Step {
    std::chrono::seconds advance;
    // When false, the batch is left unanswered and its references stay due for the next step.
    bool store;
    std::vector<std::string> want;
  };
  auto names = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(fmt::format("ns/w{:02}/", i));
    return out;
  };
  // The steps run at 0, 1, 2, 3, 60 and 61 s. The batches stored at 0, 1 and 2 s come due at 60,
  // 61 and 62 s, so nothing is due at 3 s. The batch of 60 s is not stored, so at 61 s sixteen
  // references are due.
  const std::vector<Step> steps = {
      {0s, true, names(0, 8)},
      {1s, true, names(8, 16)},
      {1s, true, names(16, 20)},
      {1s, false, {}},
      // The first batch comes due 60 s after it was stored, oldest first.
      {57s, false, names(0, 8)},
      {1s, false, names(0, 16)},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    clock.Advance(steps[i].advance);
    std::vector<Reference> batch = update();
    // want may list everything that is due, sixteen names in the last step, while Update returns
    // at most eight. The comparison is therefore cut to the first eight, which are the ones
    // waiting since 60 s.
    EXPECT_THAT(texts(batch),
                ElementsAreArray(std::vector<std::string>(
                    steps[i].want.begin(),
                    steps[i].want.begin() + std::min<std::size_t>(8, steps[i].want.size()))));
    if (steps[i].store) storeAll(batch);
  }
}

TEST(ReferencesTest, StoreKeepsTheLastCompleteRowsAndDropsLateAnswers) {
  qmtest::FakeClock clock;
  References refs;
  const Reference w{"ns", "w", ""};
  const std::vector<SessionReference> sessions = {{"ns", "w"}};
  // Makes w wanted; without this the Store calls below would be dropped.
  refs.Update({}, sessions, {}, {}, false, clock.Now());

  // A failed first read still creates an entry, which holds the retry time but no rows.
  refs.Store(w, {}, false, clock.Now());
  EXPECT_TRUE(refs.cached().at(w).rows.empty()) << "a failed first read has no rows";
  refs.Store(w, {ws("ns", "w")}, true, clock.Now());
  // The row named stale must not replace the complete answer stored just before.
  refs.Store(w, {ws("ns", "stale")}, false, clock.Now());
  EXPECT_THAT(rowNames(refs.cached().at(w).rows), ElementsAre("ns/w"));
  EXPECT_EQ(refs.cached().at(w).next, clock.Now() + 60s);
  // A gone workstation is a complete, empty answer.
  refs.Store(w, {}, true, clock.Now());
  EXPECT_TRUE(refs.cached().at(w).rows.empty());

  // No longer referenced: the entry goes, and its late answer is dropped.
  refs.Update({}, {}, {}, {}, false, clock.Now());
  EXPECT_TRUE(refs.cached().empty());
  // Stands for a lookup that was under way when the reference went away. Were it kept, the entry
  // would linger until the next Update.
  refs.Store(w, {ws("ns", "w")}, true, clock.Now());
  EXPECT_TRUE(refs.cached().empty());
}

TEST(ReferencesTest, JoinAddsEachMissingWorkstationOnce) {
  qmtest::FakeClock clock;
  References refs;
  // With nothing cached, fleet comes back as it was given.
  EXPECT_THAT(rowNames(refs.Join({ws("ns", "own")})), ElementsAre("ns/own"));

  const std::vector<SessionReference> sessions = {{"ns", "a"}, {"ns", "b"}};
  const std::vector<BindingReference> bindings = {
      {.Namespace = "ns", .MatchLabels = {{"team", "x"}}}};
  // Three references are due: the names a and b and the selector team=x. Each gets its own answer
  // in the loop, so the cache ends up with three entries whose rows overlap.
  for (const Reference& r : refs.Update({}, sessions, {}, bindings, false, clock.Now())) {
    if (r.Name == "a") refs.Store(r, {ws("ns", "a")}, true, clock.Now());
    if (r.Name == "b") refs.Store(r, {ws("ns", "b")}, true, clock.Now());
    if (!r.Selector.empty()) {
      // This answer repeats the fleet's own row, the row a that is also read by name, and c twice.
      // Join has to fold all three kinds of repeat.
      refs.Store(r, {ws("ns", "own"), ws("ns", "a"), ws("ns", "c"), ws("ns", "c")}, true,
                 clock.Now());
    }
  }
  std::vector<std::string> joined = rowNames(refs.Join({ws("ns", "own")}));
  // Fleet rows keep their place at the front. The order of the cached rows behind them is left
  // open, so the next check ignores order.
  EXPECT_EQ(joined.front(), "ns/own");
  EXPECT_THAT(joined, ::testing::UnorderedElementsAre("ns/own", "ns/a", "ns/b", "ns/c"));
}

TEST(ReferencesTest, LegacyRuntimeIsTheFirstRowOfThisComputer) {
  qmtest::FakeClock clock;
  References refs;
  EXPECT_FALSE(refs.LegacyRuntime().has_value());
  // No row names the runtime here; the legacyRuntime flag alone makes it wanted.
  refs.Update({}, {}, {}, {}, true, clock.Now());
  // The row from hub comes first on purpose: taking the first row without a look at its origin
  // would return the wrong one.
  refs.Store(runtimeReference(),
             {ws("local", "local-runtime", "hub"), ws("local", "local-runtime", "self")}, true,
             clock.Now());
  ASSERT_TRUE(refs.LegacyRuntime().has_value());
  EXPECT_EQ(refs.LegacyRuntime()->Origin, "self");
}

// A bare object, as the Named reader returns it; the list readers need it wrapped in brackets.
const char* kWorkstation =
    R"({"apiVersion":"workstations.x/v1","kind":"Workstation","metadata":{"namespace":"ns","name":"w","uid":"u"}})";

// A named reference is answered by Named alone. A selector goes to MatchingAPI first and reaches
// RunTool only when that returns nothing.
TEST(ReferencesReadTest, NamedAndSelectorReads) {
  struct Case {
    const char* name;
    Reference ref;
    std::pair<std::string, qm::Result> named;
    // No value means that the request failed in transport. The named cases leave it empty too, but
    // Read returns before asking for it.
    std::optional<qm::Result> api;
    qm::Result tool;
    std::vector<std::string> rows;
    bool complete;
    // Empty where the tool must not run.
    std::vector<std::string> toolArgs;
  };
  qm::Result ok;
  ok.Output = std::string("[") + kWorkstation + "]";
  qm::Result notFound;
  notFound.ExitCode = 1;
  notFound.StatusReason = "NotFound";
  // Differs from notFound in its reason alone, yet only NotFound makes an answer complete.
  qm::Result refused;
  refused.ExitCode = 1;
  refused.StatusReason = "Forbidden";
  // Has the same rows as ok plus a warning about one origin, so the rows come back but the answer
  // counts as incomplete.
  qm::Result unread = ok;
  unread.Stderr = "warning: origin \"hub\": unreachable\n";

  const std::vector<Case> cases = {
      {"a named workstation",
       {"ns", "w", ""},
       {kWorkstation, qm::Result{}},
       {},
       {},
       {"ns/w"},
       true,
       {}},
      {"a gone named workstation", {"ns", "w", ""}, {"", notFound}, {}, {}, {}, true, {}},
      {"a refused named read", {"ns", "w", ""}, {"", refused}, {}, {}, {}, false, {}},
      {"a selector through the daemon", {"ns", "", "a=1"}, {}, ok, {}, {"ns/w"}, true, {}},
      {"a selector with an unread control plane",
       {"ns", "", "a=1"},
       {},
       unread,
       {},
       {"ns/w"},
       false,
       {}},
      {"a selector through the tool",
       {"ns", "", "a=1"},
       {},
       std::nullopt,
       ok,
       {"ns/w"},
       true,
       {"workstation", "get", "-n", "ns", "-l", "a=1", "-o", "json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so a case that never runs the tool compares an empty list and not
    // the arguments of an earlier case.
    std::vector<std::string> toolArgs;
    ReadDeps deps{
        .Named = [&](const base::Context&, const std::string& ns,
                     const std::string& name) -> std::pair<std::string, qm::Result> {
          EXPECT_EQ(ns + "/" + name, c.ref.Namespace + "/" + c.ref.Name);
          return c.named;
        },
        .MatchingAPI = [&](const base::Context&, const std::string&,
                           const std::string& selector) -> std::optional<qm::Result> {
          EXPECT_EQ(selector, c.ref.Selector);
          return c.api;
        },
        .RunTool =
            [&](const base::Context&, std::chrono::nanoseconds timeout,
                std::vector<std::string> args) {
              // Written out as a number, so a change to selectorToolTimeout shows up here.
              EXPECT_EQ(timeout, 15s);
              toolArgs = args;
              return c.tool;
            },
        .LocalExists = [](const base::Context&) -> base::Expected<bool> { return false; },
    };
    auto [rows, complete] = Read(c.ref, base::Context(), "", {}, deps);
    EXPECT_THAT(rowNames(rows), ElementsAreArray(c.rows));
    EXPECT_EQ(complete, c.complete);
    EXPECT_THAT(toolArgs, ElementsAreArray(c.toolArgs));
  }
}

// The cases follow the order in which the evidence is used: a runtime row, then placements, then
// LocalExists. Each one leaves the earlier evidence empty, so the answer must come from the step
// it names.
TEST(ReferencesReadTest, LegacyLocalFleet) {
  struct Case {
    const char* name;
    // What Named returns as JSON; empty text means that no runtime was found. The sample object is
    // called ns/w, which does not matter because only the presence of a row counts.
    std::string runtime;
    std::vector<devicestatus::Placement> placements;
    base::Expected<bool> exists;
    // The flags stand for having workstations and for an unstamped runtime, in that order.
    std::optional<devicestatus::LocalFleet> want;
  };
  const std::vector<Case> cases = {
      {"an unstamped runtime", kWorkstation, {}, false, devicestatus::LocalFleet{true, true}},
      {"placements", "", {devicestatus::Placement{}}, false, devicestatus::LocalFleet{true, false}},
      {"local workstations", "", {}, true, devicestatus::LocalFleet{true, false}},
      {"none", "", {}, false, devicestatus::LocalFleet{false, false}},
      {"cannot tell",
       "",
       {},
       base::Expected<bool>(std::unexpected(base::Error("down"))),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadDeps deps{
        .Named =
            [&](const base::Context&, const std::string& ns, const std::string& name) {
              EXPECT_EQ(ns + "/" + name, "local/local-runtime");
              return std::pair<std::string, qm::Result>(c.runtime, qm::Result{});
            },
        .MatchingAPI = [](const base::Context&, const std::string&,
                          const std::string&) -> std::optional<qm::Result> {
          // The runtime reference has a name, so a call to this reader or to the tool means that
          // Read took the selector path.
          ADD_FAILURE() << "no selector read";
          return std::nullopt;
        },
        .RunTool =
            [](const base::Context&, std::chrono::nanoseconds, std::vector<std::string>) {
              ADD_FAILURE() << "no tool run";
              return qm::Result{};
            },
        .LocalExists = [&](const base::Context&) { return c.exists; },
    };
    EXPECT_EQ(LegacyLocalFleet(base::Context(), c.placements, deps), c.want);
  }
}

}  // namespace
}  // namespace qm::fleetwatch
