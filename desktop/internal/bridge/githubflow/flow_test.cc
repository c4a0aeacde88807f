// The flow with fake collaborators: spawned work waits in a queue the test
// runs, tool runs hand their event callback to the test, and opened
// addresses are recorded.
#include "desktop/internal/bridge/githubflow/flow.h"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/qm/result.h"

namespace qm::githubflow {
namespace {

// Drives a Flow on one thread against fakes, so each test fixes the order of events itself. Work
// the flow spawns sits in queue_ until RunQueued, and a fake tool run returns at once, leaving its
// context and event callback in runs_ for the test to emit through later. A usual test makes a
// call, drains the queue, emits events on a run, then checks the recorded effects and the JSON
// from View. runs_ has no entry for a start until its queued work has run, so it must not be
// indexed earlier.
struct ToolRun {
  base::Context ctx;
  gc::EventFunc emit;
  std::vector<std::string> args;
};

class FlowTest : public ::testing::Test {
 protected:
  Deps MakeDeps() {
    Deps d;
    // A false return stands for a bridge that takes no more work: the closure is dropped, and the
    // flow has to behave as if nothing had started.
    d.Spawn = [this](std::function<void()> work) {
      if (closing_) return false;
      queue_.push_back(std::move(work));
      return true;
    };
    d.Open = [this](const std::string& url) -> base::Expected<> {
      opened_.push_back(url);
      return {};
    };
    d.Push = [this] { ++pushes_; };
    d.Show = [this] { ++shows_; };
    // The context and callback are copied into runs_ and the arguments become owned strings, so a
    // test can use them long after the fake tool call has returned.
    auto record = [this](const base::Context& c, std::vector<std::string> args,
                         const gc::EventFunc& f) { runs_.push_back({c, f, std::move(args)}); };
    d.Install = [record](const base::Context& c, const gc::InstallParams& p,
                         const gc::EventFunc& f) {
      record(c, {"install", p.Kind, p.Namespace, p.Name}, f);
    };
    d.Connect = [record](const base::Context& c, std::string_view k, std::string_view n,
                         const gc::EventFunc& f) {
      record(c, {"connect", std::string(k), std::string(n)}, f);
    };
    d.ConnectAt = [record](const base::Context& c, std::string_view k, std::string_view n,
                           std::string_view o, const gc::EventFunc& f) {
      record(c, {"connectAt", std::string(k), std::string(n), std::string(o)}, f);
    };
    d.ConnectMCP = [record](const base::Context& c, std::string_view k, std::string_view n,
                            const gc::EventFunc& f) {
      record(c, {"mcp", std::string(k), std::string(n)}, f);
    };
    // nextSnap_ is copied when the queued read runs, not when Refresh is called. Tests rely on
    // this to decide what a delayed read returns.
    d.Read = [this](const base::Context&) {
      ++reads_;
      return nextSnap_;
    };
    // The origin is recorded beside the name, so a test can tell which of two rows with the same
    // name was revoked. revokeResult_ is read here, so it may still be set between the delete call
    // and RunQueued.
    d.Revoke = [this](const base::Context&, const gc::Authorization& a) {
      revoked_.push_back(a.Name + "@" + a.Origin);
      return revokeResult_;
    };
    return d;
  }
  // The queue is checked again after each item, so work that queues more work, such as a delete
  // followed by a refresh, is drained in the same call. Each item is taken off the queue before it
  // runs.
  void RunQueued() {
    while (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      work();
    }
  }
  // Arguments past the end of args read as empty strings. An unknown function name fails the test
  // and yields an empty string.
  std::string Call(std::string_view name, std::vector<std::string> args = {}) {
    auto r = flow_.Call(name, [&](int i) {
      return i < static_cast<int>(args.size()) ? args[i] : std::string();
    });
    EXPECT_TRUE(r.has_value()) << name;
    return r ? *r : "";
  }
  nlohmann::json View(bool loggedIn = true) {
    return nlohmann::json::parse(flow_.View(loggedIn, true, true, termtree::Subjects()));
  }
  // This costs one read, so reads_ stands at 1 afterwards in a fresh fixture.
  void LoadSnapshot(gc::Snapshot s) {
    nextSnap_ = std::move(s);
    flow_.Refresh();
    RunQueued();
  }

  bool closing_ = false;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> opened_;
  std::vector<ToolRun> runs_;
  std::vector<std::string> revoked_;
  gc::Snapshot nextSnap_;
  Result revokeResult_;
  int pushes_ = 0, shows_ = 0, reads_ = 0;
  // Declared last so that it is built after, and destroyed before, the members that the callbacks
  // from MakeDeps reach through this.
  Flow flow_{MakeDeps()};
};

gc::Event code(std::string url, std::string userCode = "AB-12") {
  return gc::Event{.Phase = "code", .URL = std::move(url), .UserCode = std::move(userCode)};
}

// Two starts take generations 1 and 2, and the second stops the first one's context. The cancel
// that takes effect uses up a number too, which is why the last start answers 4 and not 3.
TEST_F(FlowTest, GenerationsFenceCancels) {
  EXPECT_EQ(Call("connectGitHubAt", {"OrgCredentialProvider", "acme", "hub"}), "1");
  RunQueued();
  EXPECT_EQ(Call("connectGitHubAt", {"OrgCredentialProvider", "acme", "hub"}), "2");
  RunQueued();
  EXPECT_TRUE(runs_[0].ctx.Err().has_value()) << "the first run is stopped";
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[1].args, (std::vector<std::string>{"connectAt", "OrgCredentialProvider", "acme", "hub"}));
  // The first attempt's late events belong to an old generation.
  runs_[0].emit(gc::Event{.Phase = "cancelled"});
  EXPECT_TRUE(View()["flow"]["active"].get<bool>());
  EXPECT_EQ(View()["flow"]["generation"], 2);

  // Generation 1 has been replaced, so this cancel changes nothing. An empty generation, as in the
  // next call, ends whichever attempt is current.
  Call("cancelGitHubFlow", {"1"});
  EXPECT_EQ(View()["flow"]["generation"], 2);
  Call("cancelGitHubFlow", {""});
  EXPECT_TRUE(View()["flow"].is_null());
  EXPECT_EQ(Call("connectGitHub", {"GlobalCredentialProvider", "github"}), "4");
}

// Three code events open only two pages, because the second repeats an address this attempt has
// already opened.
TEST_F(FlowTest, EachAddressOpensOncePerAttemptAndReopenOnDemand) {
  Call("connectGitHub", {"GlobalCredentialProvider", "github"});
  RunQueued();
  runs_[0].emit(code("https://github.com/login/device"));
  runs_[0].emit(code("https://github.com/login/device"));
  runs_[0].emit(code("https://github.com/login/device?c=2"));
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://github.com/login/device",
                                               "https://github.com/login/device?c=2"}));
  // The empty generation and the current one, 1, each reopen the latest address, taking the count
  // from 2 to 4. Generation 7 is not the current one, so it opens nothing.
  Call("reopenGitHubVerify", {""});
  Call("reopenGitHubVerify", {"1"});
  Call("reopenGitHubVerify", {"7"});
  EXPECT_EQ(opened_.size(), 4u);
  EXPECT_EQ(opened_.back(), "https://github.com/login/device?c=2");
  auto v = View()["flow"];
  EXPECT_EQ(v["userCode"], "AB-12");
  EXPECT_TRUE(v["canReopen"].get<bool>());
  EXPECT_EQ(v["dismissLabel"], "Cancel");

  // The connected event ends the attempt, shows the window once and queues a refresh, which is why
  // reads_ moves only after RunQueued.
  runs_[0].emit(gc::Event{.Phase = "connected", .Account = "ana",
                          .InstalledOn = std::vector<std::string>{"ana", "acme"}});
  Call("reopenGitHubVerify", {""});
  EXPECT_EQ(opened_.size(), 4u) << "nothing reopens once done";
  EXPECT_EQ(shows_, 1);
  RunQueued();
  EXPECT_EQ(reads_, 1) << "a connection refreshes";
  // Viewed signed out, because only then does the panel add the sentence on what the token
  // reaches.
  v = View(false)["flow"];
  EXPECT_EQ(v["title"], "GitHub account connected");
  EXPECT_EQ(v["dismissLabel"], "Continue");
  EXPECT_EQ(v["sentence"],
            "Quarrymint can now act as ana on GitHub. This token reaches repositories the "
            "Quarrymint app can reach on ana, acme. To add an account, install the app.");
}

// With nothing loaded, linear is not a listed MCP provider, so the attempt fails before any tool
// run and offers no retry. Once a snapshot lists it, the same call reaches the tool.
TEST_F(FlowTest, MCPOutsideTheListEndsAtOnceWithoutATool) {
  Call("connectMCP", {"GlobalCredentialProvider", "linear"});
  RunQueued();
  EXPECT_TRUE(runs_.empty());
  auto v = View()["flow"];
  EXPECT_EQ(v["title"], "The connection failed");
  EXPECT_FALSE(v["tryAgain"].get<bool>());
  EXPECT_TRUE(v["done"].get<bool>());

  gc::Snapshot s;
  s.MCPProviders.push_back({.Kind = "GlobalCredentialProvider", .Name = "linear", .Origin = "hub",
                            .MCP = true});
  LoadSnapshot(s);
  Call("connectMCP", {"GlobalCredentialProvider", "linear"});
  RunQueued();
  ASSERT_EQ(runs_.size(), 1u);
  runs_[0].emit(gc::Event{.Phase = "connected", .InstalledOn = std::vector<std::string>{}});
  RunQueued();
  EXPECT_EQ(View()["flow"]["title"], "Connection approved");
  // An MCP connection says nothing of the GitHub token's reach.
  EXPECT_EQ(View(false)["note"].get<std::string>().find("reaches no repositories"),
            std::string::npos);
}

// While gh at lab is being deleted, both gh rows show busy because the view compares names only.
// The unknown name starts nothing, and the solo delete is turned away while the first is pending,
// so gh@lab is the one revoke that runs.
TEST_F(FlowTest, DeletesOneRowAtATime) {
  gc::Snapshot s;
  s.Authorizations = {{.Name = "gh", .Provider = "GlobalCredentialProvider/github", .Origin = "hub"},
                      {.Name = "gh", .Provider = "GlobalCredentialProvider/github", .Origin = "lab"},
                      {.Name = "solo", .Origin = "hub"}};
  LoadSnapshot(s);
  Call("deleteConnectionAt", {"missing", "hub"});
  Call("deleteConnectionAt", {"gh", "lab"});
  Call("deleteConnectionAt", {"solo", "hub"});  // another delete runs
  auto rows = View()["rows"];
  EXPECT_TRUE(rows[0]["busy"].get<bool>());
  EXPECT_TRUE(rows[1]["busy"].get<bool>()) << "same name, busy as well";
  EXPECT_FALSE(rows[2]["busy"].get<bool>());
  // Set after the call but before the queue runs, which is when the fake revoke reads it. The
  // notice drops the trailing newline of Stderr and adds a full stop.
  revokeResult_ = Result{};
  revokeResult_.ExitCode = 1;
  revokeResult_.ViaAPI = true;
  revokeResult_.Stderr = "not allowed\n";
  RunQueued();
  EXPECT_EQ(revoked_, (std::vector<std::string>{"gh@lab"}));
  EXPECT_EQ(View()["notice"], "The connection could not be deleted: not allowed.");
  EXPECT_EQ(reads_, 1) << "a refused delete does not refresh";

  // Here the outcome is unknown, not refused, so the message stands without the usual prefix and
  // the list is read again, taking reads_ from 1 to 2. ExitCode and ViaAPI keep their values from
  // above.
  revokeResult_.Stderr =
      "The daemon received this request but its answer was lost, so the next refresh shows "
      "whether it took effect.\n";
  Call("deleteConnectionAt", {"solo", "hub"});
  RunQueued();
  EXPECT_EQ(View()["notice"],
            "The daemon received this request but its answer was lost, so the next refresh "
            "shows whether it took effect.");
  EXPECT_EQ(reads_, 2);
}

// Two rows are named gh, so a delete by name cannot tell which is meant and revokes neither. solo
// matches one row, so its origin is filled in from the snapshot and the earlier notice is cleared.
TEST_F(FlowTest, ANameAtSeveralControlPlanesIsNotDeletedByNameAlone) {
  gc::Snapshot s;
  s.Authorizations = {{.Name = "gh", .Origin = "hub"}, {.Name = "gh", .Origin = "lab"},
                      {.Name = "solo", .Origin = "hub"}};
  LoadSnapshot(s);
  Call("deleteGitHubAuthorization", {"gh"});
  RunQueued();
  EXPECT_TRUE(revoked_.empty());
  EXPECT_EQ(View()["notice"],
            "More than one connection has that name, so nothing was deleted. Delete it from its "
            "own row.");
  Call("deleteGitHubAuthorization", {"solo"});
  RunQueued();
  EXPECT_EQ(revoked_, (std::vector<std::string>{"solo@hub"}));
  EXPECT_EQ(View()["notice"], "");
}

// The first refresh's work is held back while a second one runs to its end with "new". When the
// held work then returns "old", its snapshot is ignored, yet it still pushes once.
TEST_F(FlowTest, AStaleReadIsDroppedButStillPushes) {
  nextSnap_.Failed = {"old"};
  flow_.Refresh();
  auto older = std::move(queue_.front());
  queue_.pop_front();
  nextSnap_.Failed = {"new"};
  flow_.Refresh();
  RunQueued();
  int before = pushes_;
  nextSnap_.Failed = {"old"};
  older();
  EXPECT_EQ(pushes_, before + 1);
  EXPECT_EQ(View()["notice"], "Some of this list could not be read: new");
}

// A start that cannot spawn answers generation 0 and leaves no attempt in the view. An unknown
// function is an error, unlike a refused start, which still returns a value.
TEST_F(FlowTest, RefusedWorkLeavesNoAttempt) {
  closing_ = true;
  EXPECT_EQ(Call("connectGitHub", {"GlobalCredentialProvider", "github"}), "0");
  EXPECT_TRUE(View()["flow"].is_null());
  auto r = flow_.Call("nope", [](int) { return std::string(); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "githubflow: no such function nope");
}

}  // namespace
}  // namespace qm::githubflow
