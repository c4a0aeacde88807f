/*
 * Drives a FleetModel through its whole life on a FakeClock, so phases settle when the clock is
 * advanced and not after real waiting. The cases seed a model or change it with Add, Power,
 * MergeSpec, ReplaceSpec and Delete, then advance the clock and call Settle, which hands back the
 * moves and arrivals that have come due. Revision ties the cases together: a change takes the next
 * number, and a refused call must leave it where it was. The models share no state, since each
 * test, or each row of a table that builds its own, starts with a fresh clock and seed.
 */
#include "testing/sample_fleet/fleet_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "pkg/api/domain.h"
#include "testing/fake_clock.h"

namespace qmtest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Tests step the clock by exactly this much, or 1ms less, to land on either side of the moment a
// move falls due.
constexpr auto kSettle = 2s;

// A fleet of one, team/web. Its origin matters to the add test, which expects a new workstation in
// the same namespace to take it over.
std::vector<SampleWorkstation> seedOf(const std::string& phase) {
  return {{.Namespace = "team", .Name = "web", .Origin = "hub", .Phase = phase}};
}

// A missing resourceVersion reads as an empty string, but metadata itself must be there, because
// operator[] on a const json does not create the key.
std::string rvOf(const json& obj) { return obj["metadata"].value("resourceVersion", ""); }

// A new workstation joins starting and settles running; a copy takes its
// source's spec and control plane, and a taken name or a missing source
// makes nothing.
TEST(FleetModelTest, AddedWorkstationsStartAndTakenNamesAreRefused) {
  FakeClock clock;
  std::vector<SampleWorkstation> seed = seedOf("Stopped");
  // The seed is stopped and large on purpose: the copy below must take over the size and yet come
  // out with stopped false, so the two checks tell a copied spec from a copied power state.
  seed[0].Size = "large";
  FleetModel model(seed, clock.NowFunc(), kSettle);

  std::optional<Change> copy = model.Add("team", "web-copy", "web");
  ASSERT_TRUE(copy.has_value());
  EXPECT_TRUE(copy->added);
  EXPECT_EQ(copy->object["spec"]["size"], "large");
  EXPECT_EQ(copy->object["spec"]["stopped"], false);
  EXPECT_EQ(copy->object["metadata"]["origin"], "hub");
  std::optional<Change> made = model.Add("team", "fresh");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->object["metadata"]["origin"], "hub") << "held where the namespace's others are";
  EXPECT_EQ(model.Phase("team", "fresh"), "Starting");

  struct Case {
    const char* name;
    const char* ns;
    const char* workstation;
    const char* source;
  };
  // These rows run on the model as the calls above left it, which is why "fresh" counts as taken
  // here. A refusal is seen twice, as no change returned and as an unmoved revision.
  for (const Case& c : std::vector<Case>{{"a taken name", "team", "web", ""},
                                         {"a copy onto a taken name", "team", "fresh", "web"},
                                         {"a copy of nothing", "team", "other", "gone"}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = model.Revision();
    EXPECT_FALSE(model.Add(c.ns, c.workstation, c.source).has_value());
    EXPECT_EQ(model.Revision(), before);
  }

  // Both additions were made at the same clock time, so one step makes both due.
  clock.Advance(kSettle);
  model.Settle();
  EXPECT_EQ(model.Phase("team", "fresh"), "Running");
  EXPECT_EQ(model.Phase("team", "web-copy"), "Running");
}

// Follows one verb through its two changes. With a single seed the revision is 1, so a verb that
// acts takes 2 and the settling move takes 3, the before + 1 and before + 2 checked below. A verb
// that does not act must take no number at all.
TEST(FleetModelTest, PowerVerbsPassThroughAPhaseAndSettle) {
  struct Case {
    const char* name;
    std::string seed;
    std::string verb;
    std::string passing;  // the phase right after the verb; empty: nothing changes
    std::string settled;
  };
  const std::vector<Case> cases = {
      {"start a stopped one", "Stopped", "start", "Starting", "Running"},
      {"stop a running one", "Running", "stop", "Stopping", "Stopped"},
      {"restart a running one", "Running", "restart", "Starting", "Running"},
      {"restart a stopped one starts it", "Stopped", "restart", "Starting", "Running"},
      {"stop one on its way up", "Starting", "stop", "Stopping", "Stopped"},
      {"start one on its way down", "Stopping", "start", "Starting", "Running"},
      {"start a running one", "Running", "start", "", "Running"},
      {"stop a stopped one", "Stopped", "stop", "", "Stopped"},
      {"unknown verb", "Running", "suspend", "", "Running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FleetModel model(seedOf(c.seed), clock.NowFunc(), kSettle);
    const std::int64_t before = model.Revision();

    std::optional<Change> change = model.Power("team", "web", c.verb);
    // For a redundant or unknown verb, the clock still runs past the settle time, which shows that
    // no hidden move was queued either.
    if (c.passing.empty()) {
      EXPECT_FALSE(change.has_value());
      EXPECT_EQ(model.Revision(), before);
      clock.Advance(kSettle);
      model.Settle();
      EXPECT_EQ(model.Phase("team", "web"), c.settled);
      continue;
    }
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->revision, before + 1);
    EXPECT_EQ(rvOf(change->object), std::to_string(change->revision));
    EXPECT_EQ(change->object["status"]["phase"], c.passing);
    // The status must already name the generation of the spec the verb wrote, even though the
    // phase is still passing.
    EXPECT_EQ(change->object["status"]["observedGeneration"],
              change->object["metadata"]["generation"]);

    // At 1999ms nothing may move, and at 2000ms the move must happen, so the due time itself
    // counts as due.
    clock.Advance(kSettle - 1ms);
    EXPECT_THAT(model.Settle(), ::testing::IsEmpty()) << "not due yet";
    EXPECT_EQ(model.Phase("team", "web"), c.passing);
    clock.Advance(1ms);
    std::vector<Change> settled = model.Settle();
    // For the rows seeded as Starting or Stopping, a single change also shows that the verb
    // replaced the move pending from the seed. Had both stayed queued, they would fall due
    // together, since the clock had not moved between them.
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].object["status"]["phase"], c.settled);
    EXPECT_EQ(settled[0].revision, before + 2);
    EXPECT_EQ(model.Phase("team", "web"), c.settled);
    EXPECT_FALSE(model.NextDue().has_value());
  }
}

TEST(FleetModelTest, SpecWritesFollowTheDaemonsRules) {
  struct Case {
    const char* name;
    // Picks the call: true goes to MergeSpec, false to ReplaceSpec.
    bool merge;
    std::string ns;
    std::string name_;
    // "{rv}" stands for the object's current resourceVersion.
    std::string body;
    int status;
    // Read from team/web in each row, also when the write names another workstation. The 404 row
    // therefore expects Running, the phase of the untouched web.
    std::string phase;  // afterwards
  };
  const std::vector<Case> cases = {
      {"merge that stops", true, "team", "web",
       R"({"metadata":{"resourceVersion":"{rv}"},"spec":{"stopped":true}})", 200, "Stopping"},
      {"merge without a version", true, "team", "web", R"({"spec":{"stopped":true}})", 200,
       "Stopping"},
      {"merge against an old version", true, "team", "web",
       R"({"metadata":{"resourceVersion":"0"},"spec":{"stopped":true}})", 409, "Running"},
      {"merge that changes nothing", true, "team", "web", R"({"spec":{"stopped":false}})", 200,
       "Running"},
      {"whole object that stops", false, "team", "web",
       R"({"metadata":{"resourceVersion":"{rv}"},"spec":{"stopped":true}})", 200, "Stopping"},
      {"whole object drops the other spec fields", false, "team", "web", R"({"spec":{}})", 200,
       "Running"},
      {"unknown workstation", true, "team", "nope", R"({"spec":{"stopped":true}})", 404, "Running"},
      {"body is not an object", true, "team", "web", R"([1,2])", 400, "Running"},
      {"body is not JSON", true, "team", "web", "{", 400, "Running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FleetModel model({{.Namespace = "team", .Name = "web", .Phase = "Running", .Size = "large"}},
                     clock.NowFunc(), kSettle);
    std::string body = c.body;
    // The version exists only once the model is built, so the row's text is filled in here, on a
    // copy. The 4 is the length of "{rv}", and just the first occurrence is replaced.
    if (auto at = body.find("{rv}"); at != std::string::npos) {
      body.replace(at, 4, rvOf(*model.Object("team", "web")));
    }
    const std::int64_t before = model.Revision();

    WriteOutcome w =
        c.merge ? model.MergeSpec(c.ns, c.name_, body) : model.ReplaceSpec(c.ns, c.name_, body);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(model.Phase("team", "web"), c.phase);
    // With exceptions off, an unparsable answer becomes a discarded value that fails the is_object
    // check, and the test prints the body instead of throwing.
    const json answer = json::parse(w.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << w.body;
    // A refused write answers with a Status object whose code repeats the HTTP status, and it
    // leaves neither a change nor a new revision.
    if (c.status != 200) {
      EXPECT_EQ(answer["kind"], "Status");
      EXPECT_EQ(answer["code"], c.status);
      EXPECT_FALSE(w.change.has_value());
      EXPECT_EQ(model.Revision(), before);
      continue;
    }
    // The answer is the object as written, whether or not it moved.
    EXPECT_EQ(answer, *model.Object("team", "web"));
    // A 200 may come without a change, as for a merge that asks for what is already so. The check
    // only demands that a change and a step in the revision go together.
    EXPECT_EQ(w.change.has_value(), model.Revision() == before + 1);
  }
}

// Both writes send the same body, so the only difference is the call. The merge has to come first,
// while size is still there to be kept; the replace then drops it because the body does not name
// it.
TEST(FleetModelTest, MergeKeepsSpecFieldsThePatchLeavesAlone) {
  FakeClock clock;
  FleetModel model({{.Namespace = "team", .Name = "web", .Phase = "Running", .Size = "large"}},
                   clock.NowFunc(), kSettle);
  model.MergeSpec("team", "web", R"({"spec":{"stopped":true}})");
  EXPECT_EQ(model.Object("team", "web")->at("spec").value("size", ""), "large");
  model.ReplaceSpec("team", "web", R"({"spec":{"stopped":true}})");
  EXPECT_FALSE(model.Object("team", "web")->at("spec").contains("size"));
}

TEST(FleetModelTest, DeleteTakesTheObjectAwayForGood) {
  struct Case {
    const char* name;
    std::string ns;
    std::string name_;
    bool gone;
  };
  // "up" has a move pending and "still" has none, so deletion is tried both with and without
  // something left to fall due.
  const std::vector<Case> cases = {
      {"on its way up", "a", "up", true},
      {"at rest", "a", "still", true},
      {"unknown", "a", "nope", false},
      {"right name, other namespace", "b", "still", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FleetModel model({{.Namespace = "a", .Name = "up", .Phase = "Starting"},
                      {.Namespace = "a", .Name = "still", .Phase = "Running"}},
                     clock.NowFunc(), kSettle);
    const std::int64_t before = model.Revision();
    std::optional<Change> gone = model.Delete(c.ns, c.name_);
    // Stops the row here on a mismatch, because the checks below dereference gone.
    ASSERT_EQ(gone.has_value(), c.gone);
    EXPECT_EQ(model.Objects().size(), c.gone ? 1u : 2u);
    if (!c.gone) continue;
    EXPECT_TRUE(gone->deleted);
    EXPECT_EQ(gone->revision, before + 1);
    EXPECT_EQ(gone->object["metadata"]["name"], c.name_);
    // A move that was due for it does not bring it back.
    clock.Advance(kSettle);
    model.Settle();
    EXPECT_FALSE(model.Object(c.ns, c.name_).has_value());
    // Power on a deleted name returns nothing, so a start cannot create the workstation anew.
    EXPECT_FALSE(model.Power(c.ns, c.name_, "start").has_value());
  }
}

TEST(FleetModelTest, SeedInAPassingPhaseSettlesOnItsOwn) {
  FakeClock clock;
  FleetModel model({{.Namespace = "a", .Name = "up", .Phase = "Starting"},
                    {.Namespace = "a", .Name = "down", .Phase = "Stopping"},
                    {.Namespace = "a", .Name = "still", .Phase = "Running"}},
                   clock.NowFunc(), kSettle);
  ASSERT_TRUE(model.NextDue().has_value());
  // The settle time of a seed counts from the model's construction, as the clock has not moved
  // since.
  EXPECT_EQ(*model.NextDue(), clock.Now() + kSettle);
  clock.Advance(kSettle);
  std::vector<Change> moved = model.Settle();
  // "still" is at rest and adds no change, so three seeds give two moves. With one revision per
  // seed the model begins at 3, and the moves take 4 and 5.
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(model.Phase("a", "up"), "Running");
  EXPECT_EQ(model.Phase("a", "down"), "Stopped");
  EXPECT_EQ(model.Phase("a", "still"), "Running");
  // Each move took its own revision, in order.
  EXPECT_EQ(moved[1].revision, moved[0].revision + 1);
  EXPECT_EQ(model.Revision(), moved[1].revision);
}

TEST(FleetModelTest, SampleFleetIsBelievable) {
  FakeClock clock;
  const std::vector<SampleWorkstation> seed = SampleWorkstations();
  FleetModel model(seed, clock.NowFunc(), kSettle);
  auto [revision, objects] = model.Snapshot();
  // Counts the seeds that are there from the start. The others are held back until their delay has
  // passed and take no revision before that, hence the equality with the model's revision below.
  const auto present = static_cast<std::size_t>(std::count_if(
      seed.begin(), seed.end(), [](const SampleWorkstation& w) { return w.ArrivesAfter == 0ms; }));
  ASSERT_EQ(objects.size(), present);
  EXPECT_EQ(revision, static_cast<std::int64_t>(present));
  // One arrives later, someone else's: a share given while the app runs.
  ASSERT_LT(present, seed.size());
  std::set<std::string> phases, origins, versions;
  bool runtime = false;
  for (const json& o : objects) {
    phases.insert(o["status"]["phase"].get<std::string>());
    // An object without an origin counts as "self", so the set below holds both kinds only if the
    // sample mixes them.
    origins.insert(o["metadata"].value("origin", "self"));
    versions.insert(rvOf(o));
    runtime |= o["metadata"]["namespace"] == "local" && o["metadata"]["name"] == "local-runtime";
    // The object's desired state and its phase agree.
    const bool stopped = o["spec"].value("stopped", false);
    const std::string phase = o["status"]["phase"];
    // Holds for passing phases too: Stopping already wants stopped, while Starting already wants
    // running.
    EXPECT_EQ(stopped, phase == "Stopped" || phase == "Stopping") << o.dump();
  }
  EXPECT_GE(phases.size(), 3u);
  EXPECT_EQ(origins, (std::set<std::string>{"hub", "self"}));
  // The set folds duplicates together, so equal sizes mean that no two objects share a version.
  EXPECT_EQ(versions.size(), objects.size()) << "every object has its own resourceVersion";
  EXPECT_TRUE(runtime);
}

TEST(FleetModelTest, AWorkstationArrivesWhenDueAsANewObject) {
  FakeClock clock;
  FleetModel model({{.Namespace = "a", .Name = "here", .Phase = "Running"},
                    {.Namespace = "a",
                     .Name = "shared",
                     .Origin = "hub",
                     .Phase = "Running",
                     .Owner = "user:ben",
                     .ArrivesAfter = 30s}},
                   clock.NowFunc(), kSettle);
  EXPECT_FALSE(model.Object("a", "shared"));
  EXPECT_FALSE(model.NextDue().has_value()) << "an arrival is not a move";
  clock.Advance(29s);
  EXPECT_TRUE(model.Settle().empty());
  EXPECT_FALSE(model.Power("a", "shared", "stop").has_value()) << "not there yet";

  // 29s and 1s make exactly 30s, so an arrival, like a move, is due at its time and not just after
  // it.
  clock.Advance(1s);
  const std::vector<Change> arrived = model.Settle();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_TRUE(arrived[0].added);
  // "here" took revision 1 when it was seeded, and the arrival takes the next.
  EXPECT_EQ(arrived[0].revision, 2);
  // Comparing the whole dump also rules out any annotation besides the owner's.
  EXPECT_EQ(arrived[0].object["metadata"]["annotations"].dump(),
            json({{qm::api::DomainKey("subject"), "user:ben"}}).dump());
  // An arrival shows up in its seeded phase and does not pass through Starting as an added
  // workstation does.
  EXPECT_EQ(model.Phase("a", "shared"), "Running");
  // A watch resuming from before the arrival is told of it as new.
  const std::vector<Change> since = model.ChangesSince(1);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_TRUE(since[0].added);
  EXPECT_TRUE(model.Settle().empty()) << "it arrives once";
}

}  // namespace
}  // namespace qmtest
