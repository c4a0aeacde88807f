// Model endpoint reads and licence acceptances that overlap: a read held in
// its snapshot step while a newer read or a change of the daemon's state
// lands is dropped, and a second acceptance of a row while one runs is
// refused while another row's may run beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/model_endpoints_test_util.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;

// Drives overlapping work into a known order and checks which result survives. For reads,
// HeldReads stops the first one inside its snapshot step while the test makes a newer read or
// flips the daemon state, then lets it finish. For licences, a shell command run by the fake tool
// loops on a gate file, which keeps one acceptance open while others are sent. Both tests wait for
// a sign that the first operation has really begun before they start the second.
qm::ModelEndpoint endpoint(std::string uid, std::string phase) {
  return {.Origin = "self",
          .UID = std::move(uid),
          .Namespace = "models",
          .Name = "e",
          .Phase = std::move(phase),
          .Serves = true};
}

// Snapshot reads answered in turn; the first read is held until Release.
class HeldReads {
 public:
  explicit HeldReads(std::deque<std::vector<qm::ModelEndpoint>> answers)
      : answers_(std::move(answers)) {}

  std::function<qm::ModelEndpointRows()> Reader() {
    // The answer is taken before the hold, so the held read keeps the first entry and a read made
    // meanwhile gets the second. The wait happens after mu_ is released; otherwise that second
    // read would block on the lock and the test would hang. There must be at least as many answers
    // as reads, since front() on an empty deque is undefined.
    return [this] {
      std::vector<qm::ModelEndpoint> rows;
      bool hold = false;
      {
        std::lock_guard lock(mu_);
        rows = answers_.front();
        answers_.pop_front();
        hold = !heldOnce_;
        // Later reads skip the hold, which also keeps entered_ from being set twice; a second
        // set_value would throw.
        heldOnce_ = true;
      }
      if (hold) {
        entered_.set_value();
        release_.get_future().wait();
      }
      return qm::ModelEndpointRows{.Rows = std::move(rows), .OK = true};
    };
  }
  void WaitEntered() { enteredFuture_.wait(); }
  void Release() { release_.set_value(); }

 private:
  std::mutex mu_;
  std::deque<std::vector<qm::ModelEndpoint>> answers_;
  bool heldOnce_ = false;
  std::promise<void> entered_;
  // Initialized from entered_, so it has to be declared after it.
  std::future<void> enteredFuture_ = entered_.get_future();
  std::promise<void> release_;
};

std::vector<std::string> keysOf(const std::vector<modelrows::Row>& rows) {
  std::vector<std::string> out;
  for (const modelrows::Row& r : rows) out.push_back(r.Key);
  return out;
}

TEST(ModelEndpointReadsTest, StaleReadsAreDropped) {
  struct Case {
    std::string name;
    // What happens while the first read is held.
    std::function<void(App&)> meanwhile;
    std::vector<std::string> wantKeys;  // once the held read ended
  };
  const std::vector<Case> cases = {
      {"overtaken by a newer read",
       [](App& app) { ModelEndpointsTestPeer::Refresh(app); },
       {"self/newer"}},
      {"the daemon stopped",
       [](App& app) { ModelEndpointsTestPeer::SetDaemonUp(app, false); },
       {}},
      {"the daemon stopped and started again",
       [](App& app) {
         // The daemon ends up running, just as when the held read began, so only the verdict
         // generation can show that the read is stale.
         ModelEndpointsTestPeer::SetDaemonUp(app, false);
         ModelEndpointsTestPeer::SetDaemonUp(app, true);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::TempHome home;
    HostRecorder rec;
    std::unique_ptr<App> app = New(rec.MakeHost());
    HeldReads reads({{endpoint("stale", "Serving")},
                     {endpoint("newer", "Loading")},
                     {endpoint("fresh", "Pending")}});
    ModelEndpointsTestPeer::SetSnapshotRead(*app, reads.Reader());
    ModelEndpointsTestPeer::SetDaemonUp(*app, true);

    std::thread held([&] { ModelEndpointsTestPeer::Refresh(*app); });
    // By now the held read has noted its generations, because refreshModelEndpoints does that
    // before it calls the reader. Acting earlier could let the "stale" read begin after the change
    // and rightly apply.
    reads.WaitEntered();
    c.meanwhile(*app);
    reads.Release();
    held.join();
    EXPECT_EQ(keysOf(ModelEndpointsTestPeer::Rows(*app)), c.wantKeys);
    // One row is expected on the page after the newer read, and none where the daemon's state
    // changed.
    EXPECT_EQ(ModelEndpointsTestPeer::Pushed(*app).size(), c.wantKeys.size());

    // The fences hold back only the stale read: the next one applies.
    ModelEndpointsTestPeer::SetDaemonUp(*app, true);
    ModelEndpointsTestPeer::Refresh(*app);
    // The next read takes the next unused answer: "fresh" where the newer read used up the second
    // one, "newer" in the two daemon cases.
    const std::vector<std::string> next =
        c.wantKeys.empty() ? std::vector<std::string>{"self/newer"}
                           : std::vector<std::string>{"self/fresh"};
    EXPECT_EQ(keysOf(ModelEndpointsTestPeer::Rows(*app)), next);
    app->Close();
  }
}

std::string pathWithTool(const qmtest::FakeTool& tool) {
  const char* path = std::getenv("PATH");
  return tool.PathPrepended(path == nullptr ? "" : path);
}

TEST(ModelLicenseOverlapTest, ASecondAcceptOfTheSameRowIsRefused) {
  qmtest::TempHome home;
  qmtest::TempDir gates{"qm-license-"};
  qmtest::FakeTool tool;
  qmtest::ScopedEnv path{"PATH", pathWithTool(tool)};
  // The first row's acceptance waits while <gates>/llama.hold exists.
  tool.On(qmtest::Match::Prefix({"modelendpoint", "accept-license", "llama"}),
          {.exec = {"/bin/sh", "-c", "while [ -e \"$1\" ]; do sleep 0.01; done; echo accepted",
                    "sh", gates.Join("llama.hold")}});
  // Any other command, such as the one for "mistral", is answered at once.
  tool.Default({.out = "accepted\n"});
  // The gate file must exist before the call is sent, or the first acceptance would finish without
  // overlapping anything.
  std::ofstream(gates.Join("llama.hold")) << "";

  HostRecorder rec;
  std::unique_ptr<App> app = New(rec.MakeHost());
  WriteModelSnapshot(home, {LicenseEndpoint("u1", "llama"), LicenseEndpoint("u2", "mistral")});
  ModelEndpointsTestPeer::SetDaemonUp(*app, true);
  ModelEndpointsTestPeer::Refresh(*app);
  ASSERT_EQ(ModelEndpointsTestPeer::Rows(*app).size(), 2u);

  constexpr std::int64_t kFirst = 900001;
  // Sent through Handle without waiting for the answer, which can't come while the gate file
  // exists.
  app->Handle(R"({"id":900001,"fn":"acceptModelLicense","args":["self/u1"]})");
  // The pushed busy mark proves that the first call has claimed its row, so the refusal below
  // doesn't depend on timing.
  ASSERT_TRUE(rec.WaitFor([](const HostRecorder& r) {
    for (const std::string& s : r.evals) {
      if (s.starts_with("window.__qmPush(") && s.find(R"("model:self/u1":true)") != s.npos) {
        return true;
      }
    }
    return false;
  })) << "the first acceptance never marked its row";

  EXPECT_EQ(SendCall(*app, rec, "acceptModelLicense", R"(["self/u1"])"),
            R"(false,"the license is already being accepted")");
  // Another row's acceptance is not held back by the first.
  EXPECT_EQ(SendCall(*app, rec, "acceptModelLicense", R"(["self/u2"])"), "true,true");
  // The end of the second row's acceptance clears just its own key.
  EXPECT_TRUE(ModelEndpointsTestPeer::Busy(*app, "model:self/u1"));

  // Ends the shell loop, so it has to come before the wait for the first answer.
  std::filesystem::remove(gates.Join("llama.hold"));
  const std::string first = rec.AnswerOf(kFirst);
  EXPECT_EQ(first, "window.__qmResolve(900001,true,true)");
  EXPECT_FALSE(ModelEndpointsTestPeer::Busy(*app, "model:self/u1"));
  // One write per row: the refused call never reached the tool.
  std::vector<std::string> names;
  // The arguments start with "modelendpoint", "accept-license", so index 2 is the endpoint's name.
  for (const auto& args : tool.InvocationArgs()) names.push_back(args.at(2));
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("llama", "mistral"));
  app->Close();
}

}  // namespace
}  // namespace qm::bridge
