/*
 * Checks what the App does at its edges: work offered after shutdown, a host that supplies only
 * the bare minimum, and a host that overrides the defaults. None of these tests calls Start, so
 * they look at direct calls and initial state. The tool list and the phase labels are checked as
 * plain lookups that need no App.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/phase_labels.h"
#include "desktop/internal/bridge/tool_catalog.h"
#include "testing/log_capture.h"

namespace qm::bridge {
namespace {

using ::testing::ElementsAre;

TEST(SpawnTest, RefusedActionIsLogged) {
  qmtest::LogCapture log;
  TestApp t;
  // Close sets the stopped flag that spawn tests, so the action below is refused and its name ends
  // up in the log line.
  t.app->Close();
  t.app->spawnAction("startWorkstation", [] {});
  EXPECT_THAT(log.Lines(),
              ElementsAre("bridge startWorkstation: work dropped, the app is shutting down"));
}

TEST(HostDefaultsTest, MinimalHostBuildsAndAnswers) {
  qmtest::TempHome home;
  RecordingHost recorder;
  Host h;
  Host full = recorder.Make();
  // Only these four functions are set; everything else must fall back to a default.
  h.Eval = full.Eval;
  h.Show = full.Show;
  h.Hide = full.Hide;
  h.Quit = full.Quit;
  auto app = New(h);
  // Without a LoginItemStatus function the answer is -1, distinct from the 1 a host can report.
  EXPECT_EQ(app->loginItem(), -1);
  const auto before = Clock::now();
  EXPECT_GE(app->now(), before);
  // The gate is replaced only when a status read is applied, so before one it must start closed.
  EXPECT_FALSE(app->writeGate().Open());
  EXPECT_FALSE(app->managedSignInHeld());
  auto doc = app->snapshot();
  ASSERT_TRUE(doc.has_value());
  // An absent file chooser drops its key from the document, whereas missing notices are written
  // out as false.
  EXPECT_EQ(doc->find(R"("fileChooser")"), std::string::npos);
  EXPECT_NE(doc->find(R"("hasThirdPartyNotices":false)"), std::string::npos);
}

TEST(HostDefaultsTest, HostFunctionsWin) {
  std::vector<std::string> opened;
  TestApp t([&](Host& h) {
    h.OpenURL = [&](const std::string& u) -> base::Expected<> {
      opened.push_back("url " + u);
      return {};
    };
    h.OpenPath = [&](const std::string& p) -> base::Expected<> {
      opened.push_back("path " + p);
      return {};
    };
    h.LoginItemStatus = [] { return 1; };
    // A fixed time shows that now() asks the host, since the real clock could not return exactly
    // 42 seconds.
    h.Now = [] { return Clock::time_point(std::chrono::seconds(42)); };
  });
  ASSERT_TRUE(t.app->openURL("https://example.com"));
  ASSERT_TRUE(t.app->openPath("/tmp/x"));
  EXPECT_THAT(opened, ElementsAre("url https://example.com", "path /tmp/x"));
  EXPECT_EQ(t.app->loginItem(), 1);
  EXPECT_EQ(t.app->now(), Clock::time_point(std::chrono::seconds(42)));
}

TEST(ToolCatalogTest, SkipsToolsOfOtherPlatforms) {
  auto keys = [](const std::vector<Tool>& tools) {
    std::vector<std::string> out;
    for (const Tool& t : tools) out.push_back(t.Key);
    return out;
  };
  // ElementsAre also fixes the order, on which the front and back checks below rely: docker is
  // first and limactl last.
  EXPECT_THAT(keys(toolCatalog("darwin")),
              ElementsAre("docker", "kubectl", "kind", "helm", "limactl"));
  EXPECT_THAT(keys(toolCatalog("windows")), ElementsAre("docker", "kubectl", "kind", "helm"));
  std::vector<Tool> darwin = toolCatalog("darwin");
  EXPECT_TRUE(darwin.back().AppOnly);
  EXPECT_FALSE(darwin.front().AppOnly);
}

// Phases without a message, the empty one included, give an empty label.
TEST(PhaseLabelsTest, KnownAndUnknownPhases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"listening", "Connecting to the session's terminal server."},
      {"connected", ""},
      {"expired", "The page did not connect before the pane's ticket expired."},
      {"ended", ""},
      {"", ""},
  };
  for (const auto& [phase, label] : cases) EXPECT_EQ(terminalPhaseLabel(phase), label) << phase;
}

}  // namespace
}  // namespace qm::bridge
