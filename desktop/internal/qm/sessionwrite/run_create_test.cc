/*
 * Drives RunCreate with a scripted daemon and counted suffixes, so the generated names are known
 * beforehand and redraws can be counted. The first test is a table of daemon answers that all end
 * as a Doc, the second looks at the request itself, and the third covers failed sends and failed
 * draws, whose result depends on whether an earlier attempt had reached the daemon. Answers are
 * used up in order, so a script needs one for each write the call should make.
 */
#include "desktop/internal/qm/sessionwrite/run_create.h"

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

// RunCreate gives the reason to Redraw for a generated name; the message is shown when the name
// was typed.
apiread::Answer Taken(std::string_view reason) {
  json body = {{"kind", "Status"}, {"message", "name taken"}, {"reason", reason}, {"code", 409}};
  return {.Status = 409, .Body = body.dump()};
}

// Holds no uid, spec or status, as RunCreate takes just the name from it.
apiread::Answer Created(std::string_view name) {
  json o = {{"apiVersion", "workstations.quarrymint.dev/v1"},
            {"kind", "AgentSession"},
            {"metadata", {{"name", name}, {"namespace", "alice"}}}};
  return {.Status = 201, .Body = o.dump()};
}

// Suffixes "00000001", "00000002", ... in turn.
SuffixSource Counting(int* drawn) {
  // Counts in the caller's int, which must outlive the source and tells afterwards how many
  // suffixes were drawn.
  return [drawn]() -> base::Expected<std::string> {
    std::string n = std::to_string(++*drawn);
    // Pads with zeros to eight characters, so 5 becomes 00000005.
    return std::string(8 - n.size(), '0') + n;
  };
}

// Without a name RunCreate has to draw one, which gives dev-00000001 first.
CreateRequest Form(std::string name = "") {
  return {.Namespace = "alice", .Workstation = "dev", .UID = "w-1", .Name = std::move(name)};
}

TEST(RunCreateTest, Outcomes) {
  // Five names were tried, but the text quotes the first, dev-00000001.
  const std::string exhausted =
      "agentsession create alice/dev-00000001: could not generate a free session name for "
      "workstation \"dev\": 5 names built from it were already taken. Check whether something "
      "is creating sessions in a loop, or type a name for the session\n";
  // Each case fills either stdout_text or stderr_text and leaves the other empty; the expected
  // exit code follows from that.
  struct Case {
    std::string name;
    CreateRequest form;
    Script writes;
    std::string stdout_text;
    std::string stderr_text;
    // Stays 0 for typed names, which never ask the suffix source.
    int drawn;
  };
  const std::vector<Case> cases = {
      {"a typed name",
       Form("fix"),
       {Created("fix")},
       "agentsession/fix created → self (where its workstation is)\n",
       "",
       0},
      {"the name sent when the answer has none",
       Form("fix"),
       {apiread::Answer{.Status = 201, .Body = "{}"}},
       "agentsession/fix created → self (where its workstation is)\n",
       "",
       0},
      {"four collisions, then the fifth name",
       Form(),
       {Taken("AlreadyExists"), Taken("AlreadyExists"), Taken("AlreadyExists"),
        Taken("AlreadyExists"), Created("dev-00000005")},
       "agentsession/dev-00000005 created → self (where its workstation is)\n",
       "",
       5},
      {"five names being deleted",
       Form(),
       {Taken("BeingDeleted"), Taken("BeingDeleted"), Taken("BeingDeleted"), Taken("BeingDeleted"),
        Taken("BeingDeleted")},
       "",
       exhausted,
       5},
      {"a typed name that is taken is not redrawn",
       Form("fix"),
       {Taken("AlreadyExists")},
       "",
       "agentsession create alice/fix: name taken\n",
       0},
      {"a refusal",
       Form(),
       {apiread::Answer{.Status = 422, .Body = R"({"kind":"Status","message":"no such agent"})"}},
       "",
       "agentsession create alice/dev-00000001: no such agent\n",
       1},
  };
  for (const Case& c : cases) {
    // A new daemon and counter for each case, so names start at 00000001 again.
    RecordingDaemon d;
    d.writes = c.writes;
    int drawn = 0;
    auto doc = RunCreate(base::Context(), d.Exchange(), c.form, Counting(&drawn));
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().Text();
    EXPECT_EQ(doc->Stdout, c.stdout_text) << c.name;
    EXPECT_EQ(doc->Stderr, c.stderr_text) << c.name;
    // Empty stdout marks a refusal, which exits with 1.
    EXPECT_EQ(doc->ExitCode, c.stdout_text.empty() ? 1 : 0) << c.name;
    EXPECT_EQ(drawn, c.drawn) << c.name;
    // Every scripted answer is used and no further one asked for: after five collisions there are
    // five writes, not six.
    EXPECT_EQ(d.Writes(), static_cast<int>(c.writes.size())) << c.name;
  }
}

TEST(RunCreateTest, SendsTheSessionObject) {
  RecordingDaemon d;
  d.writes = {Created("fix")};
  int drawn = 0;
  CreateRequest form = Form("fix");
  form.Prompt = "tidy up";
  ASSERT_TRUE(RunCreate(base::Context(), d.Exchange(), form, Counting(&drawn)));
  // A single request in all: with the default origin, ReadOriginWrite sends nothing of its own.
  ASSERT_EQ(d.sent.size(), 1u);
  // The form sets no Origin, so the path says self. The session's name travels in the body, not in
  // the path.
  EXPECT_EQ(d.sent[0],
            "POST /apis/workstations.quarrymint.dev/v1/to/self/namespaces/alice/agentsessions");
  json body = json::parse(d.bodies[0]);
  EXPECT_EQ(body["metadata"]["name"], "fix");
  EXPECT_EQ(body["spec"]["prompt"]["inline"], "tidy up");
  EXPECT_EQ(body["spec"]["workstationRef"], json({{"name", "dev"}, {"uid", "w-1"}}));
}

TEST(RunCreateTest, TransportFailures) {
  // Joined to a cause, the way a failed dial would come back; base::Is still finds ErrNotSent
  // inside it.
  const base::Error not_sent = apiread::joinedTo(apiread::ErrNotSent, base::Error("dial"));
  const SuffixSource broken = []() -> base::Expected<std::string> {
    return base::Fail("no randomness");
  };
  // Nothing reached the daemon: the caller may run the tool instead.
  RecordingDaemon first;
  // std::unexpected makes this entry a failed send, with no HTTP answer.
  first.writes = {base::Expected<apiread::Answer>(std::unexpected(not_sent))};
  int drawn = 0;
  auto doc = RunCreate(base::Context(), first.Exchange(), Form(), Counting(&drawn));
  ASSERT_FALSE(doc);
  EXPECT_TRUE(base::Is(doc.error(), apiread::ErrNotSent));

  // Needs no script, since the draw fails before anything is sent.
  RecordingDaemon no_suffix;
  doc = RunCreate(base::Context(), no_suffix.Exchange(), Form(), broken);
  ASSERT_FALSE(doc);
  EXPECT_TRUE(base::Is(doc.error(), apiread::ErrNotSent));
  EXPECT_EQ(no_suffix.Writes(), 0);

  // After a collision the daemon was reached: no tool run.
  RecordingDaemon later;
  later.writes = {Taken("AlreadyExists"),
                  base::Expected<apiread::Answer>(std::unexpected(not_sent))};
  // Back to zero, so the collision hits 00000001 and the failed send carries 00000002, the name
  // the message quotes.
  drawn = 0;
  doc = RunCreate(base::Context(), later.Exchange(), Form(), Counting(&drawn));
  // The same ErrNotSent as above now comes back as a Doc, because the first attempt did get an
  // answer.
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(doc->Stderr,
            "agentsession create alice/dev-00000002: " + errStoppedAnswering.Text() + "\n");

  int calls = 0;
  const SuffixSource fails_second = [&calls]() -> base::Expected<std::string> {
    // The first draw has to work so that a collision can happen; the second then fails after the
    // daemon was reached.
    if (++calls == 1) return std::string("00000001");
    return base::Fail("no randomness");
  };
  RecordingDaemon redraw;
  redraw.writes = {Taken("AlreadyExists")};
  doc = RunCreate(base::Context(), redraw.Exchange(), Form(), fails_second);
  ASSERT_TRUE(doc) << doc.error().Text();
  // Names no session, as there was no second name to quote.
  EXPECT_EQ(doc->Stderr, "agentsession create: no randomness\n");
}

}  // namespace
}  // namespace qm::sessionwrite
