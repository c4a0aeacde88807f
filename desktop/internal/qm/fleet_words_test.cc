/*
 * Checks the words and flags a workstation row presents: where it runs, how its agent credential
 * stands, its build step, deadline and idle labels, sharing, deletion wording, and whether a list
 * is in transition. Tests build a Workstation by hand, set the fields the rule under test reads,
 * and mostly compare a table of rows with expected values. Methods that depend on time take the
 * present as an argument, so a fixed instant is passed in and results do not drift with the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/qm/fleet.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

const base::NanoTime kNow = *base::ParseRFC3339("2030-01-01T12:00:00Z");

Workstation named(std::string ns, std::string name) {
  Workstation w;
  w.Namespace = std::move(ns);
  w.Name = std::move(name);
  return w;
}

// The namespace and name together mark the local runtime. Tests below keep the name, change the
// namespace, and expect ordinary treatment.
Workstation localRuntime() { return named("local", "local-runtime"); }

TEST(WorkstationTest, Where) {
  struct Case {
    std::string name;
    Workstation w;
    std::string want;
  };
  // Where compares Node, the binding, with ownNode, the node of the device asking. An empty string
  // in either stands for unbound or unknown.
  auto with = [](std::string provider, std::string node, std::string ownNode) {
    Workstation w = named("team", "w");
    w.Provider = std::move(provider);
    w.Node = std::move(node);
    w.ownNode = std::move(ownNode);
    return w;
  };
  // The two nodes differ, which would make another row read "Another device". The local runtime
  // must be recognised before the binding is compared.
  Workstation runtimeElsewhere = localRuntime();
  runtimeElsewhere.Node = "node-2";
  runtimeElsewhere.ownNode = "node-1";
  // The binding outranks the provider: "aws" bound to node-2 is "Another device", while unbound
  // "aws" is "Cloud". When the row is bound but the own node is unknown, the answer is empty,
  // because neither device wording could be justified.
  const std::vector<Case> cases = {
      {"local runtime, wherever bound", runtimeElsewhere, "This device"},
      {"cloud provider", with("aws", "", "node-1"), "Cloud"},
      {"bound here", with("qemu", "node-1", "node-1"), "This device"},
      {"unknown provider", with("mystery", "", "node-1"), ""},
      {"bound to another node", with("aws", "node-2", "node-1"), "Another device"},
      {"bound elsewhere, own node unknown", with("aws", "node-2", ""), ""},
      {"not local: namespace differs",
       [] {
         // The match is case-sensitive. "Local" is not "local", so this row falls through to the
         // provider rule and "gcp" gives "Cloud".
         Workstation w = named("Local", "local-runtime");
         w.Provider = "gcp";
         return w;
       }(),
       "Cloud"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.w.Where(), c.want) << c.name;
}

TEST(WorkstationTest, AgentKey) {
  struct Case {
    std::string name;
    Workstation w;
    std::string want;
  };
  auto cloud = [] {
    Workstation w = named("team", "w");
    w.Provider = "gcp";
    return w;
  };
  // Subtracting the age from kNow makes it exact when AgentKey is later asked at kNow. Without an
  // age just the flag is set, which models a pending credential whose start was never learned.
  auto pending = [&](std::optional<std::chrono::nanoseconds> age) {
    Workstation w = cloud();
    w.credentialPending = true;
    return age ? w.WithCredentialPendingSince(kNow - *age) : w;
  };
  auto with = [&](auto edit) {
    Workstation w = cloud();
    edit(w);
    return w;
  };
  // The pending limit is inclusive: 299.9s is still "waiting" and exactly 300s is "stuck". An
  // unknown start cannot age, so it stays "waiting".
  const std::vector<Case> cases = {
      {"pending 299.9s", pending(299900ms), "waiting"},
      {"pending exactly 300s", pending(300s), "stuck"},
      {"pending, start unknown", pending(std::nullopt), "waiting"},
      {"not installed", with([](Workstation& w) { w.credentialNotInstalled = true; }), "stuck"},
      {"available", with([](Workstation& w) { w.Available = true; }), "connected"},
      {"nothing known", cloud(), ""},
      {"bound to a node", with([](Workstation& w) {
         // Available alone gives "connected", as an earlier row shows. Setting it here proves that
         // the binding outranks it.
         w.Node = "n";
         w.Available = true;
       }),
       "noEdge"},
      {"device provider", with([](Workstation& w) {
         w.Provider = "qemu";
         w.Available = true;
       }),
       "noEdge"},
      {"local key wins over the place", with([](Workstation& w) {
         w.Provider = "qemu";
         // A known localAgentKey decides before the place does: "qemu" with Available gave
         // "noEdge" above, and the key turns it into "connected".
         w.localAgentKey = true;
         w.Available = true;
       }),
       "connected"},
      {"no local key", with([](Workstation& w) {
         // False is not the same as unset. The same cloud row with localAgentKey left alone is
         // "connected", but an explicit false gives "noEdge".
         w.localAgentKey = false;
         w.Available = true;
       }),
       "noEdge"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.w.AgentKey(kNow), c.want) << c.name;
  EXPECT_TRUE(pending(std::nullopt).CredentialPending());
}

TEST(WorkstationTest, BuildStep) {
  struct Case {
    std::string phase;
    bool canShell;
    int want;
  };
  // Phase names are matched with their case, so "running" lands on 0 like "Stopped". "Running"
  // gives 5 with a shell and 3 without, and an empty phase still reaches 5 when a shell can be
  // opened.
  const std::vector<Case> cases = {
      {"Running", true, 5},        {"Running", false, 3},      {"running", false, 0},
      {"Starting", false, 1},      {"Provisioning", false, 1}, {"PostInstall", false, 2},
      {"Reconfiguring", false, 2}, {"Stopped", false, 0},      {"", true, 5},
  };
  for (const Case& c : cases) {
    Workstation w = named("team", "w");
    w.publishedPhase = c.phase;
    w.canShell = c.canShell;
    EXPECT_EQ(w.BuildStep(), c.want) << c.phase << " shell=" << c.canShell;
  }
}

TEST(WorkstationTest, Labels) {
  // One row is carried through the whole test and each step changes a field, so the order of the
  // steps matters.
  Workstation w = named("team", "w");
  w.deadlineVerb = "Stops";
  w.expiresAt = kNow + 3h;
  EXPECT_EQ(w.DeadlineLabel(kNow), "Stops in 3h");
  // Nothing remains at exactly kNow + 3h, and the label is already empty: the deadline instant
  // counts as reached.
  EXPECT_EQ(w.DeadlineLabel(kNow + 3h), "") << "a deadline that has come";
  EXPECT_EQ(w.DeadlineLabel(kNow + 4h), "") << "a deadline that has passed";
  // The deadline is still three hours ahead for kNow, so the missing verb alone empties the label.
  w.deadlineVerb = "";
  EXPECT_EQ(w.DeadlineLabel(kNow), "");

  EXPECT_EQ(w.IdleLabel(kNow), "") << "no idle start";
  // 90 seconds is one and a half minutes and shows as "2m", so the label does not cut down to
  // whole minutes.
  w.idleSince = kNow - 90s;
  EXPECT_EQ(w.IdleLabel(kNow), "Idle 2m");

  // The label is mapped rather than echoed: "GCE" goes in and "GCP" comes out.
  w.Provider = "GCE";
  EXPECT_EQ(w.ProviderLabel(), "GCP");
}

TEST(WorkstationTest, LocalRuntimeIsNeverDuplicated) {
  Workstation runtime = localRuntime();
  // The field is true on both rows, so the different answers come from the namespace: the local
  // runtime is refused whatever its flag says.
  runtime.canDuplicate = true;
  EXPECT_FALSE(runtime.CanDuplicate());
  Workstation other = named("team", "local-runtime");
  other.canDuplicate = true;
  EXPECT_TRUE(other.CanDuplicate());
}

TEST(CallerSubjectsTest, StampsBareNames) {
  // The empty name is dropped and "group:ops" is kept as it is. A colon alone does not make a name
  // qualified: "Team:x" becomes "user:Team:x" and ":x" becomes "user::x". "user:local" is in the
  // result even for an empty list.
  const std::vector<std::string> users = {"ada", "", "group:ops", "Team:x", ":x"};
  EXPECT_EQ(callerSubjects(users),
            (std::set<std::string, std::less<>>{"user:local", "user:ada", "group:ops",
                                                "user:Team:x", "user::x"}));
  EXPECT_EQ(callerSubjects({}), (std::set<std::string, std::less<>>{"user:local"}));
}

TEST(WorkstationTest, SharedWithMe) {
  struct Case {
    std::string owner;
    std::vector<std::string> signedIn;
    bool want;
  };
  // A signed-in name matches its owner bare or with "user:". "user:local" counts as the caller's
  // own for anyone. With no owner, or nobody signed in, the answer is false because another
  // person's ownership cannot be shown.
  const std::vector<Case> cases = {
      {"user:bob", {"ada"}, true},
      {"user:ada", {"ada"}, false},
      {"user:ada", {"user:ada"}, false},
      {"user:local", {"ada"}, false},
      {"", {"ada"}, false},
      {"user:bob", {}, false},
  };
  for (const Case& c : cases) {
    Workstation w = named("team", "w");
    w.owner = c.owner;
    EXPECT_EQ(w.SharedWithMe(c.signedIn), c.want) << c.owner << " / " << c.signedIn.size();
  }
}

TEST(WorkstationTest, DeleteConfirm) {
  const std::string deletesMachine =
      "This deletes the workstation and its machine. It shows as Terminating until the deletion "
      "finishes, then disappears. You can't undo this.";
  const std::string mayStay =
      "The workstation is removed. If you own it, its machine is deleted too. If you don't, its "
      "machine stays on the member's device as an orphaned workstation. You can't undo this.";
  const std::string staysOrphaned =
      "The workstation is removed at once, and its machine stays on the member's device as an "
      "orphaned workstation. You can't undo this.";
  struct Case {
    std::string name;
    std::string node;
    std::string owner;
    std::vector<std::string> signedIn;
    std::string want;
  };
  // An unbound row loses its machine whoever owns it. For a bound row ownership decides, and when
  // there is no owner or no sign-in to compare, the sentence has to cover both outcomes.
  const std::vector<Case> cases = {
      {"unbound, someone else's", "", "user:bob", {"ada"}, deletesMachine},
      {"bound, own", "n", "user:ada", {"ada"}, deletesMachine},
      {"bound, this computer's", "n", "user:local", {}, deletesMachine},
      {"bound, nobody signed in", "n", "user:bob", {}, mayStay},
      {"bound, no owner", "n", "", {"ada"}, mayStay},
      {"bound, someone else's", "n", "user:bob", {"ada"}, staysOrphaned},
  };
  for (const Case& c : cases) {
    Workstation w = named("team", "dev-1");
    w.Node = c.node;
    w.owner = c.owner;
    const qm::DeleteConfirm d = w.DeleteConfirm(c.signedIn);
    EXPECT_EQ(d.Sentence, c.want) << c.name;
    EXPECT_EQ(d.ConfirmLabel, "Delete workstation") << c.name;
    EXPECT_EQ(d.Title, "Delete dev-1?");
    EXPECT_EQ(d.Text, "dev-1");
  }

  // A bound row owned by someone else would get the orphan sentence above. The local runtime has
  // its own sentence and button label instead.
  Workstation runtime = localRuntime();
  runtime.Node = "n";
  runtime.owner = "user:bob";
  const std::vector<std::string> ada = {"ada"};
  // Comparing encoded text also pins the JSON key names and their order.
  EXPECT_EQ(base::EncodeJSON(runtime.DeleteConfirm(ada)),
            R"({"title":"Delete local-runtime?","sentence":"The local runtime, its containers )"
            R"(and its disk are deleted. You can't undo this.","confirmLabel":"Delete local )"
            R"(runtime","text":"local-runtime"})");
}

TEST(HasTransitiveTest, TintOrUnpublishedPhase) {
  auto row = [](std::string phase, std::string published, std::string tint) {
    Workstation w = named("team", "w");
    w.Phase = std::move(phase);
    w.publishedPhase = std::move(published);
    w.tint = std::move(tint);
    return w;
  };
  struct Case {
    std::string name;
    Workstation w;
    bool want;
  };
  // A row is in transition when its tint is "transitive" or when its phase differs from a
  // published one. "Stopping" over "Running" counts even with a calm tint, while an empty
  // published phase is no disagreement.
  const std::vector<Case> cases = {
      {"stop asked of a running row", row("Stopping", "Running", "running"), true},
      {"no published phase, calm tint", row("Stopping", "", "running"), false},
      {"no published phase, transitive tint", row("Stopping", "", "transitive"), true},
      {"phases agree ignoring case", row("RUNNING", "Running", "running"), false},
      {"settled", row("Stopped", "Stopped", "stopped"), false},
  };
  for (const Case& c : cases) {
    // A settled row comes first, so a check that looked at just the first row would fail the true
    // cases.
    const std::vector<Workstation> one = {row("Stopped", "Stopped", "stopped"), c.w};
    EXPECT_EQ(HasTransitive(one), c.want) << c.name;
  }
  EXPECT_FALSE(HasTransitive({}));
}

}  // namespace
}  // namespace qm
