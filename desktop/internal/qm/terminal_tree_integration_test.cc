// The terminal-tree routes against the fake daemon: each answer the daemon
// may give, and what the reads and the poster make of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/terminal_tree.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/paths.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm {
namespace {

using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using ::testing::StartsWith;

// The members handed to WriteGateOf in Open: whether the daemon runs, its version and the CLI's
// version. Daemon's type has no name, so Open fills it through nested designated initializers.
struct GateStatus {
  struct {
    bool Running = false;
    std::string Version{};
  } Daemon{};
  std::string CLIVersion{};
};

// Derives the fake's route from the request that localapi builds, so the test does not spell the
// path a second time. The target is cut at '?': "/a?x=1" gives "/a", and a target without '?' is
// kept whole because substr then gets npos. The query therefore plays no part in this route and is
// checked through Requests() instead.
Route routeOf(const localapi::Request& r) {
  return Route::Exact(r.Method, r.Target.substr(0, r.Target.find('?')));
}

// googletest builds a new fixture for each test, so each starts with its own daemon, no served
// answers and a request count of zero.
class TerminalTreeTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test dereferences an empty
  // daemon_.
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }
  const std::string& Socket() const { return daemon_->SocketPath(); }
  // A gate that lets the poster send: the daemon runs and its version equals the CLI's. A
  // default-built WriteGate is the closed counterpart used in PostTreeAction.
  WriteGate Open() const {
    return WriteGateOf(GateStatus{.Daemon = {.Running = true, .Version = "1.2.3"},
                                  .CLIVersion = "1.2.3"});
  }

  const Route tree_ = routeOf(localapi::TerminalTreeSection("terminals"));
  const Route sources_ = routeOf(localapi::TerminalTreeSources("team", "ws"));
  // Written out by hand rather than taken from a localapi request, so this route has to follow the
  // server path if that changes.
  const Route actions_ =
      Route::Exact("POST", localapi::internal::wsPath() + "/terminaltree/actions");
  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(TerminalTreeTest, ReadTerminalTree) {
  // The row carries an extra "future" key, which shows that a key the reader does not know must
  // not fail the read.
  daemon_->Serve(tree_, Response::Json(200, R"({"rows":[{"id":"session/team/s","kind":"session",)"
                                            R"("level":1,"label":"s","name":"s","future":1}],)"
                                            R"("localSessions":true})"));
  auto tree = ReadTerminalTree(base::Context(), "terminals", Socket());
  ASSERT_TRUE(tree.has_value()) << tree.error().Err().Text();
  ASSERT_EQ(tree->Rows.size(), 1u);
  EXPECT_EQ(tree->Rows[0].ID, "session/team/s");
  EXPECT_TRUE(tree->LocalSessions);
  // The route was matched without its query, so this is the check that the section was asked for,
  // together with local=true.
  EXPECT_EQ(daemon_->Requests().back().query, "local=true&section=terminals");

  struct Case {
    std::string name;
    Response answer;
    // Whether the failure is to be told as a daemon without this route, which the cases expect for
    // 404 and 405 whatever the body says.
    bool missing;
    std::string sentence;
  };
  // A 404 stays "missing" with an empty sentence even when it carries a message, while the 503
  // hands the daemon's own message through unchanged.
  const std::vector<Case> cases = {
      {"404 with any body", Response::Status(404, "NotFound", "no such thing"), true, ""},
      {"405", Response::Text(405, "nope"), true, ""},
      {"refusal", Response::Status(503, "Unavailable", "The tree is being rebuilt."), false,
       "The tree is being rebuilt."},
      {"undecodable", Response::Json(200, R"({"rows":"many"})"), false, ""},
  };
  // Each turn serves the same route again and relies on the newest answer being the one given.
  for (const Case& c : cases) {
    daemon_->Serve(tree_, c.answer);
    auto got = ReadTerminalTree(base::Context(), "terminals", Socket());
    ASSERT_FALSE(got.has_value()) << c.name;
    TreeReadFailureWords words = TreeReadFailure(got.error());
    EXPECT_EQ(words.missing, c.missing) << c.name;
    // Only the beginning is compared, because the decoder's own text follows it.
    if (c.name == "undecodable") {
      EXPECT_THAT(words.sentence, StartsWith("the daemon's terminal tree did not decode: "));
      // The pointer is asserted first since the next line dereferences it. An undecodable answer
      // still counts as a refusal that keeps its HTTP status, here 200.
      ASSERT_NE(got.error().AsRefusal(), nullptr);
      EXPECT_EQ(got.error().AsRefusal()->Status, 200);
    } else {
      EXPECT_EQ(words.sentence, c.sentence) << c.name;
    }
  }

  // No daemon listens at the altered path, so the request never leaves. That must not be reported
  // as missing: a daemon that cannot be reached says nothing about which routes it has.
  auto unsent = ReadTerminalTree(base::Context(), "terminals", Socket() + ".absent");
  ASSERT_FALSE(unsent.has_value());
  EXPECT_TRUE(base::Is(unsent.error().Err(), apiread::ErrNotSent));
  EXPECT_EQ(TreeReadFailure(unsent.error()).missing, false);
  EXPECT_EQ(TreeReadFailure(unsent.error()).sentence, "");
}

// This read returns a plain value in each case, with a failure told in Sentence, so both members
// are compared in each row.
TEST_F(TerminalTreeTest, ReadWorktreeSources) {
  // The general sentence, expected when the answer has no usable list and when the daemon fails
  // with a 500, whose own "boom" is not shown.
  const std::string unread = "Quarrymint could not read this workstation's sources.";
  struct Case {
    std::string name;
    Response answer;
    std::vector<std::string> sources;
    std::string sentence;
  };
  // An empty list is a real answer and gives no sentence, whereas an absent or null "sources" is
  // told as unread. The 403 passes the daemon's words on; the 404 and the lost connection each
  // have a sentence of their own.
  const std::vector<Case> cases = {
      {"list", Response::Json(200, R"({"sources":["~/src/a","~/src/b"]})"), {"~/src/a", "~/src/b"}, ""},
      {"empty list", Response::Json(200, R"({"sources":[]})"), {}, ""},
      {"absent", Response::Json(200, R"({})"), {}, unread},
      {"null", Response::Json(200, R"({"sources":null})"), {}, unread},
      {"not JSON", Response::Text(200, "sources"), {}, unread},
      {"403", Response::Status(403, "Forbidden", "You may not read this workstation."), {},
       "You may not read this workstation."},
      {"500", Response::Status(500, "InternalError", "boom"), {}, unread},
      {"404", Response::Text(404, "404 page not found"), {},
       "Quarrymint's background service is older than this app, so it cannot list this "
       "workstation's sources. It restarts on this app's version within a minute or two."},
      {"lost", Response::Failing(Failure::kCloseAfterRequest), {},
       "Quarrymint's background service did not answer, so this workstation's sources were not "
       "read. Check that it is running, then try again."},
  };
  for (const Case& c : cases) {
    daemon_->Serve(sources_, c.answer);
    WorktreeSources got = ReadWorktreeSources(base::Context(), "team", "ws", Socket());
    EXPECT_EQ(got.Sources, c.sources) << c.name;
    EXPECT_EQ(got.Sentence, c.sentence) << c.name;
  }
  // Namespace and name must land under their own keys; swapped arguments would still reach the
  // same route and pass the rows above.
  EXPECT_EQ(daemon_->Requests().back().query, "name=ws&namespace=team");
}

TEST_F(TerminalTreeTest, PostTreeAction) {
  const std::string not_taken =
      "Quarrymint's background service did not take the request, so nothing was changed. Check "
      "that it is running, then try again.";
  const api::TerminalTreeActionRequest req{
      .Action = "newSession", .Namespace = "team", .Name = "ws", .NewName = "build", .Cols = 0};

  // With the gate closed nothing is sent at all.
  daemon_->Serve(actions_, Response::Json(200, "{}"));
  // The route would answer 200 if asked, so this outcome can only come from the gate.
  TreeOutcome closed = PostTreeAction(base::Context(), WriteGate(), req, Socket());
  EXPECT_EQ(closed, (TreeOutcome{.Sentence = not_taken, .NotSent = true}));
  // The count covers the whole test, so this check has to stay ahead of the posts made through the
  // open gate.
  EXPECT_EQ(daemon_->RequestCount(), 0u);

  daemon_->Serve(actions_, Response::Json(200, R"({"namespace":"team","session":"build",)"
                                               R"("records":["Made build."]})"));
  TreeOutcome ok = PostTreeAction(base::Context(), Open(), req, Socket());
  // Stops here with the sentence printed, which tells more than the failed comparison of whole
  // outcomes would.
  ASSERT_TRUE(ok.Result.has_value()) << ok.Sentence;
  // The whole outcome is compared, so an unexpected sentence or a raised flag beside the result
  // fails as well.
  EXPECT_EQ(ok, (TreeOutcome{.Result = api::TerminalTreeActionResult{
                                 .Namespace = "team", .Session = "build", .Records = {"Made build."}}}));
  // Zero columns and no worktree set stay out of the body.
  EXPECT_EQ(daemon_->Requests().back().body,
            R"({"action":"newSession","namespace":"team","name":"ws","newName":"build"})");

  struct Case {
    std::string name;
    Response answer;
    // Members a row does not name keep their defaults, so each row also checks that the other
    // flags stay down and that no Result is set.
    TreeOutcome want;
  };
  // Shared by the two cases where the daemon got the request but no readable answer came back: the
  // action may have happened, so the sentence must not claim that nothing changed.
  const std::string lost =
      "The daemon received this request but its answer was lost, so the next refresh shows "
      "whether it took effect.";
  // The two 404 rows differ only in the body. With a status document the daemon itself refused, so
  // its reason and message are kept; with plain text the route does not exist, so NotSent and
  // NoRoute are set. The 502 row is marked Lost by its reason and still keeps the daemon's
  // sentence.
  const std::vector<Case> cases = {
      {"404 status document", Response::Status(404, "NotFound", "No session team/ws."),
       {.Reason = "NotFound", .Sentence = "No session team/ws."}},
      {"404 without a status document", Response::Text(404, "404 page not found"),
       {.Sentence = "Quarrymint's background service is older than this app, so it cannot show "
                    "your terminal sessions. It restarts on this app's version within a minute or "
                    "two. If this message stays, open Account. Under Local daemon, click Restart.",
        .NotSent = true,
        .NoRoute = true}},
      {"answer lost on the daemon's side",
       Response::Status(502, "TerminalActionAnswerLost", "The workstation did not confirm."),
       {.Reason = "TerminalActionAnswerLost", .Sentence = "The workstation did not confirm.",
        .Lost = true}},
      {"refusal", Response::Status(409, "Conflict", "The name is taken."),
       {.Reason = "Conflict", .Sentence = "The name is taken."}},
      {"undecodable", Response::Json(200, R"({"records":"x"})"), {.Sentence = lost, .Lost = true}},
      {"connection closed after the request", Response::Failing(Failure::kCloseAfterRequest),
       {.Sentence = lost, .Lost = true}},
  };
  for (const Case& c : cases) {
    daemon_->Serve(actions_, c.answer);
    EXPECT_EQ(PostTreeAction(base::Context(), Open(), req, Socket()), c.want) << c.name;
  }

  // A daemon that cannot be reached gives the same outcome as a closed gate: in both cases nothing
  // was sent.
  EXPECT_EQ(PostTreeAction(base::Context(), Open(), req, Socket() + ".absent"),
            (TreeOutcome{.Sentence = not_taken, .NotSent = true}));
}

}  // namespace
}  // namespace qm
