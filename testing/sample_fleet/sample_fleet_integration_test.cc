// The sample fleet as the desktop app meets it: its answers read through the
// app's own daemon readers and writers, its tool run as a program, and the
// qm-sample-fleet program started and stopped by a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process.h"
#include "desktop/internal/bridge/routeflags/decide.h"
#include "desktop/internal/bridge/routeflags/documents.h"
#include "desktop/internal/qm/addworkstation/addworkstation.h"
#include "desktop/internal/qm/addworkstation/yaml.h"
#include "desktop/internal/qm/apiread/delete_write.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/fleet_reads.h"
#include "desktop/internal/qm/apiread/fleet_sessions.h"
#include "desktop/internal/qm/apiread/fleet_watch.h"
#include "desktop/internal/qm/apiread/model_license_write.h"
#include "desktop/internal/qm/apiread/power_write.h"
#include "desktop/internal/qm/apiread/provider_reads.h"
#include "desktop/internal/qm/apiread/session_reads.h"
#include "desktop/internal/qm/apiread/transcript.h"
#include "desktop/internal/qm/apiread/tree_reads.h"
#include "desktop/internal/qm/configs/call.h"
#include "desktop/internal/qm/credentials/call.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/model_endpoints.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/session_new.h"
#include "desktop/internal/qm/session_reads.h"
#include "desktop/internal/qm/session_send.h"
#include "desktop/internal/qm/sessionfollow/conversation.h"
#include "desktop/internal/qm/sessionwrite/run_create.h"
#include "desktop/internal/qm/terminal_session.h"
#include "desktop/internal/qm/terminal_tree.h"
#include "desktop/internal/qm/terminal_upload.h"
#include "desktop/internal/qm/troubleshoot.h"
#include "desktop/internal/qm/write_gate.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/clientupdate/clientupdate.h"
#include "internal/termtree/subjects.h"
#include "pkg/api/domain.h"
#include "testing/sample_fleet/sample_fleet.h"
#include "testing/temp_dir.h"

namespace qmtest {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Short, so that a test waits through a passing phase quickly, yet far longer than the 10 ms steps
// in which tests poll the model: a poll that waits for "Running" to end still finds "Stopping"
// before the phase moves on. The loops that wait for the model to come to rest poll at a quarter
// of it, 50 ms.
constexpr auto kSettle = 200ms;

// googletest builds a new fixture for each test, so every test has its own home folder, daemon,
// model and deadline. Tests can therefore stop, delete and create workstations without regard to
// one another or to the order they run in.
class SampleFleetTest : public ::testing::Test {
 protected:
  // Starting the fleet here and not in a constructor lets ASSERT_TRUE be used; when it fails,
  // googletest skips the test body, which would otherwise go through a null fleet_.
  void SetUp() override {
    // The home is a folder inside the temporary one that does not exist yet, so Start has to make
    // it. Options not named keep their defaults: version 1.4.0, no update offered, and the shared
    // terminal session "pair" due after 20 s, which is as long as the whole test may take.
    auto started = SampleFleet::Start({.home = home_.Join("home"), .settle = kSettle});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    fleet_ = std::move(*started);
  }

  // One deadline covers the whole test, not each call. The polling loops assert on Wait of this
  // context, so a change that does not come ends the test with a failure instead of hanging it.
  base::Context Ctx() { return ctx_.first; }
  const std::string& Socket() { return fleet_->SocketPath(); }

  // The order of the members matters: they are destroyed from the last to the first, so the fleet
  // ends its daemon and threads while the folder they work in still exists.
  TempDir home_{"qm-sample-"};
  // The 20 s run from the fixture's construction, so the time the fleet takes to start counts too.
  std::pair<base::Context, base::CancelFunc> ctx_ =
      base::WithTimeout(base::Context::Background(), 20s);
  std::unique_ptr<SampleFleet> fleet_;
};

// The phases carried by a watch's events, until want of them came or the
// stream failed.
std::vector<std::string> phasesFrom(qm::apiread::Stream& s, std::size_t want) {
  // On a failed stream the shorter list is returned as it is, so the caller's comparison shows
  // which moves came and which did not.
  std::vector<std::string> phases;
  while (phases.size() < want) {
    auto ev = s.Next();
    if (!ev) break;
    // Keep-alives and events without data carry no object. They are passed over without being
    // counted towards want.
    if (ev->KeepAlive() || !ev->Data) continue;
    const auto doc = nlohmann::json::parse(*ev->Data, nullptr, false);
    const std::string name = doc["object"]["metadata"]["name"].get<std::string>();
    // A deletion is told by the event's type, whatever phase its object carries: "batch deleted"
    // against "api Starting". The namespace is left out, so a test that watches two workstations
    // of the same name could not tell them apart here.
    phases.push_back(doc["type"] == "DELETED"
                         ? name + " deleted"
                         : name + " " + doc["object"]["status"]["phase"].get<std::string>());
  }
  return phases;
}

// Reads the device status and the workstation list through the app's own readers, then feeds both
// into the app's row rules. A field the fixture leaves out thus shows as the app would see it, not
// just as a difference in JSON.
TEST_F(SampleFleetTest, TheAppsReadersTakeItsAnswers) {
  EXPECT_EQ(Socket(), home_.Join("home/api.sock"));

  // The readers answer in two layers. No value means the exchange itself failed; a value holds an
  // ExitCode, Stdout and Stderr shaped like a tool run, where a refusal shows as a non-zero code.
  // Both have to be checked before the output is used.
  auto status = qm::apiread::DeviceStatus(Ctx(), Socket(), 5s);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_EQ(status->Doc.ExitCode, 0) << status->Doc.Stderr;
  EXPECT_EQ(status->Status.Daemon.Version, fleet_->Version());
  ASSERT_EQ(status->Status.Origins.size(), 1u);
  EXPECT_TRUE(status->Status.Origins[0].LoggedIn);
  EXPECT_FALSE(status->Status.Origins[0].WriteConnection.empty())
      << "the app vouches for the connection field, so it is served";

  // A starting workstation of the fleet settles on its own a moment in, so
  // the list's revision is the model's at some point during the read.
  const std::int64_t before = fleet_->Model().Revision();
  auto list = qm::apiread::FleetList(Ctx(), Socket(), 5s, "workstations");
  const std::int64_t after = fleet_->Model().Revision();
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_EQ(list->ExitCode, 0) << list->Stderr;
  std::vector<std::string> names;
  // Names are joined with their namespace because a name alone does not identify a workstation.
  // The order of the list is not part of what is checked.
  for (const auto& o : nlohmann::json::parse(list->Stdout)) {
    names.push_back(o["metadata"]["namespace"].get<std::string>() + "/" +
                    o["metadata"]["name"].get<std::string>());
  }
  EXPECT_THAT(names, UnorderedElementsAre("local/local-runtime", "team/web", "team/api",
                                          "team/batch", "ada/notebook"));
  // A stopped workstation of this computer is its user's to start: the
  // store stamps who made it, as it does at a control plane.
  std::vector<qm::api::Object> objects;
  for (const auto& o : nlohmann::json::parse(list->Stdout)) {
    qm::api::Object obj;
    // The decoder takes text, so each element of the list is written out again on its own before
    // it is decoded.
    ASSERT_TRUE(qm::api::DecodeObject(o.dump(), &obj));
    objects.push_back(std::move(obj));
  }
  // Starts as false, so a list without the notebook fails the check below in the same way as a
  // notebook that cannot be started.
  bool notebookStarts = false;
  // The rows need the status read above: its NodeUID is how the app's rules know which computer
  // they run on, and so whether a workstation is this computer's to start.
  for (const qm::Workstation& w :
       qm::FleetRows(objects, status->Status.NodeUID, qm::termtree::Subjects())) {
    if (w.Name == "notebook") notebookStarts = w.CanStart();
  }
  EXPECT_TRUE(notebookStarts);
  // A range and not an equality: if the model stood at 7 before the read and a phase settled
  // during it, after is 8, and a cursor of 7 or 8 is right.
  EXPECT_GE(list->Cursor.Revision, before);
  EXPECT_LE(list->Cursor.Revision, after);
  EXPECT_FALSE(list->Cursor.Heads.empty());
}

// A workstation's details read its source through the tool, and the create
// flow its saved templates, both from the fleet.
TEST_F(SampleFleetTest, ServesAWorkstationsSourceAndATemplate) {
  // PATH holds just the fixture's bin folder, so a qm installed on the computer that runs the test
  // is not found through it.
  const qm::Launcher tool{.Executable = [] { return std::string(); },
                          .Env = {"PATH=" + fleet_->ToolDir()}};
  qm::addworkstation::Deps through_tool;
  // The API read gives no result, which leaves RunTool as the one way to the object. Without this
  // the test could pass on the daemon's answer and say nothing about the tool.
  through_tool.ReadAPI = [](const base::Context&, const std::string&,
                            const std::string&) -> std::optional<qm::Result> {
    return std::nullopt;
  };
  through_tool.RunTool = [&](const base::Context& ctx, std::chrono::nanoseconds timeout,
                             std::vector<std::string> args) {
    return qm::RunContext(ctx, timeout, std::move(args), tool);
  };
  const qm::addworkstation::SourceReply source =
      qm::addworkstation::Source(Ctx(), "team", "web", std::move(through_tool));
  ASSERT_TRUE(source.OK) << source.Error;
  // Text is itself a JSON document inside the reply, so it is parsed before a field can be
  // compared.
  EXPECT_EQ(nlohmann::json::parse(source.Object.Text)["metadata"]["name"], "web");

  // The template is a plain file under the home, read here straight from disk and then put through
  // the app's manifest parser, so both its place and its form are checked.
  std::ifstream in(home_.Join("home/workstations/templates/starter.yaml"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto tree = qm::addworkstation::ParseManifestYAML(text);
  ASSERT_TRUE(tree.has_value()) << tree.error().Text();
  EXPECT_EQ((*tree)["metadata"]["name"], "starter");
}

TEST_F(SampleFleetTest, ServesAgentSessionsWithTheirTranscripts) {
  auto list = qm::apiread::FleetList(Ctx(), Socket(), 5s, "agentsessions");
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_EQ(list->ExitCode, 0) << list->Stderr;
  std::vector<std::string> names;
  // Name and phase are joined into one string so that a single matcher checks that the right
  // session has the right phase; checked apart, two swapped phases would go unnoticed.
  for (const auto& o : nlohmann::json::parse(list->Stdout)) {
    names.push_back(o["metadata"]["name"].get<std::string>() + " " +
                    o["status"]["phase"].get<std::string>());
  }
  EXPECT_THAT(names, UnorderedElementsAre("fix-login Running", "review-pr-88 Running",
                                          "nightly-docs Done"));

  // The history holds every turn but the last, which the live stream brings.
  auto page = qm::apiread::Transcript(Ctx(), Socket(), 5s, "team", "fix-login", 100, {},
                                      "sess-fix-login", true);
  ASSERT_TRUE(page.has_value()) << page.error().Text();
  ASSERT_EQ(page->ExitCode, 0) << page->Stderr;
  // An earlier turn has to be present first. On an empty page the check below, that the last turn
  // is absent, would pass without proving anything.
  EXPECT_THAT(page->Stdout, HasSubstr("Fix it and add a test."));
  EXPECT_THAT(page->Stdout, Not(HasSubstr("the suite passes")));
}

// An open conversation takes a turn: the daemon answers the input, and the
// person's turn and the agent's reply come down the open stream.
TEST_F(SampleFleetTest, ASentTurnComesBackInTheOpenConversation) {
  auto conv = qm::sessionfollow::Conversation::Open(
      Ctx(),
      {.Socket = Socket(), .Namespace = "team", .Name = "fix-login", .UID = "sess-fix-login"});
  ASSERT_TRUE(conv.has_value()) << conv.error().Text();
  // Guards lines, which the reader thread appends to while the test searches it. The three are
  // declared before the thread, so they outlive it: the jthread is joined at the end of the scope
  // before they are destroyed.
  std::mutex mu;
  std::condition_variable seen;
  std::string lines;
  // Read keeps this thread busy for as long as the conversation is open, so the turn can be sent
  // from the test's thread meanwhile. CloseAndWait at the end closes the conversation, after which
  // the join has nothing left to wait for.
  std::jthread reader([&] {
    (*conv)->Read([&](std::string_view line) {
      std::lock_guard lock(mu);
      lines.append(line).push_back('\n');
      seen.notify_all();
    });
  });
  // The first input of a session is number 1, so a value still at 0 below means that the callback
  // did not run before SendObserved returned.
  std::int64_t input = 0;
  ASSERT_TRUE((*conv)->SendObserved(R"({"kind":"turn","text":"Also check logout."})",
                                    [&](std::int64_t id, bool) { input = id; }));
  EXPECT_EQ(input, 1);
  {
    // The lock lives in a block of its own and is gone before CloseAndWait. The reader's callback
    // takes the same mutex, so holding it while waiting for the reader to end could block both
    // threads.
    std::unique_lock lock(mu);
    // The predicate is checked before the first wait as well, so a reply that came before this
    // line is not missed. Its text repeats the turn, which ties it to the turn sent here and not
    // to the sample transcript.
    EXPECT_TRUE(seen.wait_for(lock, 10s, [&] {
      return lines.find("On it: Also check logout.") != std::string::npos;
    })) << lines;
    // Looked at while the lock is still held, and only after the reply was waited for, so the
    // person's turn, which precedes its answer, should have arrived by now.
    EXPECT_THAT(lines, HasSubstr(R"("text":"Also check logout.")"));
  }
  (*conv)->CloseAndWait();
}

// The notes list is what the app decodes, and a note added shows in it; a
// new session's defaults come from the workstation's resolved configuration.
TEST_F(SampleFleetTest, NotesAndANewSessionsDefaultsRead) {
  auto note = qm::apiread::AddSessionNote(Ctx(), Socket(), 5s, "team", "fix-login",
                                          "Ask ben about the keys.", 1, 2);
  ASSERT_TRUE(note.has_value()) << note.error().Text();
  EXPECT_EQ(note->ExitCode, 0) << note->Stderr;
  // Adding answers with a bare number and a line end, not with the note. That the text was stored
  // is shown by reading the list back.
  EXPECT_EQ(note->Stdout, "2\n");
  auto notes = qm::apiread::SessionNotes(Ctx(), Socket(), 5s, "team", "fix-login");
  ASSERT_TRUE(notes.has_value()) << notes.error().Text();
  ASSERT_EQ(notes->ExitCode, 0) << notes->Stderr;
  std::vector<std::string> texts;
  for (const auto& n : nlohmann::json::parse(notes->Stdout)) texts.push_back(n["text"]);
  // The order counts: the sample's own note comes first and the new one after it.
  EXPECT_THAT(texts,
              ::testing::ElementsAre("Check the staging logs first.", "Ask ben about the keys."));

  auto resolved = qm::apiread::WorkstationResolvedConfiguration(Ctx(), Socket(), 5s, "team", "api");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().Text();
  ASSERT_EQ(resolved->ExitCode, 0) << resolved->Stderr;
  const auto doc = nlohmann::json::parse(resolved->Stdout);
  // Workstation is given as namespace and name in one string, and the defaults are read from
  // "effective", the part that holds the values after resolution.
  EXPECT_EQ(doc["workstation"], "team/api");
  EXPECT_EQ(doc["effective"]["agent"], "coder");
}

// A new session made as the app makes it, through the daemon at the
// workstation's control plane: it is listed, runs, and its conversation
// opens with the prompt and the agent's answer.
TEST_F(SampleFleetTest, ANewSessionIsMadeListedAndOpens) {
  // No Name is given, so one is made from the workstation and the suffix that RunCreate's last
  // argument supplies: "web" and "a1b2c3d4" give "web-a1b2c3d4". The fixed suffix is what lets the
  // rest of the test look the session up by name.
  const qm::sessionwrite::CreateRequest req{.Namespace = "team",
                                            .Workstation = "web",
                                            .Origin = "hub",
                                            .Prompt = "Add a health check",
                                            .Agent = "coder"};
  auto made = qm::sessionwrite::RunCreate(Ctx(), qm::apiread::socketExchange(Socket()), req,
                                          [] { return base::Expected<std::string>("a1b2c3d4"); });
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  ASSERT_EQ(made->ExitCode, 0) << made->Stderr;
  EXPECT_THAT(made->Stdout, HasSubstr("agentsession/web-a1b2c3d4 created"));

  auto list = qm::apiread::FleetList(Ctx(), Socket(), 5s, "agentsessions");
  ASSERT_TRUE(list.has_value());
  // Stays null when no element matches, which the is_object check below turns into a failure that
  // prints the whole list.
  nlohmann::json listed;
  for (const auto& o : nlohmann::json::parse(list->Stdout)) {
    if (o["metadata"]["name"] == "web-a1b2c3d4") listed = o;
  }
  ASSERT_TRUE(listed.is_object()) << list->Stdout;
  EXPECT_EQ(listed["status"]["phase"], "Running");
  EXPECT_EQ(listed["spec"]["workstationRef"]["name"], "web");

  // The uid comes from the list and not from the create's answer, so this also checks that the
  // list and the conversation route mean the same session.
  auto conv = qm::sessionfollow::Conversation::Open(
      Ctx(), {.Socket = Socket(),
              .Namespace = "team",
              .Name = "web-a1b2c3d4",
              .UID = listed["metadata"]["uid"].get<std::string>()});
  ASSERT_TRUE(conv.has_value()) << conv.error().Text();
  std::mutex mu;
  std::condition_variable seen;
  std::string lines;
  std::jthread reader([&] {
    (*conv)->Read([&](std::string_view line) {
      std::lock_guard lock(mu);
      lines.append(line).push_back('\n');
      seen.notify_all();
    });
  });
  {
    std::unique_lock lock(mu);
    // Nothing is sent on this conversation. The reply can come only from the prompt given at
    // creation, so finding it shows that the prompt became the session's first turn.
    EXPECT_TRUE(seen.wait_for(lock, 10s, [&] {
      return lines.find("On it: Add a health check") != std::string::npos;
    })) << lines;
  }
  (*conv)->CloseAndWait();

  // The same name again is taken.
  const qm::sessionwrite::CreateRequest again{
      .Namespace = "team", .Workstation = "web", .Origin = "hub", .Name = "web-a1b2c3d4"};
  // This request names the session itself, so the clash is on "web-a1b2c3d4" and the suffix "x"
  // plays no part in it.
  auto twice = qm::sessionwrite::RunCreate(Ctx(), qm::apiread::socketExchange(Socket()), again,
                                           [] { return base::Expected<std::string>("x"); });
  // A taken name is an answer and not a failed exchange: the result has a value, and the refusal
  // is in its exit code and Stderr.
  ASSERT_TRUE(twice.has_value()) << twice.error().Text();
  EXPECT_NE(twice->ExitCode, 0);
  EXPECT_THAT(twice->Stderr, HasSubstr("already exists"));
}

// A session's spec merged through the daemon changes what the list and the
// session's read show: renamed, then stopped, then resumed.
TEST_F(SampleFleetTest, SessionWritesChangeTheListedSession) {
  // Sends just the fields given, as a merge into the stored spec, so a field left out keeps its
  // value. Being a lambda without a return value it can use ASSERT, though a failure there leaves
  // the lambda and not the test.
  auto merge = [&](const nlohmann::json& spec) {
    auto a =
        qm::apiread::Send(Ctx(), Socket(),
                          qm::localapi::SpecMergeAt("self", qm::api::WorkstationsGroupVersion(),
                                                    "agentsessions", "team", "fix-login"),
                          nlohmann::json{{"spec", spec}}.dump());
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    EXPECT_TRUE(a->OK()) << a->Body;
  };
  // Reads the list anew on each call, so every check sees the state after the latest merge. A
  // missing session gives null JSON, whose fields compare unequal to the expected values and fail
  // the check without throwing.
  auto listed = [&] {
    auto list = qm::apiread::FleetList(Ctx(), Socket(), 5s, "agentsessions");
    EXPECT_TRUE(list.has_value());
    for (const auto& o : nlohmann::json::parse(list->Stdout)) {
      if (o["metadata"]["name"] == "fix-login") return o;
    }
    return nlohmann::json();
  };
  merge({{"displayName", "Login cookie fix"}});
  EXPECT_EQ(listed()["spec"]["displayName"], "Login cookie fix");
  EXPECT_EQ(listed()["status"]["phase"], "Running");
  merge({{"stopped", true}});
  // No phase was written: the session's phase follows from spec.stopped. Merging false below takes
  // it back to Running.
  EXPECT_EQ(listed()["status"]["phase"], "Stopped");
  merge({{"stopped", false}});
  EXPECT_EQ(listed()["status"]["phase"], "Running");

  auto read =
      qm::apiread::Send(Ctx(), Socket(), qm::localapi::AgentSession("team", "fix-login"), "");
  ASSERT_TRUE(read.has_value());
  // The single read has to agree with the list. It also shows that the name given in the first
  // merge outlived the two merges of "stopped" that came after it.
  EXPECT_EQ(nlohmann::json::parse(read->Body)["spec"]["displayName"], "Login cookie fix");
}

// The list the app polls for the Sessions route, all of them and the
// user's own: the daemon answers, so the tool is never asked.
TEST_F(SampleFleetTest, ServesTheSessionListTheAppPolls) {
  // Both forms must list fix-login, which belongs to the user; the trace tells which of the two
  // failed.
  for (const bool mine : {false, true}) {
    SCOPED_TRACE(mine ? "mine" : "all");
    auto page = qm::apiread::FleetAgentSessions(Ctx(), Socket(), 5s, "", "",
                                                qm::agentSessionListFields(), mine);
    ASSERT_TRUE(page.has_value()) << page.error().Text();
    ASSERT_EQ(page->ExitCode, 0) << page->Stderr;
    EXPECT_THAT(page->Stdout, HasSubstr("fix-login"));
  }
  // A new session can run on a pool as well as a workstation.
  auto pools = qm::apiread::WorkstationPools(Ctx(), Socket(), 5s);
  ASSERT_TRUE(pools.has_value()) << pools.error().Text();
  ASSERT_EQ(pools->ExitCode, 0) << pools->Stderr;
  EXPECT_THAT(pools->Stdout, HasSubstr("builders"));
}

// Ben's terminal session is shared with the user a while after the start:
// drawn in the tree as shared under its workstation, and readable from its
// control plane, though not in the user's own list.
TEST(SampleFleetSharesTest, ATerminalSessionIsSharedAfterItsDelay) {
  // Not built on the fixture, because the moment of sharing is set at the start and the fixture
  // leaves it at 20 s.
  TempDir home("qm-sample-");
  // A delay of zero makes the share due at once, so the tree can be read without waiting for it.
  auto started = SampleFleet::Start({.home = home.Join("home"), .terminal_shared_after = 0ms});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  auto ctx = base::WithTimeout(base::Context::Background(), 20s);
  const std::string& socket = (*started)->SocketPath();

  auto tree = qm::ReadTerminalTree(ctx.first, "terminals", socket);
  ASSERT_TRUE(tree.has_value());
  std::vector<std::string> shared;
  for (const auto& row : tree->Rows) {
    // The origin is part of what is compared, since the app needs it to read the session: the read
    // below goes to that same control plane.
    if (row.Shared) shared.push_back(row.ID + " at " + row.Origin);
  }
  EXPECT_THAT(shared, ::testing::ElementsAre("session/team/pair at " + std::string(kSampleOrigin)));

  auto read = qm::apiread::TerminalSession(ctx.first, socket, 5s, std::string(kSampleOrigin),
                                           "team", "pair");
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(read->ExitCode, 0) << read->Stderr;
  EXPECT_THAT(read->Stdout, HasSubstr("7d2e9b14-sample-terminal-pair"));

  auto list = qm::apiread::FleetList(ctx.first, socket, 5s, "terminalsessions");
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  // The quotes are part of the text looked for, so it matches a JSON string that is exactly "pair"
  // and not a longer word that contains it.
  EXPECT_THAT(list->Stdout, ::testing::Not(HasSubstr("\"pair\"")));
}

// The Terminals route has a session to show: listed with an openable pane,
// placed under its workstation by the tree, and attachable through the tool.
TEST_F(SampleFleetTest, ServesATerminalSessionUnderItsWorkstation) {
  auto list = qm::apiread::FleetList(Ctx(), Socket(), 5s, "terminalsessions");
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_EQ(list->ExitCode, 0) << list->Stderr;
  // The parser takes the result of a tool run, so the daemon's output is wrapped in one. The app's
  // own parsing is checked this way, not just the JSON.
  qm::Result listed;
  listed.Output = list->Stdout;
  auto rows = qm::ParseTerminalSessions(listed);
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  // One session, not two: "pair" belongs to another user and is not in this list, whether or not
  // it has been shared yet.
  ASSERT_EQ(rows->size(), 1u);
  const qm::TerminalSession& s = rows->front();
  EXPECT_EQ(s.Namespace + "/" + s.Name + " on " + s.Workstation, "team/shell on web");
  EXPECT_EQ(s.PhaseClass, "running");
  ASSERT_EQ(s.Panes.size(), 1u);
  EXPECT_TRUE(s.Panes[0].CanOpen) << s.Panes[0].OpenWhy;

  // Both sections must give the same two rows in the same order, the workstation first and its
  // session after it.
  for (const char* section : {"terminals", "projects"}) {
    SCOPED_TRACE(section);
    auto tree = qm::ReadTerminalTree(Ctx(), section, Socket());
    ASSERT_TRUE(tree.has_value());
    std::vector<std::string> ids;
    for (const auto& row : tree->Rows) ids.push_back(row.ID);
    EXPECT_THAT(ids, ::testing::ElementsAre("workstation/team/web", "session/team/shell"));
  }

  // Runs the tool as a real program by its full path. A code of 0 within the test's deadline shows
  // that the attach both started and came to an end by itself.
  base::Command attach;
  attach.program = fleet_->ToolDir() + "/qm";
  attach.args = {"terminal", "attach", "shell", "-n", "team", "--streams"};
  base::RunResult r = base::Run(Ctx(), attach);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_EQ(r.status->Code(), 0) << r.stderr_text;

  // Files dropped on its pane are uploaded, with a text to paste.
  base::Command upload = attach;
  // Starts from a copy of the attach command to keep its program, and replaces the arguments. What
  // follows "--" is a file name, even if it were to begin with a dash.
  upload.args = {"terminal", "upload", "shell", "-n", "team", "-o", "json", "--", "/tmp/a.txt"};
  base::RunResult up = base::Run(Ctx(), upload);
  ASSERT_TRUE(up.status.has_value()) << up.status.error().Text();
  qm::Result result;
  result.Output = up.stdout_text;
  result.ExitCode = up.status->Code();
  auto reply = qm::ParseTerminalUpload(result);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_FALSE(reply->Paste.empty());
}

// The sample's terminal layout is fixed: an action is refused in words, not
// taken for a daemon without the route.
TEST_F(SampleFleetTest, RefusesTreeActionsInWords) {
  auto got = qm::apiread::TerminalTreeAction(
      Ctx(), Socket(), 5s, {.Action = "newPane", .Namespace = "team", .Name = "shell"});
  ASSERT_FALSE(got.has_value());
  // An exchange that failed and an action that was refused both leave got without a value.
  // AsRefusal tells them apart: null means some other error, and its text is then printed.
  const qm::apiread::Refusal* refused = got.error().AsRefusal();
  ASSERT_NE(refused, nullptr) << got.error().Err().Text();
  EXPECT_THAT(refused->Message, HasSubstr("terminal layout is fixed"));
}

// The document is checked through the app's own reader and rules: the routes it turns on for this
// client, and the time offset the app works out from its header.
TEST_F(SampleFleetTest, ServesTheFlagsOfItsControlPlaneOnly) {
  // Taken right before and after the exchange, since the offset can be judged only within the span
  // of the round trip. The cast fixes the unit at nanoseconds, because the tick of system_clock
  // differs between platforms.
  const auto before =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto flags = qm::apiread::Send(Ctx(), Socket(), qm::localapi::FlagDocument("hub"), "");
  const auto after =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(flags.has_value()) << flags.error().Text();
  ASSERT_EQ(flags->Status, 200) << flags->Body;
  // Offset is how far the daemon's clock seems to be from this one. With a round trip of 3 ms, the
  // check below allows up to 4 ms either way.
  auto [doc, ok] = qm::routeflags::readDocument(*flags, before, after);
  ASSERT_TRUE(ok) << "the document or its time header does not read";
  // Both clocks are this computer's: the offset is at most the round trip
  // and the header's millisecond cut.
  EXPECT_LE(std::chrono::abs(doc.Offset), (after - before) + 1ms);
  const std::vector<qm::routeflags::Document> docs{doc};
  // Routes is compared as a whole, so a listed route that is off fails the test, and so does
  // another field that differs from its default.
  EXPECT_EQ(
      qm::routeflags::evaluate(
          docs,
          {.Client = "desktop", .Version = "1.4.0", .OS = "linux", .InOrg = "", .InNamespace = ""},
          before),
      (qm::routeflags::Routes{.Sessions = true, .Terminals = true, .Files = true}));

  // Another origin, the empty one before sign-in among them, has none.
  for (const char* origin : {"", "elsewhere"}) {
    auto none = qm::apiread::Send(Ctx(), Socket(), qm::localapi::FlagDocument(origin), "");
    ASSERT_TRUE(none.has_value()) << none.error().Text();
    EXPECT_EQ(none->Status, 404);
    // The reason matters as much as the code: the daemon also answers 404 to requests it has no
    // route for, and this reason tells "no document for that origin" from "no such route".
    EXPECT_EQ(none->Reason(), "FlagDocumentAbsent");
  }
}

TEST_F(SampleFleetTest, ServesBindingsAndAHostAccess) {
  auto local = qm::apiread::LocalBindings(Ctx(), Socket(), 5s);
  ASSERT_TRUE(local.has_value()) << local.error().Text();
  ASSERT_EQ(local->ExitCode, 0) << local->Stderr;
  const auto bindings = nlohmann::json::parse(local->Stdout);
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0]["metadata"]["name"], "web");
  // The sample holds a forward that could not be made because its local port is in use. The test
  // of binding writes begins from this same state and moves that port.
  EXPECT_TRUE(bindings[0]["status"]["dropped"][0]["taken"].get<bool>());

  auto access = qm::apiread::HostAccesses(Ctx(), Socket(), 5s);
  ASSERT_TRUE(access.has_value()) << access.error().Text();
  const auto accesses = nlohmann::json::parse(access->Stdout);
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_EQ(accesses[0]["spec"]["workstationName"], "local-runtime");
}

TEST_F(SampleFleetTest, PowerWritesMoveTheRowAndReachTheWatch) {
  // Let the seed's own passing phases settle, so the watch sees ours alone.
  while (fleet_->Model().NextDue()) ASSERT_TRUE(Ctx().Wait(kSettle / 4));

  // The list comes before the watch because its cursor is where the watch resumes. Opened from an
  // older point, the watch would bring earlier moves too, and the phases compared below would be
  // off.
  auto list = qm::apiread::FleetList(Ctx(), Socket(), 5s, "workstations");
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  auto watch = qm::apiread::OpenFleetWatch(Ctx(), Socket(), "workstations", true, list->Cursor);
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();
  // As the daemon does, the watch opens with the bookmark of the revision
  // it resumes from: the app counts it open only then.
  nlohmann::json opening;
  // Passes over keep-alives until the first event with data, which has to be the bookmark. A
  // stream that ends before that fails at the assertion instead of looping.
  while (opening.is_null()) {
    auto ev = (*watch)->Next();
    ASSERT_TRUE(ev.has_value()) << ev.error().Text();
    if (!ev->KeepAlive() && ev->Data) opening = nlohmann::json::parse(*ev->Data, nullptr, false);
  }
  EXPECT_EQ(opening["type"], "BOOKMARK");
  EXPECT_EQ(opening["revision"], list->Cursor.Revision);

  // The cases share one fleet and one watch, so their order counts: api begins as Stopped, the
  // first case brings it to Running, and the restart finds it in that state.
  struct Case {
    const char* name;
    std::string verb;
    std::string workstation;
    std::vector<std::string> phases;
    std::string report;  // in the written report's output
  };
  const std::vector<Case> cases = {
      {"start", "start", "api", {"api Starting", "api Running"}, "is starting"},
      {"stop", "stop", "web", {"web Stopping", "web Stopped"}, ""},
      {"restart", "restart", "api", {"api Starting", "api Running"}, "is restarting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = qm::apiread::Power(Ctx(), Socket(), 10s, c.verb, "42", "team", c.workstation);
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    ASSERT_EQ(doc->ExitCode, 0) << doc->Stderr;
    EXPECT_THAT(doc->Stdout, HasSubstr(c.report));
    // Waits for both moves, the one made at once and the one after the settle time. This also
    // empties the watch, so the next case starts with the workstation at rest and no events left
    // over.
    EXPECT_EQ(phasesFrom(**watch, 2), c.phases);
  }

  auto gone = qm::apiread::DeleteWorkstation(Ctx(), Socket(), 10s, "team", "batch", "hub");
  ASSERT_TRUE(gone.has_value()) << gone.error().Text();
  EXPECT_EQ(gone->ExitCode, 0) << gone->Stderr;
  // A deletion is a single event with no passing phase before it.
  EXPECT_EQ(phasesFrom(**watch, 1), std::vector<std::string>{"batch deleted"});
  EXPECT_FALSE(fleet_->Model().Object("team", "batch").has_value());
  (*watch)->Close();
}

// A watch resumes from the list it follows: what changed in between comes
// first, after the opening bookmark, as the daemon tells it.
TEST_F(SampleFleetTest, AWatchTellsWhatChangedSinceItsList) {
  while (fleet_->Model().NextDue()) ASSERT_TRUE(Ctx().Wait(kSettle / 4));
  // Holds the point in time the watch will resume from. It has to be read before the stop, or
  // there would be nothing in between to tell.
  auto list = qm::apiread::FleetList(Ctx(), Socket(), 5s, "workstations");
  ASSERT_TRUE(list.has_value()) << list.error().Text();

  // The stop is made while no watch is open, and the loop after it waits until nothing is due.
  // Both moves are thus in the past when the watch opens, and can reach it only by being replayed.
  auto doc = qm::apiread::Power(Ctx(), Socket(), 10s, "stop", "42", "team", "web");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  ASSERT_EQ(doc->ExitCode, 0) << doc->Stderr;
  while (fleet_->Model().NextDue()) ASSERT_TRUE(Ctx().Wait(kSettle / 4));

  auto watch = qm::apiread::OpenFleetWatch(Ctx(), Socket(), "workstations", true, list->Cursor);
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();
  nlohmann::json opening;
  while (opening.is_null()) {
    auto ev = (*watch)->Next();
    ASSERT_TRUE(ev.has_value()) << ev.error().Text();
    if (!ev->KeepAlive() && ev->Data) opening = nlohmann::json::parse(*ev->Data, nullptr, false);
  }
  EXPECT_EQ(opening["type"], "BOOKMARK");
  // The bookmark names the revision of the list, not the newest one. If the list was read at 5 and
  // the moves were made at 6 and 7, the watch says 5 first and then brings the two changes.
  EXPECT_EQ(opening["revision"], list->Cursor.Revision);
  EXPECT_EQ(phasesFrom(**watch, 2), (std::vector<std::string>{"web Stopping", "web Stopped"}));

  // A watch from now on replays nothing.
  auto fresh = qm::apiread::FleetList(Ctx(), Socket(), 5s, "workstations");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
  // Asked of the model directly, because a watch with nothing to tell would show it only by
  // staying silent for some time.
  EXPECT_TRUE(fleet_->Model().ChangesSince(fresh->Cursor.Revision).empty());
  (*watch)->Close();
}

// The app's own rules read the offered release as an update for the
// running version from the signed-in control plane; a fleet that offers
// none leaves no record, so tests see no update notice.
TEST_F(SampleFleetTest, OffersAnUpdateTheAppsRulesAcceptOnlyWhenAsked) {
  EXPECT_FALSE(std::filesystem::exists(home_.Join("home/client-update.json")));

  // A second fleet runs beside the fixture's. Each has its own home and so its own socket, which
  // is why the two do not refuse each other.
  auto offering = SampleFleet::Start({.home = home_.Join("offering"), .offer_update = true});
  ASSERT_TRUE(offering.has_value()) << offering.error().Text();
  auto record = qm::clientupdate::Load(home_.Join("offering/client-update.json"));
  ASSERT_TRUE(record.has_value()) << record.error().Text();
  // The record has to pass two rules: it was made by the control plane the user is signed in to,
  // and its release is newer than the running one, here 1.5.0 against 1.4.0.
  EXPECT_TRUE(record->Answers("https://hub.example.test"));
  EXPECT_TRUE(record->Outdated((*offering)->Version()));
  EXPECT_EQ(record->latest, "1.5.0");

  // Checking again records the time of the check, with the same offer.
  base::Command check;
  check.program = (*offering)->ToolDir() + "/qm";
  check.args = {"version", "--check"};
  // Run returns when the program has ended, so the record can be loaded again right away.
  ASSERT_EQ(base::Run(Ctx(), check).status->Code(), 0);
  auto again = qm::clientupdate::Load(home_.Join("offering/client-update.json"));
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_NE(again->checkedAt, record->checkedAt);
  EXPECT_EQ(again->latest, "1.5.0");
}

// Runs the written tool as the app would and follows its effects back into the model. Commands
// that change something are picked up by the fixture in the background, so their effect is polled
// for and not expected as soon as the tool exits.
TEST_F(SampleFleetTest, TheToolAnswersAndMovesTheSameFleet) {
  const std::string qm = fleet_->ToolDir() + "/qm";
  // Starts a new process for each call with the arguments passed as they are, with no shell in
  // between that could split or expand them.
  auto run = [&](std::vector<std::string> args) {
    base::Command cmd;
    cmd.program = qm;
    cmd.args = std::move(args);
    return base::Run(Ctx(), cmd);
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;  // a prefix
  };
  const std::vector<Case> cases = {
      {{"version"}, "qm " + fleet_->Version() + "\n"},
      {{"auth", "status", "-o", "json"}, "{"},
      {{"daemon", "start"}, ""},
      {{"docs", "--url"}, "https://"},
      {{"workstation", "get", "-A", "--mine", "-o", "json"}, "["},
      {{"urlopenrules", "history", "--pending", "-o", "json"}, "["},
      {{"urlopenrules", "history", "-o", "json"}, "["},
      {{"get", "urlopenrules", "-o", "json"}, "["},
      {{"something", "else"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    base::RunResult r = run(c.args);
    ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
    EXPECT_EQ(r.status->Code(), 0) << r.stderr_text;
    EXPECT_THAT(r.stdout_text, StartsWith(c.out));
  }
  const auto auth = nlohmann::json::parse(run({"auth", "status", "-o", "json"}).stdout_text);
  // The tool reports its own version and the daemon's separately, and both come from the one
  // version the fleet was started with.
  EXPECT_EQ(auth["cliVersion"], fleet_->Version());
  EXPECT_EQ(auth["daemon"]["version"], fleet_->Version());

  // The loop below ends as soon as the phase is not Running. Without this check it would end at
  // once on a workstation that was not running to begin with.
  ASSERT_EQ(fleet_->Model().Phase("team", "web"), "Running");
  base::RunResult stop = run({"workstation", "stop", "web", "-n", "team"});
  ASSERT_TRUE(stop.status.has_value());
  while (fleet_->Model().Phase("team", "web") == "Running") ASSERT_TRUE(Ctx().Wait(10ms));
  EXPECT_EQ(fleet_->Model().Phase("team", "web"), "Stopping");

  ASSERT_TRUE(run({"workstation", "delete", "notebook", "-n", "ada", "-y"}).status.has_value());
  while (fleet_->Model().Object("ada", "notebook")) ASSERT_TRUE(Ctx().Wait(10ms));

  // URL answers change what the next read prints.
  auto pendingIDs = [&] {
    std::vector<std::string> ids;
    // Each call runs the tool again, so the ids are those of the moment and not a stored answer.
    const auto doc = nlohmann::json::parse(
        run({"urlopenrules", "history", "--pending", "-o", "json"}).stdout_text);
    for (const auto& p : doc) ids.push_back(p["id"]);
    return ids;
  };
  ASSERT_EQ(pendingIDs().size(), 2u);
  // Answers the requests of team/web and no others. Of the two that wait, one goes, and "r-81c2"
  // stays for another answer.
  ASSERT_TRUE(run({"urlopenrules", "open-all", "web", "-n", "team"}).status.has_value());
  while (pendingIDs().size() == 2) ASSERT_TRUE(Ctx().Wait(10ms));
  EXPECT_EQ(pendingIDs(), std::vector<std::string>{"r-81c2"});
  ASSERT_TRUE(run({"urlopenrules", "default", "open"}).status.has_value());
  auto defaultAction = [&] {
    // The default action is read as the first rule of the first set. It begins as "queue", and the
    // loop below waits for it to change.
    const auto sets = nlohmann::json::parse(run({"get", "urlopenrules", "-o", "json"}).stdout_text);
    return sets[0]["spec"]["rules"][0]["action"].get<std::string>();
  };
  while (defaultAction() == "queue") ASSERT_TRUE(Ctx().Wait(10ms));
  EXPECT_EQ(defaultAction(), "open");
}

TEST_F(SampleFleetTest, ReportsTheFailedSetupStepsOfOneWorkstation) {
  // The fixture's folder stands first, so its qm is the one found; the system folders after it
  // keep ordinary programs within reach.
  const qm::Launcher tool{.Executable = [] { return std::string(); },
                          .Env = {"PATH=" + fleet_->ToolDir() + ":/usr/bin:/bin"}};
  const qm::TroubleshootReply failed =
      qm::WorkstationTroubleshoot(Ctx(), "team", "api", "uid-team-api", tool);
  EXPECT_EQ(failed.Error, "");
  // The two steps differ in what the app has to tell apart: a required one that failed with code
  // 100, and an optional one.
  ASSERT_EQ(failed.Steps.size(), 2u);
  EXPECT_EQ(failed.Steps[0].Target, "toolchain");
  EXPECT_EQ(failed.Steps[0].ExitCode, 100);
  EXPECT_FALSE(failed.Steps[0].Optional);
  EXPECT_EQ(failed.Steps[1].Target, "post-start");
  EXPECT_TRUE(failed.Steps[1].Optional);

  const qm::TroubleshootReply clean =
      qm::WorkstationTroubleshoot(Ctx(), "team", "web", "uid-team-web", tool);
  // Compared with a default reply as a whole, so the absence of steps is checked together with the
  // absence of an error.
  EXPECT_EQ(clean, qm::TroubleshootReply{});
}

TEST_F(SampleFleetTest, TheToolTakesAttachedFilesOnATurnAndOnANewSession) {
  auto run = [&](std::vector<std::string> args) {
    base::Command cmd;
    cmd.program = fleet_->ToolDir() + "/qm";
    cmd.args = std::move(args);
    return base::Run(Ctx(), cmd);
  };
  // "--" ends the options, so the session's name and the text after it are taken as they stand.
  base::RunResult sent = run({"agentsession", "send", "-n", "team", "--attach", "/tmp/a.png",
                              "--session-uid", "sess-fix-login", "--", "fix-login", "see this"});
  // The app finds the input's number in the tool's printed words, given the namespace and name it
  // expects there; ok is false when the text does not fit.
  auto [input, ok] = qm::parseSentInput(sent.stdout_text, "team", "fix-login");
  EXPECT_TRUE(ok) << sent.stdout_text;
  EXPECT_EQ(input.Input, 1);
  base::RunResult made = run({"agentsession", "create", "-n", "team", "--workstation", "api",
                              "--prompt", "read it", "--attach", "/tmp/a.png"});
  // The command gives no name. The one expected is the tool's own answer, read by the app's parser
  // from what it printed.
  EXPECT_EQ(qm::ParseCreatedSession(made.stdout_text, "team").name, "with-files");
}

// A create from a file asks the tool whether the name is taken, then
// applies the file; a duplicate copies through the tool. Both new
// workstations join the fleet the app reads.
TEST_F(SampleFleetTest, TheToolTellsTakenNamesAndMakesNewWorkstations) {
  auto run = [&](std::vector<std::string> args) {
    base::Command cmd;
    cmd.program = fleet_->ToolDir() + "/qm";
    cmd.args = std::move(args);
    return base::Run(Ctx(), cmd);
  };
  // A name that is taken is a plain success. The free one below must fail with the words the check
  // looks for, since a non-zero code alone could also mean that the tool broke down.
  EXPECT_EQ(run({"get", "workstation", "web", "--namespace=team", "-o", "json"}).status->Code(), 0);
  base::RunResult free = run({"get", "workstation", "scratch", "--namespace=team", "-o", "json"});
  EXPECT_NE(free.status->Code(), 0);
  EXPECT_THAT(free.stderr_text, HasSubstr("not found in namespace"));

  const std::string file = home_.Join("scratch.yaml");
  // The stream is a temporary that is closed at the end of this statement, so the whole manifest
  // is on disk before the tool is asked to apply it.
  std::ofstream(file) << "kind: Workstation\nmetadata:\n  name: scratch\n  namespace: team\n";
  run({"apply", "--filename=" + file});
  run({"copy", "workstation", "web", "web-copy", "-n", "team"});
  // Phase is empty for a workstation the model does not hold, so the loop waits until each new one
  // has joined.
  for (const char* name : {"scratch", "web-copy"}) {
    while (fleet_->Model().Phase("team", name).empty()) ASSERT_TRUE(Ctx().Wait(10ms)) << name;
  }
  // Comparing with the original, and not with a written-out size, keeps this right if the sample's
  // sizes change.
  EXPECT_EQ(fleet_->Model().Object("team", "web-copy")->at("spec").value("size", ""),
            fleet_->Model().Object("team", "web")->at("spec").value("size", ""));
}

// Signing out through the tool shows in the daemon's status; the sample
// computer has no editor to open.
TEST_F(SampleFleetTest, SignOutShowsInTheStatusAndNoEditorIsFound) {
  auto run = [&](std::vector<std::string> args) {
    base::Command cmd;
    cmd.program = fleet_->ToolDir() + "/qm";
    cmd.args = std::move(args);
    return base::Run(Ctx(), cmd);
  };
  auto signedIn = [&] {
    auto status = qm::apiread::DeviceStatus(Ctx(), Socket(), 5s);
    EXPECT_TRUE(status.has_value());
    // The order of the conditions counts: the answer must exist and list an origin before the
    // first one is looked at.
    return status && !status->Status.Origins.empty() && status->Status.Origins[0].LoggedIn;
  };
  ASSERT_TRUE(signedIn());
  // The sign-out reaches the daemon's status a moment after the tool has ended, hence the polling
  // that follows.
  run({"auth", "logout", "hub"});
  while (signedIn()) ASSERT_TRUE(Ctx().Wait(10ms));

  base::RunResult code = run({"workstation", "code", "api", "-n", "team"});
  EXPECT_NE(code.status->Code(), 0);
  EXPECT_THAT(code.stderr_text, HasSubstr("VS Code is not installed"));
}

// A fix of Docker's settings is gone from the next status, and the usage
// summary switch is read back as set.
TEST_F(SampleFleetTest, FixesAndSwitchesAreReadBack) {
  auto run = [&](std::vector<std::string> args) {
    base::Command cmd;
    cmd.program = fleet_->ToolDir() + "/qm";
    cmd.args = std::move(args);
    return base::Run(Ctx(), cmd);
  };
  EXPECT_THAT(run({"local-runtime", "status"}).stdout_text, HasSubstr("  Repair: "));
  EXPECT_THAT(run({"local-runtime", "repair-docker"}).stdout_text, HasSubstr("Repaired"));
  const std::string after = run({"local-runtime", "status"}).stdout_text;
  // The spaces and the colon belong to the text looked for: they match the finding's line in the
  // status and not other words that contain "Repair", such as "Repaired".
  EXPECT_THAT(after, Not(HasSubstr("  Repair: ")));
  // The repair takes away its own finding and leaves the one about the Docker context.
  EXPECT_THAT(after, HasSubstr("  Context: "));

  // Setting both values in turn means that at least one of them changes the file, whatever it held
  // before. "answered" is true after either: switching it off is an answer too.
  for (const bool on : {true, false}) {
    ASSERT_EQ(run({"telemetry", on ? "on" : "off"}).status->Code(), 0);
    std::ifstream in(home_.Join("home/telemetry.json"));
    const auto settings = nlohmann::json::parse(in);
    EXPECT_EQ(settings["on"], on);
    EXPECT_EQ(settings["answered"], true);
  }
}

// Changes the user's port forwards through the tool and reads the result from the daemon: a taken
// port moved, a binding switched off, one deleted, and a new one with nothing to forward.
TEST_F(SampleFleetTest, BindingWritesThroughTheToolChangeTheList) {
  auto listed = [&] {
    auto local = qm::apiread::LocalBindings(Ctx(), Socket(), 5s);
    EXPECT_TRUE(local.has_value()) << local.error().Text();
    // A failed read becomes an empty list, so byName gives null and the polling loops can go on to
    // their own checks.
    return local ? nlohmann::json::parse(local->Stdout) : nlohmann::json::array();
  };
  auto byName = [&](const std::string& name) {
    for (const auto& b : listed()) {
      if (b["metadata"]["name"] == name) return b;
    }
    return nlohmann::json();
  };
  // ASSERT returns from this lambda alone: a command that fails marks the test as failed, but the
  // lines after the call still run.
  auto run = [&](std::vector<std::string> args) {
    base::Command cmd;
    cmd.program = fleet_->ToolDir() + "/qm";
    cmd.args = std::move(args);
    base::RunResult r = base::Run(Ctx(), cmd);
    ASSERT_TRUE(r.status.has_value() && r.status->Code() == 0) << r.stderr_text;
  };

  // Moving the taken port to a free one forwards it, as the daemon would.
  nlohmann::json web = byName("web");
  ASSERT_EQ(web["status"]["dropped"].size(), 1u);
  // The second port is the one that was dropped because its local port is in use; 3001 is free in
  // the sample.
  web["spec"]["ports"][1]["localPort"] = 3001;
  // The file applied holds no status, so the one read back afterwards is what the fixture worked
  // out from the new spec, not an echo of the file.
  web.erase("status");
  TempDir dir("qm-apply-");
  const std::string file = dir.Join("web.json");
  std::ofstream(file) << web.dump();
  run({"apply", "--filename=" + file});
  while (!byName("web")["status"]["dropped"].empty()) ASSERT_TRUE(Ctx().Wait(10ms));
  // With the taken port moved, both ports of the binding are forwarded: the count of dropped ones
  // goes from 1 to 0.
  EXPECT_EQ(byName("web")["status"]["bindings"].size(), 2u);

  // Switched off, a binding forwards nothing; deleted, it is gone.
  run({"binding", "disable", "web", "-n", "team"});
  while (!byName("web")["status"]["bindings"].empty()) ASSERT_TRUE(Ctx().Wait(10ms));
  // Switched off is not deleted: the binding is still listed with its spec, while its status
  // forwards nothing.
  EXPECT_FALSE(byName("web")["spec"]["enabled"].get<bool>());
  // The tool shows a binding as it is now.
  auto yaml = [&] {
    base::Command cmd;
    cmd.program = fleet_->ToolDir() + "/qm";
    cmd.args = {"binding", "get", "web", "-n", "team", "-o", "yaml"};
    return base::Run(Ctx(), cmd).stdout_text;
  };
  while (yaml().find("enabled: false") == std::string::npos)
    ASSERT_TRUE(Ctx().Wait(10ms)) << yaml();
  // The value is quoted in the tool's YAML, so the quotes are part of the text expected.
  EXPECT_THAT(yaml(), HasSubstr("kind: \"LocalBinding\"\n"));
  run({"binding", "delete", "api", "-n", "team"});
  while (!byName("api").is_null()) ASSERT_TRUE(Ctx().Wait(10ms));
  // Of the two bindings at the start, "web" is left, still switched off.
  EXPECT_EQ(listed().size(), 1u);

  // A workstation connected with nothing to forward yet is not ready, and
  // says why, so the app never shows it forwarding none of none.
  const nlohmann::json batch = {{"apiVersion", "core.quarrymint.dev/v1"},
                                {"kind", "LocalBinding"},
                                {"metadata", {{"name", "batch"}, {"namespace", "team"}}},
                                {"spec",
                                 {{"workstationSelector", {{"matchName", "batch"}}},
                                  {"autoForward", {{"forwardAll", true}}}}}};
  std::ofstream(dir.Join("batch.json")) << batch.dump();
  run({"apply", "--filename=" + dir.Join("batch.json")});
  while (byName("batch").is_null()) ASSERT_TRUE(Ctx().Wait(10ms));
  // The reason is read from the first condition. The binding was accepted and is listed, yet it is
  // not ready, because there is no port to forward.
  const nlohmann::json ready = byName("batch")["status"]["conditions"][0];
  EXPECT_EQ(ready["status"], "False");
  EXPECT_EQ(ready["reason"], "NoForwards");
}

// Covers what Start refuses and the case that looks much like a refusal: a socket file alone is no
// obstacle, a daemon that answers on it is.
TEST(SampleFleetStartTest, RefusesWhatItCannotServe) {
  TempDir dir("qm-sample-");
  EXPECT_FALSE(SampleFleet::Start({.home = "relative/home"}).has_value());

  auto first = SampleFleet::Start({.home = dir.Join("home")});
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  auto second = SampleFleet::Start({.home = dir.Join("home")});
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().Text(), HasSubstr("another daemon already answers"));

  // A socket file left behind by a daemon that is gone is taken over.
  (*first)->Stop();
  // Stop leaves the socket file in place. Without this check the last start might run on an empty
  // place and prove nothing about taking one over.
  ASSERT_TRUE(std::filesystem::exists(dir.Join("home/api.sock")));
  auto third = SampleFleet::Start({.home = dir.Join("home")});
  EXPECT_TRUE(third.has_value()) << third.error().Text();
}

// Starts the built program as a user would, reads the one line it prints, and ends it with each of
// the two signals in turn.
TEST(SampleFleetProgramTest, SaysWhereItListensAndEndsOnASignal) {
  TempDir dir("qm-sample-");
  // Both rounds use the same home, so the second one starts on a folder that the first has already
  // served.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20s);
    base::Defer end(cancel);
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    base::Command cmd;
    cmd.program = QM_SAMPLE_FLEET_BINARY;
    cmd.args = {"--home", dir.Join("home"), "--settle-ms", "100"};
    // The callback may run on another thread while the test waits, so the lines are guarded. Each
    // is copied into a string, as the view need not outlive the call.
    cmd.stdout_to = base::OutputTo::Lines([&](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
      cv.notify_all();
    });
    auto p = base::Process::Start(ctx, cmd);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    {
      std::unique_lock lock(mu);
      // The line is also the sign that the program is up: the files are looked for and the signal
      // is sent only after it came. The lock is released before Wait, so further output can still
      // be taken.
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !lines.empty(); }));
      // The whole line is compared because it is meant to be copied into a shell. "$PATH" stays as
      // written, for that shell to expand; the 5 is the number of workstations in the sample.
      EXPECT_EQ(lines[0], "qm-sample-fleet: serving 5 workstations on " +
                              dir.Join("home/api.sock") +
                              "; start the app with: QUARRYMINT_HOME=" + dir.Join("home") +
                              " PATH=" + dir.Join("home/bin") + ":$PATH scripts/run -open");
    }
    EXPECT_TRUE(std::filesystem::exists(dir.Join("home/bin/qm")));
    ASSERT_TRUE(p->Signal(sig).has_value());
    base::RunResult r = p->Wait(ctx);
    // Tells an orderly end from a forced one: the program was not killed at the deadline, and it
    // left with code 0 in answer to the signal.
    EXPECT_FALSE(r.killed);
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(r.status->Code(), 0) << r.stderr_text;
  }

  // "soon" is not a number of milliseconds. The program has to reject it with code 2 and its usage
  // on stderr, not start with some other value.
  base::RunResult bad =
      base::Run(base::Context::Background(),
                base::Command{.program = QM_SAMPLE_FLEET_BINARY, .args = {"--settle-ms", "soon"}});
  ASSERT_TRUE(bad.status.has_value());
  EXPECT_EQ(bad.status->Code(), 2);
  EXPECT_THAT(bad.stderr_text, StartsWith("usage: qm-sample-fleet"));
}

}  // namespace
}  // namespace qmtest

namespace qmtest {
namespace {

// Has the fields WriteGateOf reads from a device status: a running daemon, and the same version
// for daemon and tool, with which the gate lets the writes below through. It stands apart from the
// fleet's own status, so 1.0 need not match 1.4.0.
struct sampleDaemonVersions {
  struct {
    bool Running = true;
    std::string Version = "1.0";
  } Daemon;
  std::string CLIVersion = "1.0";
};

TEST_F(SampleFleetTest, ServesProvidersAndAConnection) {
  auto mcp = qm::apiread::MCPProviders(Ctx(), Socket(), 5s);
  ASSERT_TRUE(mcp.has_value()) << mcp.error().Text();
  EXPECT_EQ(nlohmann::json::parse(mcp->Stdout).size(), 1u);
  // The three readers have the same signature and can be called through one pointer type. A call
  // through a function pointer cannot use default arguments, so the dialer is passed outright.
  for (auto read : {qm::apiread::OrgCredentialProviders, qm::apiread::GlobalCredentialProviders,
                    qm::apiread::UserAuthorizations}) {
    auto list = read(Ctx(), Socket(), 5s, qm::apiread::DefaultDialer());
    ASSERT_TRUE(list.has_value()) << list.error().Text();
    ASSERT_EQ(list->ExitCode, 0) << list->Stderr;
    EXPECT_EQ(nlohmann::json::parse(list->Stdout).size(), 1u);
  }
}

TEST_F(SampleFleetTest, ServesCloudPlacesOfTeamOnly) {
  auto team = qm::apiread::CloudIdentities(Ctx(), Socket(), 5s, "team");
  ASSERT_TRUE(team.has_value()) << team.error().Text();
  ASSERT_EQ(team->ExitCode, 0) << team->Stderr;
  // The app's parser turns the identities into places, each with a provider, labels and the
  // identities that belong to it. The checks below rely on their order, gcp before aws.
  auto places = qm::ParseCloudPlaces(team->Stdout);
  ASSERT_TRUE(places.has_value());
  ASSERT_EQ(places->size(), 2u);
  EXPECT_EQ((*places)[0].Provider, "gcp");
  EXPECT_EQ((*places)[0].Labels, std::vector<std::string>{"region=europe"});
  EXPECT_EQ((*places)[0].Identities.front().Name, "gcp-europe");
  EXPECT_EQ((*places)[1].Provider, "aws");

  auto lab = qm::apiread::CloudIdentities(Ctx(), Socket(), 5s, "lab");
  ASSERT_TRUE(lab.has_value()) << lab.error().Text();
  auto none = qm::ParseCloudPlaces(lab->Stdout);
  // A namespace without identities is a valid answer with no places in it, which must not be taken
  // for a failure to read.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// An agent Integration the control plane refuses leaves its key's Secret,
// which comes back only while still at the version it was created with.
TEST_F(SampleFleetTest, RefusedAgentIntegrationRollsItsSecretBack) {
  qm::apiread::Exchange send = qm::apiread::socketExchange(Socket());
  const qm::WriteGate gate = qm::WriteGateOf(sampleDaemonVersions{});
  // Call takes its arguments as JSON texts and answers with JSON text, in which "ok" tells success
  // and "refusal" holds the reason. This is why strings are quoted twice here, as in R"("hub")".
  auto answer = [&](std::string_view fn, std::vector<qm::credentials::RawArg> args) {
    return nlohmann::json::parse(qm::credentials::Call(Ctx(), send, gate, fn, args));
  };
  // The origin and the namespace come first in each of these calls, so with() puts them in front
  // of the arguments that differ.
  const std::vector<qm::credentials::RawArg> store = {R"("hub")", R"("team")"};
  auto with = [&](std::vector<qm::credentials::RawArg> more) {
    std::vector<qm::credentials::RawArg> all = store;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  nlohmann::json secret =
      answer("createAgentCredential",
             with({R"("user:ada")", R"("secret")",
                   R"({"metadata":{"name":"codex-key"},"spec":{"data":{"value":"k"}}})"}));
  ASSERT_TRUE(secret["ok"].get<bool>()) << secret.dump();
  // Kept from the answer to the create. It is the proof, needed for the rollback, that the Secret
  // has not changed since.
  const std::string version = secret["object"]["metadata"]["resourceVersion"];
  ASSERT_FALSE(version.empty());

  // The spec names no provider, so the integration is refused after its Secret was already stored.
  // That half-made state is what the rollback clears.
  nlohmann::json integration =
      answer("createAgentCredential", with({R"("user:ada")", R"("integration")",
                                            R"({"metadata":{"name":"codex-key"},"spec":{}})"}));
  EXPECT_FALSE(integration["ok"].get<bool>()) << integration.dump();
  EXPECT_THAT(integration["refusal"].get<std::string>(), HasSubstr("spec.provider is required"));

  // Tried first with a version that is not the Secret's. It must be refused and must leave the
  // Secret alone, or the right rollback below would find nothing to take back.
  nlohmann::json stale =
      answer("rollbackAgentCredential", with({R"("user:ada")", R"("codex-key")", R"("1")"}));
  EXPECT_FALSE(stale["ok"].get<bool>()) << stale.dump();
  nlohmann::json back = answer("rollbackAgentCredential",
                               with({R"("user:ada")", R"("codex-key")", "\"" + version + "\""}));
  EXPECT_TRUE(back["ok"].get<bool>()) << back.dump();

  nlohmann::json view = answer("agentCredentials", store);
  ASSERT_TRUE(view["ok"].get<bool>()) << view.dump();
  for (const nlohmann::json& s : view["secrets"]) EXPECT_NE(s["metadata"]["name"], "codex-key");
}

TEST_F(SampleFleetTest, CredentialsAndConfigurationsReadAndChange) {
  qm::apiread::Exchange send = qm::apiread::socketExchange(Socket());
  const qm::WriteGate gate = qm::WriteGateOf(sampleDaemonVersions{});
  // Both modules have the same calling form, so one helper serves them and the last argument picks
  // which is asked.
  auto answer = [&](std::string_view fn, std::vector<qm::credentials::RawArg> args, bool configs) {
    std::string text = configs ? qm::configs::Call(Ctx(), send, gate, fn, args)
                               : qm::credentials::Call(Ctx(), send, gate, fn, args);
    return nlohmann::json::parse(text);
  };

  nlohmann::json v = answer("credentials", {}, false);
  ASSERT_TRUE(v["ok"].get<bool>()) << v.dump();
  EXPECT_EQ(v["secrets"].size(), 2u);
  EXPECT_EQ(v["integrations"].size(), 1u);
  // The secrets kept on this computer are listed under "local", apart from the two of the control
  // plane.
  EXPECT_EQ(v["local"]["secrets"].size(), 1u);

  const std::string secret = R"({"metadata":{"name":"new-token"},"spec":{"data":{"value":"v"}}})";
  nlohmann::json made = answer("createCredential", {R"("secret")", secret}, false);
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  nlohmann::json after = answer("credentials", {}, false);
  // One more than the 2 read at the start, so the new secret was added and replaced none.
  EXPECT_EQ(after["secrets"].size(), 3u) << after.dump();

  nlohmann::json scope = answer("configurationScope", {}, true);
  ASSERT_TRUE(scope["ok"].get<bool>()) << scope.dump();
  // The target is passed on exactly as the scope answered it; the later calls act on that store,
  // so the scope has to be read first.
  const std::string target = scope["target"].dump();
  EXPECT_EQ(answer("allConfigurations", {target, R"("")"}, true)["items"].size(), 2u);
  const std::string config = R"({"metadata":{"name":"editor"},"spec":{"selector":{}}})";
  // The same body is first tried, then created, listed and deleted. Each step leans on the one
  // before: the delete needs the "editor" that the create stored.
  EXPECT_TRUE(answer("dryRunCreateConfiguration", {target, config}, true)["ok"].get<bool>());
  EXPECT_TRUE(answer("createConfiguration", {target, config}, true)["ok"].get<bool>());
  EXPECT_EQ(answer("configurations", {target, R"("")"}, true)["items"].size(), 2u);
  EXPECT_TRUE(
      answer("deleteConfiguration", {target, R"("")", R"("editor")"}, true)["ok"].get<bool>());
  // The workstations of the store's namespace, as the fleet holds them.
  nlohmann::json related = answer("configurationWorkstations", {target, R"("")", "false"}, true);
  ASSERT_TRUE(related["ok"].get<bool>()) << related.dump();
  std::vector<std::string> names;
  for (const auto& w : related["items"]) names.push_back(w["metadata"]["name"]);
  // Three of the fleet's five workstations are in namespace team; local-runtime and notebook live
  // in others and must not appear.
  EXPECT_THAT(names, UnorderedElementsAre("api", "batch", "web"));
}

TEST_F(SampleFleetTest, KeepsTheSignInTerminalsItIsAskedFor) {
  qm::apiread::Exchange send = qm::apiread::socketExchange(Socket());
  const std::string gv = qm::api::WorkstationsGroupVersion();
  // Sent as a raw exchange at the control plane's origin, so the status and body are checked
  // directly instead of through a reader.
  auto ws = send(Ctx(), qm::localapi::ReadAt("hub", gv, "workstations", "team", "api"), "");
  ASSERT_TRUE(ws.has_value());
  EXPECT_EQ(ws->Status, 200);
  EXPECT_EQ(nlohmann::json::parse(ws->Body)["kind"], "Workstation");

  // Carries neither uid nor version. The server gives both, and the checks below depend on them.
  const std::string body = nlohmann::json{
      {"kind", "TerminalSession"},
      {"metadata", {{"name", "codex-sign-in-1"}}},
      {"spec",
       {{"recording", "box"}}}}.dump();
  auto made = send(Ctx(), qm::localapi::CreateAt("hub", gv, "terminalsessions", "team"), body);
  ASSERT_TRUE(made.has_value());
  ASSERT_EQ(made->Status, 201) << made->Body;
  const nlohmann::json obj = nlohmann::json::parse(made->Body);
  EXPECT_FALSE(obj["metadata"]["uid"].get<std::string>().empty());

  // The app opens a sign-in's pane only once the fleet's list shows it
  // running, with the same uid.
  auto list = qm::apiread::FleetList(Ctx(), Socket(), 5s, "terminalsessions");
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  qm::Result listed;
  listed.Output = list->Stdout;
  auto rows = qm::ParseTerminalSessions(listed);
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  auto signIn = std::ranges::find_if(
      *rows, [](const qm::TerminalSession& s) { return s.Name == "codex-sign-in-1"; });
  ASSERT_NE(signIn, rows->end());
  // Comparing the uid makes sure that the listed session is the one just made and not another that
  // has the same name.
  EXPECT_EQ(signIn->UID, obj["metadata"]["uid"].get<std::string>());
  EXPECT_EQ(signIn->PhaseClass, "running");

  auto search = send(Ctx(), qm::localapi::TerminalPaneSearchAt("hub", "team", "codex-sign-in-1"),
                     R"({"pane":"codex","text":"Successfully logged in"})");
  ASSERT_TRUE(search.has_value());
  // The text is searched for in the pane and not found: the sample does not let a sign-in finish
  // by itself.
  EXPECT_EQ(nlohmann::json::parse(search->Body)["found"], false);

  // The delete takes effect only if the version in its body is the stored one. "0" meets a
  // conflict, 409, and the session stays; "1", the version of a session not changed since it was
  // made, removes it.
  const auto del =
      qm::localapi::ConditionalDeleteAt("hub", gv, "terminalsessions", "team", "codex-sign-in-1");
  auto stale = send(Ctx(), del, R"({"metadata":{"resourceVersion":"0"}})");
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(stale->Status, 409);
  auto gone = send(Ctx(), del, R"({"metadata":{"resourceVersion":"1"}})");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->Status, 200);
  auto read = send(
      Ctx(), qm::localapi::ReadAt("hub", gv, "terminalsessions", "team", "codex-sign-in-1"), "");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Status, 404);
}

// The licence can be accepted in two ways, and both must have the same effect on the snapshot file
// the app reads. The checks are therefore written once and the way of accepting is the case.
TEST(SampleFleetModelsTest, AnEndpointWaitsForItsLicenseUntilAccepted) {
  struct Case {
    std::string name;
    std::function<void(SampleFleet&, const base::Context&)> accept;
  };
  const std::vector<Case> cases = {
      {"through the daemon",
       [](SampleFleet& f, const base::Context& ctx) {
         auto doc = qm::apiread::AcceptModelLicense(ctx, f.SocketPath(), 5s, "", "models", "llama",
                                                    kSampleModelLicense);
         ASSERT_TRUE(doc.has_value()) << doc.error().Text();
         EXPECT_EQ(doc->ExitCode, 0) << doc->Stderr;
       }},
      {"through the tool",
       [](SampleFleet& f, const base::Context& ctx) {
         base::Command cmd;
         cmd.program = f.ToolDir() + "/qm";
         cmd.args = {"modelendpoint", "accept-license", "llama", kSampleModelLicense, "-n",
                     "models",        "--to",           "self"};
         base::RunResult r = base::Run(ctx, cmd);
         ASSERT_TRUE(r.status.has_value() && r.status->Code() == 0) << r.stderr_text;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has a fleet of its own, because accepting changes the snapshot and the next case
    // needs an endpoint that still waits.
    TempDir dir("qm-sample-");
    auto started = SampleFleet::Start({.home = dir.Join("home")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    SampleFleet& fleet = **started;
    const std::string snapshot = fleet.Home() + "/model-runtime.status";
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20s);

    // The app's own read of the runner's file: one row offers the licence.
    qm::ModelEndpointRows before = qm::modelEndpointsAt(snapshot);
    ASSERT_TRUE(before.OK);
    ASSERT_EQ(before.Rows.size(), 2u);
    // The first row offers the licence text to accept, and the same text is what both ways send
    // back. The second is already Serving and has nothing to wait for.
    EXPECT_EQ(before.Rows[0].AcceptLicense(), kSampleModelLicense);
    EXPECT_EQ(before.Rows[0].AcceptLabel(), "Accept the license");
    EXPECT_EQ(before.Rows[1].Phase, "Serving");

    c.accept(fleet, ctx);
    // The tool's copy moves the snapshot before it answers; the daemon's
    // write before its answer.
    qm::ModelEndpointRows after = qm::modelEndpointsAt(snapshot);
    // No polling is needed: the snapshot has moved by the time either way of accepting returns.
    // The row keeps its place, so index 0 is the same endpoint before and after.
    ASSERT_EQ(after.Rows.size(), 2u);
    EXPECT_EQ(after.Rows[0].Phase, "Serving");
    EXPECT_EQ(after.Rows[0].AcceptLicense(), "");
    cancel();
  }
}

}  // namespace
}  // namespace qmtest
