/*
 * Drives RunDelete against a RecordingDaemon loaded with scripted read and write answers, then
 * checks the resulting Doc and the requests that were recorded. One table covers the outcomes that
 * end in a Doc, including conflicts up to the retry limit. Separate tests pin the wire form of the
 * guarded delete and the split between a transport error and a local refusal.
 */
#include "desktop/internal/qm/sessionwrite/run_delete.h"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/sessionwrite/recording_daemon_test_util.h"
#include "desktop/internal/qm/sessionwrite/run_power.h"

namespace qm::sessionwrite {
namespace {

using nlohmann::json;
using Script = std::deque<base::Expected<apiread::Answer>>;

// Builds an ordinary session answer and adds a deletion timestamp, which is the sole difference
// between the "deleted" and "is being deleted" cases in the table.
apiread::Answer BeingDeleted() {
  json o = json::parse(SessionAnswer(json::object()).Body);
  o["metadata"]["deletionTimestamp"] = "2026-01-02T03:04:05Z";
  return {.Status = 200, .Body = o.dump()};
}

TEST(RunDeleteTest, Outcomes) {
  // Joined to ErrNotSent so that base::Is matches it; after a conflict RunDelete must turn it into
  // a refusal rather than return it.
  const base::Error not_sent = apiread::joinedTo(apiread::ErrNotSent, base::Error("refused"));
  struct Case {
    std::string name;
    Script reads;
    Script writes;
    std::string stdout_text;
    std::string stderr_text;
    int writes_sent;
  };
  // The replaced case expects the longer label "delete agentsession/fix", because the UID check
  // names the session itself while the other refusals use plain "delete". It also expects zero
  // writes, since the mismatch is found before sending.
  std::vector<Case> cases = {
      {"gone at once",
       {SessionAnswer(json::object())},
       {SessionAnswer(json::object())},
       "agentsession/fix deleted\n",
       "",
       1},
      {"an empty answer",
       {SessionAnswer(json::object())},
       {apiread::Answer{.Status = 200}},
       "agentsession/fix deleted\n",
       "",
       1},
      {"still being deleted",
       {SessionAnswer(json::object())},
       {BeingDeleted()},
       "agentsession/fix is being deleted\n",
       "",
       1},
      {"replaced before the delete",
       {SessionAnswer(json::object(), "u-2")},
       {},
       "",
       "delete agentsession/fix: this session was replaced before it could be deleted; reopen it "
       "from the session list.\n",
       0},
      {"refused",
       {SessionAnswer(json::object())},
       {apiread::Answer{.Status = 403, .Body = R"({"kind":"Status","message":"not yours"})"}},
       "",
       "delete: not yours\n",
       1},
      {"an answer that does not decode",
       {SessionAnswer(json::object())},
       {apiread::Answer{.Status = 200, .Body = "{"}},
       "",
       "delete: invalid json: parse error at line 1, column 2: syntax error while parsing object "
       "key - unexpected end of input; expected string literal\n",
       1},
      {"stopped answering after a conflict",
       {SessionAnswer(json::object()), SessionAnswer(json::object())},
       {Conflict(), base::Expected<apiread::Answer>(std::unexpected(not_sent))},
       "",
       "delete: " + errStoppedAnswering.Text() + "\n",
       2},
      {"moved to another origin after a conflict",
       {SessionAnswer(json::object()), SessionAnswer(json::object(), "u-1", "hub")},
       {Conflict()},
       "",
       "delete: " + kConflictMessage + "\n",
       1},
  };
  // These scripts sit on both sides of the retry limit. Five conflicts plus one success make 6
  // writes and end in a deletion; six conflicts also make 6 writes but end in the exhausted
  // message.
  Script five_then_gone;
  Script six;
  // Holds 1 + 6 = 7 session answers, though six attempts need just 6: the first read and one after
  // each of the first five conflicts. The spare would serve a seventh attempt, which the write
  // count would then expose.
  Script reads_six = {SessionAnswer(json::object())};
  for (int i = 0; i < 6; ++i) {
    six.push_back(Conflict());
    reads_six.push_back(SessionAnswer(json::object()));
    if (i < 5) five_then_gone.push_back(Conflict());
  }
  five_then_gone.push_back(SessionAnswer(json::object()));
  cases.push_back({"five conflicts, then deleted", reads_six, five_then_gone,
                   "agentsession/fix deleted\n", "", 6});
  cases.push_back({"six conflicts", reads_six, six, "",
                   "delete: " + kConflictMessage + " (retries exhausted after 6 attempts)\n", 6});

  for (const Case& c : cases) {
    RecordingDaemon d;
    d.reads = c.reads;
    d.writes = c.writes;
    auto doc = RunDelete(base::Context(), d.Exchange(), "alice", "fix", "u-1");
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().Text();
    EXPECT_EQ(doc->Stdout, c.stdout_text) << c.name;
    EXPECT_EQ(doc->Stderr, c.stderr_text) << c.name;
    // Expected exit code follows from the table: a case with no stdout text is a refusal and must
    // exit with 1.
    EXPECT_EQ(doc->ExitCode, c.stdout_text.empty() ? 1 : 0) << c.name;
    EXPECT_EQ(d.Writes(), c.writes_sent) << c.name;
  }
}

TEST(RunDeleteTest, SendsTheResourceVersionItRead) {
  RecordingDaemon d;
  d.reads = {SessionAnswer(json::object())};
  d.writes = {SessionAnswer(json::object())};
  ASSERT_TRUE(RunDelete(base::Context(), d.Exchange(), "alice", "fix", "u-1"));
  // The delete is the last request of the run, after the reads, so the back of the list is the one
  // to inspect.
  EXPECT_EQ(d.sent.back(),
            "POST "
            "/apis/workstations.quarrymint.dev/v1/to/self/conditional-delete/namespaces/alice/"
            "agentsessions/fix");
  json body = json::parse(d.bodies.back());
  EXPECT_EQ(body["metadata"]["resourceVersion"], "7");
  EXPECT_EQ(body["kind"], "AgentSession");
  // The guard object carries identity and version alone; its empty spec must not show up in the
  // body.
  EXPECT_FALSE(body.contains("spec"));
}

// Contrasts two ways of sending no delete: a first write that never left returns ErrNotSent for
// the caller to act on, while the name "." yields a Doc with exit code 1 and no request at all.
TEST(RunDeleteTest, TransportFailuresBeforeTheDaemonWasReached) {
  RecordingDaemon d;
  d.reads = {SessionAnswer(json::object())};
  d.writes = {base::Expected<apiread::Answer>(
      std::unexpected(apiread::joinedTo(apiread::ErrNotSent, base::Error("dial"))))};
  auto doc = RunDelete(base::Context(), d.Exchange(), "alice", "fix", "u-1");
  ASSERT_FALSE(doc);
  EXPECT_TRUE(base::Is(doc.error(), apiread::ErrNotSent));

  RecordingDaemon none;
  doc = RunDelete(base::Context(), none.Exchange(), "alice", ".", "u-1");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->ExitCode, 1);
  EXPECT_TRUE(none.sent.empty());
}

}  // namespace
}  // namespace qm::sessionwrite
