/*
 * Exercises RunPower through the Stop and Done verbs against a RecordingDaemon whose answers are
 * scripted per test. The tests follow a write through conflict retries, early endings, transport
 * failures and reports of no change, checking the text, the exit code and how many writes went
 * out. The test of a failing first read also runs RunDelete, because both writers share that read
 * and must refuse alike.
 */
#include "desktop/internal/qm/sessionwrite/run_power.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/sessionwrite/recording_daemon_test_util.h"
#include "desktop/internal/qm/sessionwrite/run_delete.h"

namespace qm::sessionwrite {
namespace {

using nlohmann::json;

// Fixes the session name "fix" and the expected UID "u-1", so a scripted answer with "u-2" stands
// for a replaced session. The namespace stays open for the path check test.
base::Expected<apiread::Doc> Write(RecordingDaemon& d, const Power& p, std::string ns = "alice") {
  return RunPower(base::Context(), d.Exchange(), p, ns, "fix", "u-1");
}

// Five conflicts and one success use 6 writes, and reads come to 1 + 5 = 6. The last body is
// inspected to show that the final retry still sends a minimal patch together with the version it
// read.
TEST(RunPowerTest, RetriesConflictsUpToSixSends) {
  RecordingDaemon d;
  d.reads = {SessionAnswer(json::object())};
  for (int i = 0; i < 5; ++i) {
    d.writes.push_back(Conflict());
    d.reads.push_back(SessionAnswer(json::object()));
  }
  d.writes.push_back(SessionAnswer({{"stopped", true}}));
  auto doc = Write(d, Stop());
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(doc->Stdout, "agentsession alice/fix is stopping\n");
  EXPECT_EQ(doc->ExitCode, 0);
  EXPECT_EQ(d.Writes(), 6);
  EXPECT_EQ(json::parse(d.bodies.back())["spec"], json({{"stopped", true}}));
  EXPECT_EQ(json::parse(d.bodies.back())["metadata"]["resourceVersion"], "7");
}

// The sixth conflict must end the call with the daemon's own message plus the attempt count, and
// no seventh write.
TEST(RunPowerTest, SixConflictsExhaustTheRetries) {
  RecordingDaemon d;
  d.reads = {SessionAnswer(json::object())};
  for (int i = 0; i < 6; ++i) {
    d.writes.push_back(Conflict());
    d.reads.push_back(SessionAnswer(json::object()));
  }
  auto doc = Write(d, Stop());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Stderr, "agentsession stop alice/fix: " + kConflictMessage +
                             " (retries exhausted after 6 attempts)\n");
  EXPECT_EQ(doc->ExitCode, 1);
  EXPECT_EQ(d.Writes(), 6);
}

// Gathers the endings where RunPower must stop without another successful send. Each is a Doc with
// exit code 1 rather than an error, and the write count tells how far the call got.
TEST(RunPowerTest, EndsWithoutWritingAgain) {
  struct Case {
    std::string name;
    std::deque<base::Expected<apiread::Answer>> reads;
    std::deque<base::Expected<apiread::Answer>> writes;
    std::string stderr_text;
    int writes_sent;
  };
  const base::Error not_sent = apiread::joinedTo(apiread::ErrNotSent, base::Error("refused"));
  // Write counts mark the stage. Zero means the first read already settled the matter, as with a
  // replaced UID or a wrong kind. One means the re-read after a conflict ended it. Two means the
  // retry was sent and failed in transport. The wrong kind case lacks "alice/fix" in its text
  // because its refusal comes from readSession, which knows just the label.
  const std::vector<Case> cases = {
      {"the session moved to another origin",
       {SessionAnswer(json::object()), SessionAnswer(json::object(), "u-1", "hub")},
       {Conflict()},
       "agentsession stop alice/fix: " + kConflictMessage + "\n",
       1},
      {"replaced under the write",
       {SessionAnswer(json::object(), "u-2")},
       {},
       "agentsession stop alice/fix: this session was replaced before it could be stopped; "
       "reopen it from the session list.\n",
       0},
      {"replaced after a conflict",
       {SessionAnswer(json::object()), SessionAnswer(json::object(), "u-2")},
       {Conflict()},
       "agentsession stop alice/fix: this session was replaced before it could be stopped; "
       "reopen it from the session list.\n",
       1},
      {"the daemon stopped answering after a conflict",
       {SessionAnswer(json::object()), SessionAnswer(json::object())},
       {Conflict(), base::Expected<apiread::Answer>(std::unexpected(not_sent))},
       "agentsession stop alice/fix: " + errStoppedAnswering.Text() + "\n",
       2},
      {"the read after a conflict failed",
       {SessionAnswer(json::object()), base::Expected<apiread::Answer>(std::unexpected(not_sent))},
       {Conflict()},
       "agentsession stop alice/fix: " + errStoppedAnswering.Text() + "\n",
       1},
      {"not a session",
       {apiread::Answer{.Status = 200, .Body = R"({"kind":"Workstation"})"}},
       {},
       "agentsession stop: the daemon answered a \"Workstation\", not an AgentSession\n",
       0},
  };
  for (const Case& c : cases) {
    RecordingDaemon d;
    d.reads = c.reads;
    d.writes = c.writes;
    auto doc = Write(d, Stop());
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().Text();
    EXPECT_EQ(doc->Stderr, c.stderr_text) << c.name;
    EXPECT_EQ(doc->ExitCode, 1) << c.name;
    EXPECT_EQ(d.Writes(), c.writes_sent) << c.name;
  }
}

// Counterpart of the case where the daemon stops answering after a conflict: with no conflict
// before it, ErrNotSent must reach the caller unchanged so that it can fall back to the tool.
TEST(RunPowerTest, FirstSendThatNeverLeftIsAnError) {
  RecordingDaemon d;
  d.reads = {SessionAnswer(json::object())};
  d.writes = {base::Expected<apiread::Answer>(
      std::unexpected(apiread::joinedTo(apiread::ErrNotSent, base::Error("dial"))))};
  auto doc = Write(d, Stop());
  ASSERT_FALSE(doc);
  EXPECT_TRUE(base::Is(doc.error(), apiread::ErrNotSent));
}

TEST(RunPowerTest, AFirstReadFailingInTransportIsRefused) {
  // Whether or not the read left, nothing confirmed the connection: the
  // verb is refused, not handed to the tool.
  const std::string sentence =
      "The control plane connection could not be confirmed. Refresh and try again. If this keeps "
      "happening, sign in again.\n";
  // Two kinds of transport failure are crossed with three writers, giving 6 runs that must all
  // show the same sentence and differ in the label alone.
  struct Case {
    std::string name;
    base::Error failure;
  };
  const std::vector<Case> failures = {
      {"never left", apiread::joinedTo(apiread::ErrNotSent, base::Error("dial"))},
      {"answer lost", apiread::joinedTo(apiread::ErrAnswerLost, base::Error("reset"))},
  };
  using Run = std::function<base::Expected<apiread::Doc>(RecordingDaemon&)>;
  // The first element is the exact prefix expected on stderr. Delete uses its bare label, while
  // the power verbs put "agentsession" in front.
  const std::vector<std::pair<std::string, Run>> writes = {
      {"agentsession stop: ", [](RecordingDaemon& d) { return Write(d, Stop()); }},
      {"agentsession done: ", [](RecordingDaemon& d) { return Write(d, Done()); }},
      {"delete: ",
       [](RecordingDaemon& d) {
         return RunDelete(base::Context(), d.Exchange(), "alice", "fix", "u-1");
       }},
  };
  for (const Case& c : failures) {
    for (const auto& [label, run] : writes) {
      SCOPED_TRACE(c.name + " / " + label);
      RecordingDaemon d;
      // The one scripted session read fails, and no writes are scripted, so the zero count below
      // confirms that the call ended before any send.
      d.reads = {base::Expected<apiread::Answer>(std::unexpected(c.failure))};
      auto doc = run(d);
      ASSERT_TRUE(doc) << doc.error().Text();
      EXPECT_EQ(doc->Stderr, label + sentence);
      EXPECT_EQ(doc->ExitCode, 1);
      EXPECT_EQ(d.Writes(), 0);
    }
  }
}

// Covers three results that change nothing: a write whose answer equals the session read, a verb
// refused by its own check, and a path refused before any request.
TEST(RunPowerTest, UnchangedAndRefused) {
  RecordingDaemon unchanged;
  unchanged.reads = {SessionAnswer({{"done", true}})};
  // The answer repeats the spec that was read, so no change is found and the report is "unchanged"
  // with exit code 0, not a failure.
  unchanged.writes = {SessionAnswer({{"done", true}})};
  auto doc = Write(unchanged, Done());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Stdout, "agentsession alice/fix unchanged: it is already marked done\n");
  EXPECT_EQ(doc->ExitCode, 0);

  RecordingDaemon pending;
  // The spec asks for restart nonce "n2" while the status below still reports "n1"; that mismatch
  // makes the restart count as in progress, and Done refuses before writing.
  json status_running = json::parse(SessionAnswer({{"restartNonce", "n2"}}).Body);
  status_running["status"] = {
      {"phase", "Running"}, {"agentSessionID", "c1"}, {"restartNonce", "n1"}};
  pending.reads = {apiread::Answer{.Status = 200, .Body = status_running.dump()}};
  doc = Write(pending, Done());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Stderr,
            "agentsession done alice/fix: a restart is in progress. Wait for it to finish (start "
            "the workstation if it is stopped), or stop the session and then mark it done\n");
  EXPECT_EQ(pending.Writes(), 0);

  RecordingDaemon none;
  // A namespace of ".." fails the path step check, so not even the status read may appear among
  // the sent requests.
  doc = Write(none, Stop(), "..");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->ExitCode, 1);
  EXPECT_TRUE(none.sent.empty());
}

}  // namespace
}  // namespace qm::sessionwrite
