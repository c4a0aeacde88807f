// The terminal-tree client against the fake daemon: the three kinds of
// error of each call, the decoding rules and the requests as sent.
#include "desktop/internal/qm/apiread/tree_reads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/daemon_test_util.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/objects.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::Response;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using TreeReadsTest = DaemonTest;

// The kind of error a call ended with.
enum class Kind { kNone, kNoRoute, kRefusal, kNotSent, kAnswerLost };

// Reduces a result to one value that a table can hold. An error of none of the known kinds also
// gives kNone; no case below expects kNone, so such an error fails the test.
template <class T>
Kind KindOf(const RouteResult<T>& got) {
  if (got) return Kind::kNone;
  if (base::Is(got.error().Err(), ErrNoRoute)) return Kind::kNoRoute;
  if (got.error().AsRefusal()) return Kind::kRefusal;
  if (base::Is(got.error().Err(), ErrNotSent)) return Kind::kNotSent;
  if (base::Is(got.error().Err(), ErrAnswerLost)) return Kind::kAnswerLost;
  return Kind::kNone;
}

// One answer, given to both calls, and the kind each call must make of it.
struct Case {
  std::string name;
  Response answer;
  Kind tree;
  Kind action;
};

TEST_F(TreeReadsTest, ErrorKindsOfTheReadsAndTheAction) {
  // Two rows tell the calls apart. A 404 with a status document is a missing route to the read but
  // a refusal to the action, and a 200 that is not JSON is a refusal to the read but a lost answer
  // to the action.
  const std::vector<Case> cases = {
      {"404 plain", Response::Text(404, "404 page not found"), Kind::kNoRoute, Kind::kNoRoute},
      {"405 plain", Response::Text(405, "no"), Kind::kNoRoute, Kind::kNoRoute},
      {"404 status document", Response::Status(404, "NotFound", "no such session"),
       Kind::kNoRoute, Kind::kRefusal},
      {"403", Response::Status(403, "Forbidden", "not yours"), Kind::kRefusal, Kind::kRefusal},
      {"500", Response::Status(500, "InternalError", "boom"), Kind::kRefusal, Kind::kRefusal},
      {"200 not JSON", Response::Text(200, "<html>"), Kind::kRefusal, Kind::kAnswerLost},
      {"answer lost", Response::Failing(Failure::kCloseAfterRequest), Kind::kAnswerLost,
       Kind::kAnswerLost},
  };
  for (const Case& c : cases) {
    daemon_->ClearRoutes();
    // One prefix route answers both calls, though their paths and methods differ.
    daemon_->Serve(qmtest::Route::Prefix("", "/apis/"), c.answer);
    EXPECT_EQ(KindOf(TerminalTree(base::Context(), Socket(), 5s, "terminals")), c.tree) << c.name;
    EXPECT_EQ(KindOf(TerminalTreeAction(base::Context(), Socket(), 5s, {.Action = "close"})),
              c.action)
        << c.name;
  }
  // No daemon at all: nothing was sent.
  const std::string gone = Socket() + ".gone";
  // Nothing listens at this path, so connecting fails before a byte is written. That is what
  // separates kNotSent from kAnswerLost, where the request did go out.
  EXPECT_EQ(KindOf(TerminalTree(base::Context(), gone, 5s, "terminals")), Kind::kNotSent);
  EXPECT_EQ(KindOf(TerminalTreeSources(base::Context(), gone, 5s, "team", "w")), Kind::kNotSent);
  EXPECT_EQ(KindOf(TerminalTreeAction(base::Context(), gone, 5s, {.Action = "close"})),
            Kind::kNotSent);
}

TEST_F(TreeReadsTest, TreeReadsAndDecodes) {
  const auto route = RouteOf(localapi::TerminalTreeSection(""));
  // The row has a field named extra that the decoder must pass over, so a daemon that sends more
  // than the client knows can still be read.
  daemon_->Serve(route, Response::Json(200, R"({"rows":[{"id":"computer","kind":"computer","level":0,"label":"This Mac","extra":1}],"localSessions":true})"));
  auto tree = TerminalTree(base::Context(), Socket(), 5s, "");
  ASSERT_TRUE(tree.has_value()) << tree.error().Err().Text();
  ASSERT_EQ(tree->Rows.size(), 1u);
  EXPECT_EQ(tree->Rows[0].Label, "This Mac");
  EXPECT_TRUE(tree->LocalSessions);
  // An empty section is still sent as a parameter rather than left out.
  EXPECT_EQ(daemon_->Requests().at(0).query, "local=true&section=");

  // Serving the same route again replaces its answer, so one test can go through several.
  daemon_->Serve(route, Response::Text(200, "not json"));
  auto bad = TerminalTree(base::Context(), Socket(), 5s, "projects");
  ASSERT_FALSE(bad.has_value());
  // Stops the test here if the error is not a refusal; the lines below dereference the pointer.
  ASSERT_NE(bad.error().AsRefusal(), nullptr);
  EXPECT_EQ(bad.error().AsRefusal()->Status, 200);
  EXPECT_THAT(bad.error().AsRefusal()->Message,
              StartsWith("the daemon's terminal tree did not decode: "));
  // The same error can be recognised in two ways: through AsRefusal for its details, or by
  // matching ErrRefused.
  EXPECT_TRUE(base::Is(bad.error().Err(), ErrRefused));

  daemon_->Serve(route, Response::Status(409, "Busy", "try again"));
  auto refused = TerminalTree(base::Context(), Socket(), 5s, "projects");
  ASSERT_FALSE(refused.has_value());
  // Status, reason and message must all survive, while the error's text is the message alone.
  EXPECT_EQ(*refused.error().AsRefusal(), (Refusal{409, "Busy", "try again"}));
  EXPECT_EQ(refused.error().Err().Text(), "try again");
}

TEST_F(TreeReadsTest, SourcesMustBeAList) {
  const auto route = RouteOf(localapi::TerminalTreeSources("team", "w1"));
  daemon_->Serve(route, Response::Json(200, R"({"sources":["/src/a","/src/b"]})"));
  auto two = TerminalTreeSources(base::Context(), Socket(), 5s, "team", "w1");
  ASSERT_TRUE(two.has_value());
  EXPECT_THAT(*two, ElementsAre("/src/a", "/src/b"));
  // The query is compared as sent, with name ahead of namespace although the call takes them the
  // other way round.
  EXPECT_EQ(daemon_->Requests().at(0).query, "name=w1&namespace=team");

  // An empty list is a valid answer and must not be mixed up with a missing one.
  daemon_->Serve(route, Response::Json(200, R"({"sources":[]})"));
  auto none = TerminalTreeSources(base::Context(), Socket(), 5s, "team", "w1");
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());

  // The first two bodies decode but leave the list unset; the last two, a wrong type and cut-off
  // JSON, fail in the decoder. All four must give the same refusal.
  for (const std::string body : {"{}", R"({"sources":null})", R"({"sources":"x"})", "["}) {
    daemon_->Serve(route, Response::Json(200, body));
    auto got = TerminalTreeSources(base::Context(), Socket(), 5s, "team", "w1");
    ASSERT_FALSE(got.has_value()) << body;
    ASSERT_NE(got.error().AsRefusal(), nullptr) << body;
    EXPECT_EQ(*got.error().AsRefusal(),
              (Refusal{200, "", "the daemon's answer naming the workstation's sources did not decode"}))
        << body;
  }
}

// Goes through a success, a refusal and a lost answer on the same route.
TEST_F(TreeReadsTest, ActionPostsItsRequestAndDecodesTheResult) {
  const auto route = RouteOf(localapi::TerminalTreeActions());
  daemon_->Serve(route, Response::Json(200, R"({"session":"s9","records":["Made s9."]})"));
  auto done = TerminalTreeAction(base::Context(), Socket(), 5s,
                                 {.Action = "newSession", .Namespace = "team", .Name = "w1"});
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->Session, "s9");
  EXPECT_THAT(done->Records, ElementsAre("Made s9."));
  // Taken before the next calls, so it holds just the one request.
  auto requests = daemon_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // Compared as exact text, which fixes the key names, their order and the compact form.
  EXPECT_EQ(requests[0].body, R"({"action":"newSession","namespace":"team","name":"w1"})");

  // The status document makes this 404 the daemon's own refusal of the action instead of a missing
  // route.
  daemon_->Serve(route, Response::Status(404, "NotFound", "no such session"));
  auto refused = TerminalTreeAction(base::Context(), Socket(), 5s, {.Action = "close"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(*refused.error().AsRefusal(), (Refusal{404, "NotFound", "no such session"}));

  // A success status with a body that is not JSON: the daemon had the request, but its result
  // cannot be read.
  daemon_->Serve(route, Response::Text(200, "ok"));
  auto lost = TerminalTreeAction(base::Context(), Socket(), 5s, {.Action = "close"});
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error().Err(), ErrAnswerLost));
  // The action may have taken effect, so the error must not match the kind that says nothing was
  // sent; a caller that resends on ErrNotSent would otherwise repeat it.
  EXPECT_FALSE(base::Is(lost.error().Err(), ErrNotSent));
  EXPECT_THAT(lost.error().Err().Text(),
              StartsWith(ErrAnswerLost.Sentence() + ": the answer did not decode: "));
}

}  // namespace
}  // namespace qm::apiread
