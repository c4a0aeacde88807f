// The session reads against the fake daemon at <home>/api.sock and the fake
// tool: the tool runs only when the daemon cannot be asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/session_reads.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"

namespace qm {
namespace {

using qmtest::Match;
using qmtest::Response;
using qmtest::Route;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;

// The uid follows from the name, so "a" gets "u-a"; the excerpt answer and the single reads below
// rely on that pairing. The namespace is fixed to "team", which the reads have to ask for.
nlohmann::json Session(std::string_view name, std::string_view prompt = "inline prompt") {
  return {{"apiVersion", api::WorkstationsGroupVersion()},
          {"kind", "AgentSession"},
          {"metadata", {{"namespace", "team"}, {"name", name}, {"uid", "u-" + std::string(name)}}},
          {"spec", {{"prompt", {{"inline", prompt}}}}},
          {"status", {{"phase", "Running"}}}};
}

// The two paging members move together: an empty cont gives truncated false and no "continue" at
// all, while "next" gives truncated true and that token.
std::string Page(std::vector<nlohmann::json> sessions, std::string cont = "") {
  nlohmann::json doc{{"sessions", sessions}, {"truncated", !cont.empty()}};
  if (!cont.empty()) doc["continue"] = cont;
  return doc.dump();
}

std::vector<std::string> Names(const AgentSessionPage& page) {
  std::vector<std::string> out;
  for (const AgentSession& r : page.Sessions) out.push_back(r.Name);
  return out;
}

// A test that never calls StartDaemon gets its answers from the fake tool. The tests that do start
// the daemon also check that the tool's invocation list stays empty.
class SessionReadsTest : public qmtest::DaemonAndToolTest {};

TEST_F(SessionReadsTest, ListRunsTheToolWhenTheDaemonCannotBeAsked) {
  // The prefix match gives the same page to every argument list in the table, so the cases differ
  // only in the arguments recorded.
  tool_.On(Match::Prefix({"agentsession", "recent"}), {.out = Page({Session("a")}, "next")});
  struct Case {
    const char* name;
    std::string search;
    // No value selects the first-page call; a value, here "tok", goes to ListMoreAgentSessions.
    std::optional<std::string> cont;
    bool mine;
    Args want;
  };
  // The wanted order is fixed: -A, then --continue, --mine and --search. An empty search or a
  // false mine adds no argument. In the last case "--all" must stay the value that follows
  // --search and not become a flag of its own.
  const std::vector<Case> cases = {
      {"first page", "", std::nullopt, false, {"agentsession", "recent", "-A"}},
      {"mine and search",
       "login",
       std::nullopt,
       true,
       {"agentsession", "recent", "-A", "--mine", "--search", "login"}},
      {"next page",
       "login",
       "tok",
       true,
       {"agentsession", "recent", "-A", "--continue", "tok", "--mine", "--search", "login"}},
      {"search like a flag",
       "--all",
       std::nullopt,
       false,
       {"agentsession", "recent", "-A", "--search", "--all"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check at the end of the loop wants exactly one invocation, so the calls of earlier cases
    // have to be dropped first.
    tool_.ClearInvocations();
    const std::vector<SessionReadOption> opts{WithOwnSessions(c.mine)};
    auto [page, r] =
        c.cont ? ListMoreAgentSessions(base::Context(), c.search, *c.cont, opts, launcher_)
               : ListAgentSessions(base::Context(), c.search, opts, launcher_);
    EXPECT_TRUE(r.OK()) << r.Reason();
    EXPECT_FALSE(r.ViaAPI);
    EXPECT_THAT(Names(page), ElementsAre("a"));
    EXPECT_EQ(page.Continue, "next");
    EXPECT_THAT(tool_.InvocationArgs(), ElementsAre(c.want));
  }
}

TEST_F(SessionReadsTest, ADaemonRefusalIsShownAndNotRetried) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  // The prefix "/" catches any GET path, so the test does not depend on which route the list uses.
  daemon_->Serve(Route::Prefix("GET", "/"), Response::Status(500, "InternalError", "broken"));
  auto [page, r] = ListAgentSessions(base::Context(), "", {}, launcher_);
  EXPECT_FALSE(r.OK());
  EXPECT_TRUE(r.ViaAPI);
  EXPECT_THAT(page.Sessions, IsEmpty());
  // A 500 is still an answer from the daemon, not a transport failure, so the fallback must not
  // run.
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
}

TEST_F(SessionReadsTest, AnUnreadablePageFailsTheRead) {
  // The tool exits 0 with a well-formed page, but its standard error says that one origin was
  // down. The list would be partial, so the read has to fail through Err while ExitCode stays 0,
  // and session "a" must not be returned as if it were the whole list.
  tool_.On(Match::Prefix({"agentsession", "recent"}),
           {.out = Page({Session("a")}), .err = "warning: origin \"acme\": down\n"});
  auto [page, r] = ListAgentSessions(base::Context(), "", {}, launcher_);
  EXPECT_FALSE(r.OK());
  EXPECT_EQ(r.ExitCode, 0);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_THAT(r.Err->Text(), HasSubstr("decode agent-session list: incomplete origin read: "));
  EXPECT_THAT(page.Sessions, IsEmpty());
}

TEST_F(SessionReadsTest, ListFillsExcerptsFromTheTool) {
  tool_.On(Match::Prefix({"agentsession", "recent"}), {.out = Page({Session("a"), Session("b")})});
  // Only "a" is answered, with the uid "u-a" that Session gave it; "b" is left out on purpose.
  const std::string answer =
      nlohmann::json::array(
          {{{"namespace", "team"},
            {"name", "a"},
            {"uid", "u-a"},
            {"texts", {{{"path", "spec.prompt.inline"}, {"kind", "prompt"}, {"text", "head a"}}}}}})
          .dump();
  tool_.On(Match::Prefix({"agentsession", "inputs"}), {.out = answer});
  auto excerpts = NewPromptExcerpts(launcher_);
  auto [page, r] =
      ListAgentSessions(base::Context(), "", {WithPromptExcerpts(excerpts)}, launcher_);
  ASSERT_TRUE(r.OK()) << r.Reason();
  // The size is asserted because the next lines index both rows. Each session carries "inline
  // prompt", yet with an excerpt set given that text must not stand in for the head missing from
  // "b".
  ASSERT_EQ(page.Sessions.size(), 2u);
  EXPECT_EQ(page.Sessions[0].PromptExcerpt, "head a");
  EXPECT_EQ(page.Sessions[1].PromptExcerpt, "");  // the tool succeeded without it: no head
  // One inputs call covers both sessions of the namespace, after the list call and in the order of
  // the rows.
  EXPECT_THAT(tool_.InvocationArgs(),
              ElementsAre(Args{"agentsession", "recent", "-A"},
                          Args{"agentsession", "inputs", "a", "b", "-n", "team", "-o", "json"}));
}

TEST_F(SessionReadsTest, PromptHeadsNeverPassOptionLikeNames) {
  // An empty array is a successful answer without heads, so "a" and "b" do not count as unread
  // below. Only the name that was held back does.
  tool_.On(Match::Prefix({"agentsession", "inputs"}), {.out = "[]"});
  promptexcerpts::Heads h =
      readPromptHeads(base::Context(), "team", {"a", "--all", "b"}, launcher_);
  EXPECT_THAT(tool_.InvocationArgs(),
              ElementsAre(Args{"agentsession", "inputs", "a", "b", "-n", "team", "-o", "json"}));
  EXPECT_THAT(h.Unread, ElementsAre("--all"));

  tool_.ClearInvocations();
  // With "-n" as the namespace no argument list is acceptable, so nothing runs and every requested
  // name comes back unread.
  h = readPromptHeads(base::Context(), "-n", {"a"}, launcher_);
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
  EXPECT_THAT(h.Unread, ElementsAre("a"));
}

TEST_F(SessionReadsTest, PromptHeadsFromTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  // Two rows name "a" and none names "b". The later row wins, giving "h2", and the absent "b"
  // marks the answer neither Missing nor Failed.
  daemon_->Serve(Route::Prefix("GET", "/"),
                 Response::Json(200, R"({"sessions":[{"name":"a","uid":"u-a","head":"h1"},)"
                                     R"({"name":"a","uid":"u-a","head":"h2"}]})"));
  promptexcerpts::Heads h = readPromptHeads(base::Context(), "team", {"a", "b"}, launcher_);
  EXPECT_FALSE(h.Missing || h.Failed);
  EXPECT_EQ(h.ByName["a"].Head, "h2");
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());

  daemon_->ClearRoutes();
  daemon_->Serve(Route::Prefix("GET", "/"), Response::Status(404, "NotFound", "no route"));
  h = readPromptHeads(base::Context(), "team", {"a"}, launcher_);
  // Either flag is accepted: the test fixes only that a 404 does not pass for a successful read
  // and does not lead to the tool.
  EXPECT_TRUE(h.Missing || h.Failed);
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
}

TEST_F(SessionReadsTest, ReadOneSession) {
  // Names the tool would take for options are refused before anything.
  for (auto [ns, name] : std::vector<std::pair<std::string, std::string>>{
           {"team", "-x"}, {"-n", "a"}, {"", "a"}, {"team", ""}}) {
    // An option-like name, an option-like namespace and an empty one of each all end in the same
    // error. The invocation check after the loop shows that none of them reached the tool.
    auto [row, r] = ReadAgentSession(base::Context(), ns, name, {}, launcher_);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->Text(), "the session has no usable namespace and name");
  }
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());

  // The exact match pins the whole command line, and the added line feed shows that trailing white
  // space after the JSON does no harm.
  tool_.On(Match::Exact({"agentsession", "get", "a", "-n", "team", "-o", "json"}),
           {.out = Session("a").dump() + "\n"});
  auto [row, r] = ReadAgentSession(base::Context(), "team", "a", {}, launcher_);
  ASSERT_TRUE(r.OK()) << r.Reason();
  EXPECT_EQ(row.UID, "u-a");
  EXPECT_EQ(row.PromptExcerpt, "inline prompt");

  // The tool is asked for "b" but answers with session "a". The read must fail and name both, and
  // the row must stay empty, so its UID is "" and not "u-a".
  tool_.On(Match::Exact({"agentsession", "get", "b", "-n", "team", "-o", "json"}),
           {.out = Session("a").dump()});
  auto [wrong, wr] = ReadAgentSession(base::Context(), "team", "b", {}, launcher_);
  ASSERT_TRUE(wr.Err.has_value());
  EXPECT_EQ(wr.Err->Text(),
            R"(the read answered AgentSession "a" in "team", not session "b" in "team")");
  EXPECT_EQ(wrong.UID, "");
}

TEST_F(SessionReadsTest, ReadOneSessionThroughTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  daemon_->Serve(Route::Prefix("GET", "/device/v1/"), Response::Json(200, Session("a").dump()));
  auto [row, r] = ReadAgentSession(base::Context(), "team", "a", {}, launcher_);
  ASSERT_TRUE(r.OK()) << r.Reason();
  EXPECT_TRUE(r.ViaAPI);
  EXPECT_EQ(row.Name, "a");

  daemon_->ClearRoutes();
  // A 404 sets SessionAbsent, which lets a caller tell a session that is gone from a read that
  // failed.
  daemon_->Serve(Route::Prefix("GET", "/device/v1/"),
                 Response::Status(404, "NotFound", "agentsessions \"a\" not found"));
  auto [gone, gr] = ReadAgentSession(base::Context(), "team", "a", {}, launcher_);
  EXPECT_FALSE(gr.OK());
  EXPECT_TRUE(gr.SessionAbsent);
  EXPECT_THAT(tool_.InvocationArgs(), IsEmpty());
}

}  // namespace
}  // namespace qm
