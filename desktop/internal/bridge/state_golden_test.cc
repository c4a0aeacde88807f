// The written state for a few fixture states, against documents kept in
// testdata/. QM_UPDATE_GOLDEN=1 rewrites them; review the diff before
// keeping it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/workstation_rows.h"
#include "testing/fake_clock.h"

namespace qm::bridge {
namespace {

// Each fixture becomes a running TestApp: the case first adjusts the Host the App is built from,
// then edits the App's State through AppTestPeer, and snapshot() writes the result. The document
// is reprinted with indentation and compared as text with a file of the case's name under
// QM_BRIDGE_TESTDATA, or replaces that file in update mode. A second test reads the written rows
// directly, so it checks key uniqueness without a stored document.
std::filesystem::path goldenPath(const std::string& name) {
  return std::filesystem::path(QM_BRIDGE_TESTDATA) / (name + ".json");
}

// Builds a finished row by hand, without foldFleet. The key has nothing before its bar, so default
// and web give "|default/web", while a folded row with an origin reads like "cloud|team/dev".
Workstation row(std::string ns, std::string name, std::string status) {
  Workstation w;
  w.Namespace = std::move(ns);
  w.Name = std::move(name);
  // Reads the members because ns and name have been moved from by now.
  w.Key = "|" + w.Namespace + "/" + w.Name;
  w.ProviderLabel = "Docker";
  w.Where = "This device";
  w.StatusLabel = status;
  // Only the exact word "Running" gives the running class; any other status, "Stopped" included,
  // gives "stopped".
  w.StatusClass = status == "Running" ? "running" : "stopped";
  w.DeleteConfirm = {"Delete " + w.Name + "?", "This deletes the workstation.",
                     "Delete workstation", w.Name};
  w.StartAction = {"start", "Start"};
  w.StopAction = {"stop", "Stop"};
  w.RestartAction = {"restart", "Restart"};
  w.DeleteAction = {"delete", "Delete"};
  w.DuplicateAction = {"duplicate", "Duplicate"};
  w.ShellAction = {"shell", "Open a shell"};
  w.EditorAction = {"editor", "Open in VS Code"};
  return w;
}

// A workstation of one namespace and name on a control plane.
qm::Workstation model(std::string origin) {
  qm::Workstation w;
  w.Origin = std::move(origin);
  w.Namespace = "team";
  w.Name = "dev";
  return w;
}

TEST(StateGoldenTest, WrittenDocuments) {
  struct Case {
    std::string name;
    // Runs while the App is being built, so it can set what the App takes from its Host; edit runs
    // afterwards on the live State.
    std::function<void(Host&)> host;
    std::function<void(State&)> edit;
  };
  const std::vector<Case> cases = {
      {"empty_app", [](Host&) {}, [](State&) {}},
      {"two_workstations_busy",
       [](Host& h) {
         h.GOOS = "linux";
         h.SessionsEnabled = true;
         h.TerminalsEnabled = true;
         h.FilesEnabled = true;
         h.Version = "1.4.0";
         h.NoticesPath = "/opt/quarrymint/NOTICES";
       },
       [](State& s) {
         s.LoggedIn = true;
         s.Loaded = true;
         s.Workstations = {row("default", "web", "Running"), row("default", "db", "Stopped")};
         // The row's flag and the Busy map below are separate members, and no fold runs here to
         // derive one from the other, so the fixture sets both.
         s.Workstations[0].Busy = true;
         s.Workstations[0].CanStop = true;
         s.Workstations[0].Facts = std::vector<std::string>{"2 CPUs", "4 GiB"};
         s.Workstations[1].FilesAction = RowAction{"files", "Files"};
         s.Busy = std::map<std::string, bool>{{"default/web", true}};
       }},
      {"terminals_route_off",
       [](Host& h) {
         h.TerminalsEnabled = false;
         h.FilesEnabled = true;
       },
       [](State& s) {
         // Stored by mistake: derived terminal keys never reach the page
         // while the route is off. The stored three keep their values.
         s.TerminalTree = {RawJSON{R"({"id":"t1"})"}};
         s.TerminalSelected = "t1";
         s.TerminalsLoaded = true;
         s.TerminalSummary = "2 terminals";
         s.Busy = std::map<std::string, bool>{};  // made, then emptied: {}
       }},
      {"same_name_two_control_planes", [](Host&) {},
       [](State& s) {
         s.Loaded = true;
         const std::vector<qm::Workstation> models = {model("lab"), model("cloud")};
         // Takes the fake clock's start instead of the present time, so the stored document
         // doesn't depend on when the test runs.
         s.Workstations = foldFleet(models, s.Busy, {}, qmtest::FakeClock::DefaultStart(), false);
       }},
  };
  // Only the variable's presence counts: QM_UPDATE_GOLDEN=0 rewrites the documents too.
  const bool update = std::getenv("QM_UPDATE_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host card's size limits are this machine's; the documents keep
    // fixed ones.
    TestApp t([&c](Host& h) {
      h.LocalSize = [] {
        return hostsize::LocalSize{.CPUs = 4,
                                   .MemoryGiB = 8,
                                   .DiskGiB = 100,
                                   .MaxCPUs = 8,
                                   .MaxMemoryGiB = 16,
                                   .MaxDiskGiB = 200};
      };
      // Runs after the fixed sizes are set, so a case could still replace them.
      c.host(h);
    });
    AppTestPeer::Edit(*t.app, c.edit);
    auto doc = t.app->snapshot();
    // A failed ASSERT leaves the whole test, so later cases don't run; the EXPECT on the text lets
    // them go on.
    ASSERT_TRUE(doc.has_value());
    // ordered_json keeps the keys in the order the App wrote them, so a moved field shows up as a
    // difference. Plain nlohmann::json would sort them and hide it.
    const std::string pretty = nlohmann::ordered_json::parse(*doc).dump(2) + "\n";
    if (update) {
      std::ofstream(goldenPath(c.name)) << pretty;
      // Nothing is compared in update mode.
      continue;
    }
    std::ifstream in(goldenPath(c.name));
    ASSERT_TRUE(in) << "missing " << goldenPath(c.name) << "; run with QM_UPDATE_GOLDEN=1";
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(pretty, want.str());
  }
}

// The page keys, selects and links rows by their key: rows of one name on
// two control planes must not collide.
TEST(StateGoldenTest, RowsOfOneNameOnTwoControlPlanesKeepDistinctKeys) {
  TestApp t;
  AppTestPeer::Edit(*t.app, [](State& s) {
    const std::vector<qm::Workstation> models = {model("lab"), model("cloud")};
    s.Workstations = foldFleet(models, s.Busy, {}, qmtest::FakeClock::DefaultStart(), false);
  });
  auto doc = t.app->snapshot();
  ASSERT_TRUE(doc.has_value());
  // Plain json is enough here, since members are looked up by key and their order doesn't matter.
  const nlohmann::json rows = nlohmann::json::parse(*doc).at("workstations");
  // Must stop the test on a mismatch, because rows[0] below needs an element to exist.
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> keys;
  for (const nlohmann::json& r : rows) {
    // An absent key reads as "" and fails the comparison below instead of throwing.
    keys.push_back(r.value("key", ""));
    EXPECT_EQ(r.value("name", ""), "dev");
  }
  // The models went in as lab, then cloud; the rows are expected with cloud first, so the order is
  // checked along with the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"cloud|team/dev", "lab|team/dev"}));
  EXPECT_EQ(rows[0].value("origin", ""), "cloud");
}

}  // namespace
}  // namespace qm::bridge
