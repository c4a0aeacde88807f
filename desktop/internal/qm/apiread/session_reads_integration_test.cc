// The agent-session reads against the fake daemon: each read's statuses,
// the grant walk's bound, the route-or-refusal reads, notes and the refusal
// of path steps before anything is sent.
#include "desktop/internal/qm/apiread/session_reads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <functional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "desktop/internal/qm/apiread/daemon_test_util.h"
#include "desktop/internal/qm/apiread/doc_test_util.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::ListScript;
using qmtest::Response;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using SessionReadsTest = DaemonTest;

// A status and the Doc the outline read makes of it.
struct StatusCase {
  std::string name;
  Response answer;
  // The whole Doc is compared, so a field left out of a case is an assertion too: an empty Reason
  // in the 401 case means the daemon's reason word must not be passed on there.
  Doc want;
};

// Pins how the outline read sorts statuses. 401, 408, 429, 503 and a 501 OriginRouteMissing give
// ExitCode 1 with the label in front, while the other refusals give ExitCode 2 with the bare
// message. A 404 counts as a missing route only with a plain body; with a status document it is a
// refusal about this session and keeps its Reason.
TEST_F(SessionReadsTest, SideViewStatusTable) {
  const std::vector<StatusCase> cases = {
      {"2xx, trimmed, no line end", Response::Json(200, "\n\n {\"session\":{\"uid\":\"u\"}} \n\n"),
       Doc{.Stdout = R"({"session":{"uid":"u"}})"}},
      {"401", Response::Status(401, "Unauthorized", "sign in again"),
       Doc{.Stderr = "agentsession outline: sign in again\n", .ExitCode = 1}},
      {"408", Response::Status(408, "Timeout", "slow"),
       Doc{.Stderr = "agentsession outline: slow\n", .ExitCode = 1}},
      {"429", Response::Status(429, "TooManyRequests", "later"),
       Doc{.Stderr = "agentsession outline: later\n", .ExitCode = 1}},
      {"5xx", Response::Status(503, "Unavailable", "down"),
       Doc{.Stderr = "agentsession outline: down\n", .ExitCode = 1}},
      {"501 OriginRouteMissing", Response::Status(501, "OriginRouteMissing", "old origin"),
       Doc{.Stderr = "agentsession outline: old origin\n", .ExitCode = 1}},
      {"other 4xx", Response::Status(403, "Forbidden", "not yours"),
       Doc{.Stderr = "not yours\n", .ExitCode = 2, .Reason = "Forbidden"}},
      {"404 plain", Response::Text(404, "404 page not found"),
       Doc{.Stderr = std::string(sideViewMissing), .ExitCode = 2}},
      {"405 plain", Response::Text(405, "method not allowed"),
       Doc{.Stderr = std::string(sideViewMissing), .ExitCode = 2}},
      {"404 status document", Response::Status(404, "NotFound", "no such session"),
       Doc{.Stderr = "no such session\n", .ExitCode = 2, .Reason = "NotFound"}},
  };
  const auto route = RouteOf(localapi::AgentSessionOutline("team", "s1", 0, 0));
  for (const StatusCase& c : cases) {
    // Serving the same route again replaces the earlier answer, so one route carries the whole
    // table.
    daemon_->Serve(route, c.answer);
    base::Expected<Doc> got = SessionOutline(base::Context(), Socket(), 5s, "team", "s1", 0, 0);
    // ASSERT rather than EXPECT, because the next line dereferences got, which holds no Doc after
    // a transport failure.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // Valid JSON of the wrong shape: an array where the outline is an object. It becomes a failed
  // Doc, not an error, and only the prefix is compared because the decoder's own detail follows
  // it.
  daemon_->Serve(route, Response::Json(200, "[1]"));
  base::Expected<Doc> wrong = SessionOutline(base::Context(), Socket(), 5s, "team", "s1", 0, 0);
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->ExitCode, 1);
  EXPECT_THAT(wrong->Stderr, StartsWith("agentsession outline: the daemon's answer did not decode: "));

  // The connection closes once the request is out, so the daemon may have acted on it. That is
  // reported as an error matching ErrAnswerLost, with no Doc at all.
  daemon_->Serve(route, Response::Failing(Failure::kCloseAfterRequest));
  base::Expected<Doc> lost = SessionOutline(base::Context(), Socket(), 5s, "team", "s1", 0, 0);
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error(), ErrAnswerLost));
}

// Notes, people and presence share the missing-route sentence, which carries neither a label nor a
// Reason. Comparing the full Doc catches a read that adds either one.
TEST_F(SessionReadsTest, EveryMissingSideViewGivesTheSameSentence) {
  // No route is served: the fake answers 404 with a plain body.
  const std::vector<std::function<base::Expected<Doc>()>> reads = {
      [&] { return SessionNotes(base::Context(), Socket(), 5s, "team", "s1"); },
      [&] { return SessionPeople(base::Context(), Socket(), 5s, "team", "s1"); },
      [&] { return SessionPresence(base::Context(), Socket(), 5s, "team", {"s1", "s2"}); },
  };
  for (const auto& read : reads) {
    base::Expected<Doc> got = read();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (Doc{.Stderr = std::string(sideViewMissing), .ExitCode = 2}));
  }
  // The fake records requests in call order even when it has no route for them, so index 1 is the
  // people read and index 2 the presence read. The size is asserted first to keep the indexing
  // valid.
  auto requests = daemon_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[1].path, ::testing::EndsWith("/agentsessions/s1/people"));
  // Each name travels as its own "session" query value, in the order given, not as one joined
  // list.
  EXPECT_EQ(requests[2].QueryValues("session"), (std::vector<std::string>{"s1", "s2"}));

  // An object is a good answer for the outline but not for notes, so each side view checks for its
  // own shape.
  daemon_->Serve(RouteOf(localapi::AgentSessionNotes("team", "s1")),
                 Response::Json(200, R"({"id":1})"));
  base::Expected<Doc> notes = SessionNotes(base::Context(), Socket(), 5s, "team", "s1");
  ASSERT_TRUE(notes.has_value());
  EXPECT_THAT(notes->Stderr, StartsWith("agentsession notes: the daemon's answer did not decode"));
}

// The position is a pair, and only (0, 0) means no position. With (0, 5) both halves are sent, so
// after-run=0 appears in the query although it is zero.
TEST_F(SessionReadsTest, OutlinePositionGoesInTheQueryOnlyWhenSet) {
  daemon_->Serve(RouteOf(localapi::AgentSessionOutline("team", "s1", 0, 0)),
                 Response::Json(200, "{}"));
  ASSERT_TRUE(SessionOutline(base::Context(), Socket(), 5s, "team", "s1", 0, 0).has_value());
  ASSERT_TRUE(SessionOutline(base::Context(), Socket(), 5s, "team", "s1", 0, 5).has_value());
  auto requests = daemon_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[1].query, "after-run=0&after-seq=5");
}

// Unlike the side views, these reads end Stdout with one line end and give ExitCode 1 for a 403
// and for a plain 404, where the outline gives 2.
TEST_F(SessionReadsTest, SingleObjects) {
  daemon_->Serve(RouteOf(localapi::AgentSession("team", "s1")),
                 Response::Json(200, "  {\"kind\":\"AgentSession\"}\n\n"));
  base::Expected<Doc> ok = AgentSession(base::Context(), Socket(), 5s, "team", "s1");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (Doc{.Stdout = "{\"kind\":\"AgentSession\"}\n"}));

  // With no route served, the plain body of the 404 becomes the reason after the label; the side
  // views' sentence is not used here.
  base::Expected<Doc> missing =
      AgentSessionResolvedConfiguration(base::Context(), Socket(), 5s, "team", "s1");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, (Doc{.Stderr = "get-resolved-configuration: 404 page not found\n",
                           .ExitCode = 1}));

  // A named origin changes the path that is requested, so the route has to be built with that
  // origin. The local route served further down would not match this read.
  const auto at = localapi::ReadAt("hub", api::WorkstationsGroupVersion(), "terminalsessions",
                                   "team", "t1");
  daemon_->Serve(RouteOf(at), Response::Status(403, "Forbidden", "not shared"));
  base::Expected<Doc> refused = TerminalSession(base::Context(), Socket(), 5s, "hub", "team", "t1");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused,
            (Doc{.Stderr = "get: not shared\n", .ExitCode = 1, .Reason = "Forbidden"}));
  // An empty origin selects the daemon's own path. It is the one argument here that may be empty,
  // since an empty namespace or name is refused before sending.
  daemon_->Serve(RouteOf(localapi::TerminalSession("team", "t1")), Response::Json(200, "{}"));
  base::Expected<Doc> local = TerminalSession(base::Context(), Socket(), 5s, "", "team", "t1");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->Stdout, "{}\n");
}

// A caller may take a session as gone only on the right reason word. A 404 with OriginUnreachable
// has the same status but says nothing about whether the session exists, so SessionAbsent stays
// false.
TEST_F(SessionReadsTest, DeviceAgentSessionTellsAnAbsentSession) {
  const auto route = RouteOf(localapi::DeviceAgentSession("team", "s1"));
  struct Case {
    std::string name;
    Response answer;
    bool absent;
  };
  const std::vector<Case> cases = {
      {"not found", Response::Status(404, "NotFound", "gone"), true},
      {"another 404 reason", Response::Status(404, "OriginUnreachable", "hub down"), false},
      {"403", Response::Status(403, "Forbidden", "no"), false},
  };
  for (const Case& c : cases) {
    daemon_->Serve(route, c.answer);
    base::Expected<Doc> got = DeviceAgentSession(base::Context(), Socket(), 5s, "team", "s1");
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->ExitCode, 1) << c.name;
    EXPECT_EQ(got->SessionAbsent, c.absent) << c.name;
    EXPECT_THAT(got->Stderr, StartsWith("get: ")) << c.name;
  }
  // Also a 404, but without a status document: the route is what is missing, so the result is an
  // error and not a Doc with SessionAbsent set.
  daemon_->Serve(route, Response::Text(404, "404 page not found"));
  base::Expected<Doc> no_route = DeviceAgentSession(base::Context(), Socket(), 5s, "team", "s1");
  ASSERT_FALSE(no_route.has_value());
  EXPECT_TRUE(base::Is(no_route.error(), ErrNotSent));
}

// Builds n grant objects as JSON texts with distinct names, g0 up to g(n-1); for i = 7 the text is
// {"kind":"Grant","metadata":{"name":"g7"}}.
std::vector<std::string> Grants(int n) {
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i) {
    items.push_back(R"({"kind":"Grant","metadata":{"name":"g)" + std::to_string(i) + R"("}})");
  }
  return items;
}

// Four pages of 500 hold exactly 2000 grants, so 2000 must pass and 2001 must fail. The larger
// list is refused as a whole rather than cut, because a partial list would silently lack grants
// that the share check needs.
TEST_F(SessionReadsTest, SessionGrantsReadsAtMostFourPages) {
  const auto route = RouteOf(localapi::GrantsIn("team", 500, ""));
  // The header by which the answer confirms full access to the grant list; the last list in this
  // test leaves it out.
  const std::vector<qmtest::HeaderField> full = {{std::string(qmtest::kListScopesHeader),
                                                  "full-access"}};
  daemon_->ServeList(route, ListScript{.items = Grants(2000), .headers = full});
  base::Expected<Doc> all = SessionGrants(base::Context(), Socket(), 5s, "team");
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  ASSERT_EQ(all->ExitCode, 0) << all->Stderr;
  auto parsed = base::ParseJSON(all->Stdout);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->size(), 2000u);
  EXPECT_EQ(all->Stdout.back(), ']');
  auto requests = daemon_->Requests();
  // Exactly four requests: the walk sees from the fourth page that the list is complete and does
  // not ask for a fifth.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].QueryValue("fullAccess"), "true");

  // Clears the first walk's requests so that the count below covers the second walk alone.
  daemon_->ClearRequests();
  daemon_->ServeList(route, ListScript{.items = Grants(2001), .headers = full});
  base::Expected<Doc> many = SessionGrants(base::Context(), Socket(), 5s, "team");
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(*many, (Doc{.Stderr = "get: the namespace has too many grants to check session "
                                  "shares\n",
                        .ExitCode = 1}));
  // One grant is still unread after page four, yet no fifth request goes out: the bound holds on
  // the requests, not just on the result.
  EXPECT_EQ(daemon_->RequestCount(), 4u);

  // No grants is a success with "[]", not empty output. An origin's error becomes a warning on
  // Stderr while ExitCode stays 0, so text on Stderr alone does not mean the read failed.
  daemon_->ServeList(route, ListScript{.metadata = R"({"originErrors":[{"origin":"hub","message":"down"}]})",
                                       .headers = full});
  base::Expected<Doc> none = SessionGrants(base::Context(), Socket(), 5s, "team");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, (Doc{.Stdout = "[]", .Stderr = "warning: origin \"hub\": down\n"}));

  // The grant arrives but nothing confirms full access. The list could then be incomplete, so the
  // read fails instead of returning it.
  daemon_->ServeList(route, ListScript{.items = Grants(1)});
  base::Expected<Doc> unconfirmed = SessionGrants(base::Context(), Socket(), 5s, "team");
  ASSERT_TRUE(unconfirmed.has_value());
  EXPECT_EQ(unconfirmed->ExitCode, 1);
  EXPECT_THAT(unconfirmed->Stderr, StartsWith("get: the daemon's answer did not decode: "));
}

// These reads sort answers into three outcomes: a decoded document, a missing route, or a refusal.
// A 501 counts as missing only with the reason OriginRouteMissing, and a 404 only with a plain
// body. An answer that does not decode is a refusal that keeps its status 200, has no reason word
// and leaves out the decoder's detail.
TEST_F(SessionReadsTest, RouteOrRefusalReads) {
  const auto route = RouteOf(localapi::AgentSessionTexts("team", "s1"));
  struct Case {
    std::string name;
    Response answer;
    RouteRead want;
    bool has_texts;
  };
  const std::vector<Case> cases = {
      {"2xx", Response::Json(200, R"({"uid":"u","texts":[{"path":"p","kind":"prompt","text":"hi"}]})"),
       RouteRead{}, true},
      {"404 plain", Response::Text(404, "404 page not found"), RouteRead{.Missing = true}, false},
      {"501 OriginRouteMissing", Response::Status(501, "OriginRouteMissing", "old"),
       RouteRead{.Missing = true}, false},
      {"501 other", Response::Status(501, "NotImplemented", "nope"),
       RouteRead{.Refused = Refusal{501, "NotImplemented", "nope"}}, false},
      {"404 status document", Response::Status(404, "NotFound", "gone"),
       RouteRead{.Refused = Refusal{404, "NotFound", "gone"}}, false},
      {"2xx undecodable", Response::Json(200, R"({"texts":{}})"),
       RouteRead{.Refused = Refusal{200, "", "the daemon's answer did not decode"}}, false},
  };
  for (const Case& c : cases) {
    daemon_->Serve(route, c.answer);
    base::Expected<SessionTextsRead> got = SessionTexts(base::Context(), Socket(), 5s, "team", "s1");
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->Route, c.want) << c.name;
    EXPECT_EQ(got->Texts.has_value(), c.has_texts) << c.name;
  }
  // A broken connection is none of those outcomes: the call returns an error and there is no Route
  // to look at.
  daemon_->Serve(route, Response::Failing(Failure::kCloseBeforeRequest));
  EXPECT_FALSE(SessionTexts(base::Context(), Socket(), 5s, "team", "s1").has_value());

  // The route is built without names yet answers a request for two, so the names play no part in
  // matching it. The answer covers s1 only, and the missing s2 does not make the read fail.
  daemon_->Serve(RouteOf(localapi::AgentSessionPrompts("team", {})),
                 Response::Json(200, R"({"sessions":[{"name":"s1","uid":"u","head":"fix"}]})"));
  base::Expected<PromptExcerptsRead> prompts =
      PromptExcerpts(base::Context(), Socket(), 5s, "team", {"s1", "s2"});
  ASSERT_TRUE(prompts.has_value());
  ASSERT_TRUE(prompts->Prompts.has_value());
  EXPECT_EQ(prompts->Prompts->Sessions.at(0).Head, "fix");
}

TEST_F(SessionReadsTest, AddSessionNoteCutsAtACharacterAndDropsOneLineEnd) {
  const auto route = RouteOf(localapi::AgentSessionNote("team", "s1"));
  // Any 2xx will do, here 201. Stdout is made from the id alone, and the answer's "text" is not
  // compared with what was sent.
  daemon_->Serve(route, Response::Json(201, R"({"id":42,"text":"x"})"));
  // "é" is two bytes; placed across the limit it is left out whole.
  const std::string across = std::string(maxNoteRead - 1, 'a') + "\xc3\xa9" + "tail";
  struct Case {
    std::string name;
    std::string text;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"long", std::string(20000, 'b'), std::string(maxNoteRead, 'b')},
      {"a character across the limit", across, std::string(maxNoteRead - 1, 'a')},
      {"a character ending at the limit", std::string(maxNoteRead - 2, 'a') + "\xc3\xa9" + "z",
       std::string(maxNoteRead - 2, 'a') + "\xc3\xa9"},
      {"one line end", "note\n", "note"},
      {"two line ends", "note\n\n", "note\n"},
  };
  for (const Case& c : cases) {
    // Without this, requests[0] would still be the first case's request and the later cases would
    // check the wrong body.
    daemon_->ClearRequests();
    base::Expected<Doc> got = AddSessionNote(base::Context(), Socket(), 5s, "team", "s1", c.text, 3, 0);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, (Doc{.Stdout = "42\n"})) << c.name;
    auto requests = daemon_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    auto body = base::ParseJSON(requests[0].body);
    ASSERT_TRUE(body.has_value()) << c.name << ": the body is not JSON";
    EXPECT_EQ(base::GetString(*body, "text"), c.sent) << c.name;
    EXPECT_EQ(base::GetInt64(*body, "run"), 3);
    // A zero seq is left out of the body even though run is set, unlike the outline's query, which
    // sends both halves.
    EXPECT_EQ(base::FindValue(*body, "seq"), nullptr);
  }

  daemon_->Serve(route, Response::Status(409, "Closed", "the session is closed"));
  base::Expected<Doc> refused = AddSessionNote(base::Context(), Socket(), 5s, "team", "s1", "x", 0, 0);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (Doc{.Stderr = "the session is closed\n", .ExitCode = 2, .Reason = "Closed"}));

  daemon_->Serve(route, Response::Json(200, "[]"));
  base::Expected<Doc> bad = AddSessionNote(base::Context(), Socket(), 5s, "team", "s1", "x", 0, 0);
  ASSERT_TRUE(bad.has_value());
  EXPECT_THAT(bad->Stderr, StartsWith("agentsession note: the daemon's answer did not decode: "));

  // With no route the note was not stored, so the result is an error matching ErrNotSent, not the
  // sentence that the side views give for the same plain 404.
  daemon_->ClearRoutes();
  base::Expected<Doc> no_route = AddSessionNote(base::Context(), Socket(), 5s, "team", "s1", "x", 0, 0);
  ASSERT_FALSE(no_route.has_value());
  EXPECT_TRUE(base::Is(no_route.error(), ErrNotSent));
}

// Covers ".", ".." and the empty string across namespace, name and origin. The refusal comes back
// as a failed Doc, so callers that fall back on a transport error do not do so here.
TEST_F(SessionReadsTest, PathStepsAreRefusedBeforeSending) {
  const std::vector<std::function<base::Expected<Doc>()>> reads = {
      [&] { return SessionOutline(base::Context(), Socket(), 5s, "team", ".", 0, 0); },
      [&] { return SessionPresence(base::Context(), Socket(), 5s, "..", {"s"}); },
      [&] { return AgentSession(base::Context(), Socket(), 5s, "", "s1"); },
      [&] { return TerminalSession(base::Context(), Socket(), 5s, "..", "team", "t1"); },
      [&] { return DeviceAgentSession(base::Context(), Socket(), 5s, "team", ".."); },
      [&] { return SessionGrants(base::Context(), Socket(), 5s, "."); },
      [&] { return AddSessionNote(base::Context(), Socket(), 5s, "team", ".", "x", 0, 0); },
  };
  for (const auto& read : reads) {
    base::Expected<Doc> got = read();
    ASSERT_TRUE(got.has_value()) << "a refusal, not a transport error";
    EXPECT_EQ(got->ExitCode, 1);
    EXPECT_THAT(got->Stderr, HasSubstr("cannot be sent in a request path"));
  }
  // This read returns no Doc, so the same refusal has to arrive through Route.Refused.
  base::Expected<SessionTextsRead> texts = SessionTexts(base::Context(), Socket(), 5s, "team", ".");
  ASSERT_TRUE(texts.has_value());
  ASSERT_TRUE(texts->Route.Refused.has_value());
  EXPECT_EQ(texts->Route.Refused->Message, "the name \".\" cannot be sent in a request path");
  // Checked after all the reads, so a single request from any of them would fail the test.
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

}  // namespace
}  // namespace qm::apiread
