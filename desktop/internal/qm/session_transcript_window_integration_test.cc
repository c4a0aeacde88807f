/*
 * Drives SessionTranscriptWindow and SessionResolvedCapabilities against a scripted tool, and in
 * one test against a fake daemon as well. Each test scripts the tool's answers first, calls the
 * function with launcher_, then checks the result and often the recorded argument lists, which
 * stand in the order of the runs. The scripted stderr texts steer the retries: one that names an
 * unknown flag leads to another run with fewer flags, while a different failure ends the read.
 * StartDaemon has to come before a route is served on daemon_.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/session_transcript_window.h"
#include "internal/cli/localapi/objects.h"

namespace qm {
namespace {

using qmtest::Match;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;

class TranscriptWindowTest : public qmtest::DaemonAndToolTest {};

// The input stands after the note and the event so that a result with the input first proves the
// reordering. The page record has to be the last line, because only there is it taken as one.
const std::string kListing = R"({"note":{"text":"n"}})"
                             "\n"
                             R"({"event":{"run":1,"seq":1}})"
                             "\n"
                             R"({"input":{"id":4}})"
                             "\n"
                             R"({"page":{"previous":{"run":1,"seq":1},"direction":"backward"}})"
                             "\n";

TEST_F(TranscriptWindowTest, ToolArgumentsAndNotesOnlyForTheNewestWindow) {
  tool_.Default({.out = kListing});
  // The cursor {} is run 0, seq 0, the newest end, so the expected arguments hold --include-notes
  // and no --before words.
  SessionTranscriptRead newest =
      SessionTranscriptWindow(base::Context(), "team", "s1", 50, {}, "u1", launcher_);
  ASSERT_TRUE(newest.R.OK()) << newest.R.Reason();
  // The note and the event keep their order behind the input, and the page line is gone because it
  // was turned into Page.
  EXPECT_EQ(newest.Lines,
            (std::vector<std::string>{R"({"input":{"id":4}})", R"({"note":{"text":"n"}})",
                                      R"({"event":{"run":1,"seq":1}})"}));
  EXPECT_EQ(newest.Page, (SessionHistoryPage{TranscriptCursor{1, 1}, false, "backward"}));
  // The cursor {12, 40} becomes --before-run 12 --before-seq 40. The empty uid leaves out
  // --session-uid altogether, unlike the session verbs, which pass it empty.
  SessionTranscriptRead older =
      SessionTranscriptWindow(base::Context(), "team", "s1", 50, {12, 40}, "", launcher_);
  EXPECT_TRUE(older.R.OK());
  EXPECT_THAT(tool_.InvocationArgs(),
              ElementsAre(ElementsAre("agentsession", "transcript", "s1", "-n", "team", "--last",
                                      "50", "--include-gaps", "--include-inputs", "--include-notes",
                                      "--include-page", "--session-uid", "u1"),
                          ElementsAre("agentsession", "transcript", "s1", "-n", "team", "--last",
                                      "50", "--include-gaps", "--include-inputs", "--include-page",
                                      "--before-run", "12", "--before-seq", "40")));
}

TEST_F(TranscriptWindowTest, FlagLadder) {
  {  // A tool that knows none of the three: four runs at most.
    // All three patterns match the first run, which carries all three flags. The expected second
    // run lacks only --include-notes, so the test relies on this rule answering first.
    tool_.On(Match::Glob("*--include-notes*"),
             {.err = "Error: unknown flag: --include-notes\n", .exit_code = 1});
    tool_.On(Match::Glob("*--include-inputs*"),
             {.err = "Error: unknown flag: --include-inputs\n", .exit_code = 1});
    tool_.On(Match::Glob("*--include-page*"),
             {.err = "Error: unknown flag: --include-page\n", .exit_code = 1});
    tool_.Default({.out = R"({"event":{"run":1,"seq":1}})"
                          "\n"});
    SessionTranscriptRead w =
        SessionTranscriptWindow(base::Context(), "team", "s1", 5, {}, "", launcher_);
    EXPECT_TRUE(w.R.OK());
    EXPECT_EQ(w.Lines.size(), 1u);
    std::vector<std::vector<std::string>> runs = tool_.InvocationArgs();
    ASSERT_EQ(runs.size(), 4u);
    // Skips the eight fixed words, "agentsession" through "--include-gaps", and leaves the
    // optional flags. A shorter list would make the range invalid.
    auto flags = [](const std::vector<std::string>& args) {
      return std::vector<std::string>(args.begin() + 8, args.end());
    };
    EXPECT_THAT(flags(runs[0]),
                ElementsAre("--include-inputs", "--include-notes", "--include-page"));
    EXPECT_THAT(flags(runs[1]), ElementsAre("--include-inputs", "--include-page"));
    EXPECT_THAT(flags(runs[2]), ElementsAre("--include-page"));
    EXPECT_THAT(flags(runs[3]), ElementsAre());
  }
}

TEST_F(TranscriptWindowTest, ToolLackingOnlyThePageFlagRunsTwice) {
  // Only a run that carries --include-page matches, so the retry without it falls through to the
  // default listing.
  tool_.On(Match::Glob("*--include-page*"),
           {.err = "Error: unknown flag: --include-page\n", .exit_code = 1});
  tool_.Default({.out = kListing});
  SessionTranscriptRead w =
      SessionTranscriptWindow(base::Context(), "team", "s1", 5, {}, "", launcher_);
  EXPECT_TRUE(w.R.OK());
  ASSERT_EQ(tool_.Invocations().size(), 2u);
  EXPECT_EQ(tool_.InvocationArgs()[1].back(), "--include-gaps");
  // Without the page record asked for, the last line is a line like any other.
  EXPECT_EQ(w.Page, SessionHistoryPage{});
}

TEST_F(TranscriptWindowTest, OtherToolFailuresAreReturned) {
  // The tool prints a full listing and still exits with 1, so the test shows that output of a
  // failed run is dropped. The error names no unknown flag, hence a single run.
  tool_.Default({.out = kListing, .err = "no such session\n", .exit_code = 1});
  SessionTranscriptRead w =
      SessionTranscriptWindow(base::Context(), "team", "s1", 5, {}, "", launcher_);
  EXPECT_FALSE(w.R.OK());
  EXPECT_TRUE(w.Lines.empty());
  EXPECT_EQ(tool_.Invocations().size(), 1u);
}

TEST_F(TranscriptWindowTest, DaemonAnswerIsUsedAndItsRefusalIsFinal) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  std::string path = localapi::AgentSessionTranscript("team", "s1", 0, 0, 5).Target;
  // Cutting at "?" leaves the bare path, so the route does not have to repeat the query.
  path = path.substr(0, path.find('?'));
  daemon_->Serve(Route::Exact("GET", path), Response::Status(403, "Forbidden", "not yours"));
  SessionTranscriptRead refused =
      SessionTranscriptWindow(base::Context(), "team", "s1", 5, {}, "", launcher_);
  EXPECT_FALSE(refused.R.OK());
  // A 403 is an answer from the daemon, not a failure to reach it, so the tool is not asked for a
  // second opinion.
  EXPECT_TRUE(refused.R.ViaAPI);
  EXPECT_TRUE(refused.Lines.empty());
  EXPECT_TRUE(tool_.Invocations().empty());
}

TEST_F(TranscriptWindowTest, OverlongLineFailsTheWindow) {
  // The second line is a valid JSON string of 12648449 letters plus two quotes, so its length
  // alone is at fault. The good event before it is not returned either.
  tool_.Default({.out = R"({"event":{"run":1,"seq":1}})"
                        "\n\"" +
                        std::string(transcriptLineBudget + 1, 'x') + "\"\n"});
  SessionTranscriptRead w =
      SessionTranscriptWindow(base::Context(), "team", "s1", 5, {}, "", launcher_);
  EXPECT_FALSE(w.R.OK());
  EXPECT_EQ(w.R.Reason(), "the transcript window holds a line longer than 12648448 bytes");
  EXPECT_TRUE(w.Lines.empty());
  EXPECT_EQ(w.Page, SessionHistoryPage{});
}

TEST_F(TranscriptWindowTest, ResolvedCapabilities) {
  struct Case {
    std::string doc;
    SessionCapabilities caps;
    std::string err;
  };
  // The second document has no modelParams and no capabilities: effort stays empty and
  // InterruptsTurn stays absent, which differs from false. The third answers for s2 when s1 was
  // asked, and yields no capabilities.
  const Case cases[] = {
      {R"({"object":"agentsessions/team/s1","effective":{"agent":"coder","model":"m1","modelParams":{"effort":"high"}},"capabilities":{"interruptsTurn":true}})",
       {"coder", "m1", "high", true},
       ""},
      {R"({"object":"agentsessions/team/s1","effective":{"agent":"coder","model":"m1"}})",
       {"coder", "m1", "", std::nullopt},
       ""},
      {R"({"object":"agentsessions/team/s2","effective":{}})",
       {},
       R"(the resolved configuration names "agentsessions/team/s2", not "agentsessions/team/s1")"},
      {"not json", {}, "decode resolved configuration"},
  };
  for (const Case& c : cases) {
    tool_.Default({.out = c.doc});
    auto [caps, r] = SessionResolvedCapabilities(base::Context(), "team", "s1", launcher_);
    EXPECT_EQ(caps, c.caps) << c.doc;
    if (c.err.empty()) {
      EXPECT_TRUE(r.OK()) << r.Reason();
    } else {
      ASSERT_TRUE(r.Err) << c.doc;
      // Only the start is compared, since the decoder's own words may follow.
      EXPECT_TRUE(r.Err->Text().starts_with(c.err)) << r.Err->Text();
    }
  }
  // Runs pile up over the four cases; index 0 is the first one, and the later calls use the same
  // arguments.
  EXPECT_THAT(tool_.InvocationArgs()[0], ElementsAre("agentsession", "get-resolved-configuration",
                                                     "s1", "-n", "team", "-o", "json"));
}

}  // namespace
}  // namespace qm
