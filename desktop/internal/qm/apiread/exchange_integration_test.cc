// The exchange against the fake daemon on a real unix socket: what goes on
// the wire, what comes back, and how every way of failing is sorted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/net/errors.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_dir.h"
#include "testing/timed.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using ::testing::HasSubstr;

localapi::Request Req(std::string method, std::string target) {
  return localapi::Request{.Method = std::move(method), .Target = std::move(target)};
}

// How an exchange ended, in the terms a caller decides on.
enum class Sorted { kAnswer, kNotSent, kAnswerLost, kOther };

// An error that matches both sentinels, or neither, becomes kOther. No test expects that value, so
// a breach of the exactly-one rule shows up as a failure.
Sorted Sort(const base::Expected<answer>& got) {
  if (got) return Sorted::kAnswer;
  const bool not_sent = base::Is(got.error(), ErrNotSent);
  const bool lost = base::Is(got.error(), ErrAnswerLost);
  if (not_sent && !lost) return Sorted::kNotSent;
  if (lost && !not_sent) return Sorted::kAnswerLost;
  return Sorted::kOther;
}

using qmtest::Timed;

// GoogleTest builds a new fixture for each test, so each has its own daemon, and neither routes
// nor recorded requests carry over from one test to the next.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    // A fatal failure in SetUp keeps the test body from running, so no test reaches through a null
    // daemon_.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  const std::string& Socket() const { return daemon_->SocketPath(); }

  // Uses EXPECT because ASSERT needs a function that returns void. With nothing recorded it hands
  // back an empty record, and the caller's own checks then fail instead of front() being called on
  // an empty vector.
  qmtest::RecordedRequest OnlyRequest() const {
    auto requests = daemon_->Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? qmtest::RecordedRequest{} : requests.front();
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(ExchangeTest, RequestHeadAndBody) {
  daemon_->Serve(Route::Exact("POST", "/apis/w/v1/things"), Response::Json(201, "{}"));
  daemon_->Serve(Route::Exact("GET", "/apis/w/v1/things"), Response::Json(200, "{}"));

  const std::string body = R"({"metadata":{"name":"a"}})";
  // This says only that an answer came, whatever its status; what went over the wire is checked on
  // the recorded request below.
  ASSERT_TRUE(exchange(base::Context(), Socket(), Req("POST", "/apis/w/v1/things"), body));
  qmtest::RecordedRequest post = OnlyRequest();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/apis/w/v1/things");
  EXPECT_EQ(post.HeaderValue("Host"), "local-api");
  EXPECT_EQ(post.HeaderValue("Connection"), "close");
  EXPECT_EQ(post.HeaderValue("Accept"), "application/json");
  EXPECT_EQ(post.HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(post.HeaderValue("Content-Length"), std::to_string(body.size()));
  EXPECT_THAT(post.HeaderValue("User-Agent").value_or(""), ::testing::Not(::testing::IsEmpty()));
  EXPECT_EQ(post.body, body);

  // OnlyRequest expects exactly one record, so the POST has to be dropped before the GET is sent.
  daemon_->ClearRequests();
  ASSERT_TRUE(get(base::Context(), Socket(), Req("GET", "/apis/w/v1/things?limit=500")));
  qmtest::RecordedRequest read = OnlyRequest();
  EXPECT_EQ(read.target, "/apis/w/v1/things?limit=500");
  // nullopt means that the field is absent, not that it is empty: without a body no Content-Type
  // goes out.
  EXPECT_EQ(read.HeaderValue("Content-Type"), std::nullopt);
  EXPECT_EQ(read.HeaderValue("Accept"), "application/json");
  EXPECT_EQ(read.body, "");
}

// The target is compared as a whole string, so the near misses, a query, a trailing slash and a
// longer last word, go without the fields. All four targets lie under the served prefix.
TEST_F(ExchangeTest, CapabilityFieldsOnlyOnTheExactStatusTarget) {
  daemon_->Serve(Route::Prefix("GET", "/device/"), Response::Json(200, "{}"));
  struct Case {
    std::string target;
    bool capabilities;
  };
  for (const Case& c : std::vector<Case>{{"/device/v1/status", true},
                                         {"/device/v1/status?verbose=1", false},
                                         {"/device/v1/status/", false},
                                         {"/device/v1/statuses", false}}) {
    SCOPED_TRACE(c.target);
    daemon_->ClearRequests();
    ASSERT_TRUE(get(base::Context(), Socket(), Req("GET", c.target)));
    qmtest::RecordedRequest r = OnlyRequest();
    for (const auto& [name, value] : qmtest::DeviceCapabilityHeaders()) {
      // Comparing with nullopt demands that the field is missing altogether; a different value
      // would fail too.
      EXPECT_EQ(r.HeaderValue(name), c.capabilities ? std::optional(value) : std::nullopt) << name;
    }
  }
}

TEST_F(ExchangeTest, ReadsTheWholeAnswerInEveryFraming) {
  // The body comes to 48890 bytes: 5000 times 6 for "line " and the line end, plus 18890 digits.
  // 777 does not divide that, so chunks of this size end in a shorter one of 716 bytes.
  std::string body;
  for (int i = 0; i < 5000; ++i) body += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    Response response;
  };
  // The same body comes back in three framings, where its end is marked by a length, by the last
  // chunk or by the close. The 500 row shows that a refusal's body is read whole as well.
  const std::vector<Case> cases = {
      {"content length", Response::Text(200, body)},
      {"chunked", Response::Text(200, body).Chunked(777)},
      {"close delimited", Response::Text(200, body).CloseDelimited()},
      {"refusal", Response::Text(500, body)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    // The cases are const, so the header goes onto a copy of the response. It is looked up further
    // down in lower case, because field names ignore case.
    daemon_->Serve(Route::Exact("GET", "/x"),
                   Response(c.response).WithHeader("X-Quarrymint-List-Scopes", "owner-self"));
    base::Expected<answer> got = get(base::Context(), Socket(), Req("GET", "/x"));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->status, c.response.status);
    EXPECT_EQ(got->body, body);
    EXPECT_EQ(got->header.Get("x-quarrymint-list-scopes"), "owner-self");
  }
}

// A 204 has no body by the HTTP standard, so the exchange must finish after the head with an empty
// string instead of waiting for bytes.
TEST_F(ExchangeTest, AnswersWithoutABody) {
  daemon_->Serve(Route::Exact("DELETE", "/x"), Response::Text(204, ""));
  base::Expected<answer> deleted = exchange(base::Context(), Socket(), Req("DELETE", "/x"), "");
  ASSERT_TRUE(deleted.has_value()) << deleted.error().Text();
  EXPECT_EQ(deleted->status, 204);
  EXPECT_EQ(deleted->body, "");
}

TEST_F(ExchangeTest, EveryFailureIsSortedByWhetherTheDaemonMayHaveSeenIt) {
  // Stays empty, so a path inside it names a socket that does not exist and the dial itself fails.
  qmtest::TempDir empty;
  struct Case {
    const char* name;
    // Sets the fake up and returns the socket to use.
    std::function<std::string()> arrange;
    localapi::Request req;
    Sorted want;
  };
  const std::vector<Case> cases = {
      {"no socket file", [&] { return empty.Join("api.sock"); }, Req("POST", "/w"),
       Sorted::kNotSent},
      {"a method that is no HTTP token", [&] { return Socket(); }, Req("GE T", "/w"),
       Sorted::kNotSent},
      {"a target with a space", [&] { return Socket(); }, Req("POST", "/w x"), Sorted::kNotSent},
      {"a target that is no path", [&] { return Socket(); }, Req("POST", "w"), Sorted::kNotSent},
      {"closed before reading the request",
       [&] {
         // The connect succeeds and the client goes on to its write. It cannot tell a daemon that
         // closed unread from one that acted first, so this too must be sorted as lost.
         daemon_->Serve(Route::Exact("POST", "/w"),
                        Response::Failing(Failure::kCloseBeforeRequest));
         return Socket();
       },
       Req("POST", "/w"), Sorted::kAnswerLost},
      {"closed after reading the request",
       [&] {
         daemon_->Serve(Route::Exact("POST", "/w"), Response::Failing(Failure::kCloseAfterRequest));
         return Socket();
       },
       Req("POST", "/w"), Sorted::kAnswerLost},
      {"closed in the middle of the body",
       [&] {
         // The connection ends before the announced length is reached. The part that did arrive
         // must not be passed off as a whole answer.
         daemon_->Serve(Route::Exact("POST", "/w"),
                        Response::Json(200, std::string(10000, '7')).Fail(Failure::kCloseMidBody));
         return Socket();
       },
       Req("POST", "/w"), Sorted::kAnswerLost},
      {"closed in the middle of a chunked body",
       [&] {
         // Chunks announce no total, so the missing last chunk is the only sign that the body was
         // cut off.
         daemon_->Serve(Route::Exact("POST", "/w"), Response::Json(200, std::string(10000, '7'))
                                                        .Chunked(100)
                                                        .Fail(Failure::kCloseMidBody));
         return Socket();
       },
       Req("POST", "/w"), Sorted::kAnswerLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    daemon_->ClearRequests();
    // Runs after the clearing, which would otherwise wipe the route that arrange has just set up.
    const std::string socket = c.arrange();
    base::Expected<answer> got;
    const auto took =
        Timed([&] { got = exchange(base::Context(), socket, c.req, R"({"spec":{}})"); });
    EXPECT_EQ(Sort(got), c.want) << (got ? "answered " + std::to_string(got->status)
                                         : got.error().Text());
    // The context has no deadline, so these cases must end through the failure itself. The limit
    // equals dialBound, so a case that sat out the whole connect would fail as well.
    EXPECT_LT(took, 2s);
    if (c.want == Sorted::kNotSent) {
      // For the malformed methods and targets the socket is live and the dial succeeds, so a count
      // of zero shows that the request was turned down before the write.
      EXPECT_EQ(daemon_->RequestCount(), 0u);
      EXPECT_THAT(got.error().Text(), ::testing::StartsWith(ErrNotSent.Text() + ": "));
      EXPECT_EQ(ExchangeFailure(got.error()), "nothing was sent");
    } else if (c.want == Sorted::kAnswerLost) {
      EXPECT_EQ(daemon_->RequestCount(), 1u);
      EXPECT_THAT(got.error().Text(), ::testing::StartsWith(ErrAnswerLost.Text() + ": "));
      EXPECT_EQ(ExchangeFailure(got.error()), "the answer was lost");
    }
  }
}

TEST_F(ExchangeTest, AStoppedDaemonRefusesAndNothingIsSent) {
  daemon_->Stop();
  base::Expected<Answer> got = Send(base::Context(), Socket(), Req("POST", "/w"), "{}");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrNotSent));
  // Refused, not "no such file": the path still exists but nobody listens on it. The errno stays
  // readable through the join with ErrNotSent.
  EXPECT_EQ(got.error().Errno(), ECONNREFUSED);
}

TEST_F(ExchangeTest, AStallEndsAtTheContextsDeadline) {
  daemon_->Serve(Route::Exact("POST", "/w"), Response::Failing(Failure::kStall));
  auto [ctx, cancel] = base::WithTimeout(base::Context(), 150ms);
  base::Defer end(cancel);
  // The deadline is watched twice, by ctx and by the connection it was copied to, and either may
  // strike first. That is why two errors are accepted below.
  base::Expected<answer> got = exchange(ctx, Socket(), Req("POST", "/w"), "{}");
  // Measured against the deadline itself: time spent before the exchange
  // began counts towards it.
  EXPECT_GE(std::chrono::steady_clock::now(), *ctx.Deadline());
  ASSERT_FALSE(got.has_value());
  // It ended because the deadline passed, not on some bound of its own.
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded) ||
              base::Is(got.error(), base::ErrTimeout))
      << got.error().Text();
  // The fake records a request before it stalls, so once the client has
  // left, the count says whether the request reached it.
  ASSERT_TRUE(daemon_->WaitForOpenConnections(0, 2000ms).has_value());
  // A busy machine may reach the deadline before the request is written.
  // A request the daemon has is never said to be unsent; one it lacks may
  // still be said lost when the deadline struck the write itself.
  const Sorted sorted = Sort(got);
  if (daemon_->RequestCount() == 1) {
    EXPECT_EQ(sorted, Sorted::kAnswerLost) << got.error().Text();
  } else {
    EXPECT_EQ(daemon_->RequestCount(), 0u);
    EXPECT_TRUE(sorted == Sorted::kNotSent || sorted == Sorted::kAnswerLost) << got.error().Text();
  }
}

TEST_F(ExchangeTest, CancellingFromAnotherThreadBreaksTheReadAtOnce) {
  daemon_->Serve(Route::Exact("POST", "/w"), Response::Failing(Failure::kStall));
  auto [ctx, cancel] = base::WithCancel(base::Context());
  base::Defer end(cancel);
  std::jthread canceller([&, cancel = cancel] {
    // Cancelling only once the fake has the request makes the outcome certain. An earlier cancel
    // could be caught before the write and be sorted as not sent.
    ASSERT_TRUE(daemon_->WaitForRequests(1, 2000ms).has_value());
    cancel();
  });
  base::Expected<answer> got;
  const auto took = Timed([&] { got = exchange(ctx, Socket(), Req("POST", "/w"), "{}"); });
  canceller.join();
  EXPECT_EQ(Sort(got), Sorted::kAnswerLost);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled)) << got.error().Text();
  // This context has no deadline, so without the hook that exchange registers on it nothing would
  // wake the blocked read.
  EXPECT_LT(took, 1s);
  // The connection is gone: the fake notices the client left.
  EXPECT_TRUE(daemon_->WaitForOpenConnections(0, 2000ms).has_value());
}

TEST_F(ExchangeTest, AnEndedContextSendsNothing) {
  // The route is served, so a request that slipped out would be answered and counted. Whether the
  // dial fails or the check before the write catches the ended context, the result must be
  // kNotSent.
  daemon_->Serve(Route::Exact("POST", "/w"), Response::Json(200, "{}"));
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  base::Expected<answer> got = exchange(ctx, Socket(), Req("POST", "/w"), "{}");
  EXPECT_EQ(Sort(got), Sorted::kNotSent);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled));
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(ExchangeTest, TheConnectIsBoundedAndItsContextReleased) {
  std::optional<base::Context> dial_ctx;
  std::optional<std::chrono::nanoseconds> left;
  std::string dialed;
  const Dialer dial =
      [&](const base::Context& ctx,
          const std::string& socket) -> base::Expected<std::unique_ptr<sockdial::Conn>> {
    // A copy of the context is kept so that the test can ask after the call whether it has ended.
    dial_ctx = ctx;
    left = ctx.Remaining();
    dialed = socket;
    // Failing here stops the exchange at its first step, so no real socket is needed and the text
    // shows the dialer's error behind the sentinel's sentence.
    return base::Fail("dial unix " + socket, base::Error("connection refused"));
  };
  base::Expected<Answer> got = Send(base::Context(), "/run/x/api.sock", Req("GET", "/x"), "", dial);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "the request never reached the daemon: dial unix /run/x/api.sock: connection refused");
  EXPECT_EQ(dialed, "/run/x/api.sock");
  ASSERT_TRUE(left.has_value());
  EXPECT_LE(*left, dialBound);
  // The caller's context is unbounded, so the time left must come from dialBound. A reading
  // between 1.5 and 2 seconds passes, which leaves a slow machine half a second.
  EXPECT_GT(*left, dialBound - 500ms);
  // Released as soon as the connect returned.
  EXPECT_TRUE(dial_ctx->Done());
}

// The bound itself is tried byte for byte on the answer reader (see
// wire_integration_test.cc); here, that the exchange applies maxBody and
// words its refusal. An announced length over it fails before the body is
// read at all.
TEST_F(ExchangeTest, AnAnswerOverTheSizeBoundIsLost) {
  // Announces 67108865 bytes, one more than maxBody, but sends a single byte and closes. A reader
  // that went on to the body would fail on its early end, with a different text.
  daemon_->Serve(Route::Exact("GET", "/over"),
                 Response::Text(200, "x")
                     .WithHeader("Content-Length", std::to_string(maxBody + 1))
                     .CloseDelimited());
  base::Expected<answer> over = get(base::Context(), Socket(), Req("GET", "/over"));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(base::Is(over.error(), ErrAnswerLost));
  EXPECT_EQ(over.error().Text(),
            ErrAnswerLost.Text() + ": the answer to GET /over is over 67108864 bytes");
}

TEST_F(ExchangeTest, SendTurnsAMissingRouteIntoNotSent) {
  daemon_->Serve(Route::Exact("GET", "/only-get"), Response::Json(200, "{}"));
  // A 404 that carries a status document comes from a route that exists and speaks of a missing
  // object, so Send must hand it back as an Answer.
  daemon_->Serve(Route::Exact("GET", "/gone"), Response::Status(404, "NotFound", "gone for good"));
  // This answer has no status document either, but only 404 and 405 can mean a missing route, so a
  // 503 stays an Answer.
  daemon_->Serve(Route::Exact("GET", "/busy"), Response::Text(503, ""));

  // The fake answers a route it lacks as the daemon does: 404 in plain text.
  base::Expected<Answer> missing = Send(base::Context(), Socket(), Req("POST", "/nowhere"), "{}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), ErrNotSent));
  EXPECT_EQ(missing.error().Text(), ErrNotSent.Text() +
                                        ": POST /nowhere answered 404 from no route (404 page "
                                        "not found)");

  // The path is served, but for GET alone, which gives the 405 variant of a missing route.
  base::Expected<Answer> wrong_method =
      Send(base::Context(), Socket(), Req("PUT", "/only-get"), "{}");
  ASSERT_FALSE(wrong_method.has_value());
  EXPECT_TRUE(base::Is(wrong_method.error(), ErrNotSent));
  EXPECT_THAT(wrong_method.error().Text(), HasSubstr("PUT /only-get answered 405 from no route"));

  base::Expected<Answer> not_found = Send(base::Context(), Socket(), Req("GET", "/gone"), "");
  ASSERT_TRUE(not_found.has_value());
  EXPECT_EQ(not_found->Status, 404);
  EXPECT_EQ(not_found->Message(), "gone for good");
  EXPECT_EQ(not_found->Reason(), "NotFound");
  // Send leaves both flags at their defaults; it reports an unsent request as an error and not
  // through the Answer.
  EXPECT_FALSE(not_found->NotSent);
  EXPECT_FALSE(not_found->DispatchFailed);

  base::Expected<Answer> busy = Send(base::Context(), Socket(), Req("GET", "/busy"), "");
  ASSERT_TRUE(busy.has_value());
  EXPECT_FALSE(busy->OK());
  EXPECT_EQ(busy->Message(), "503 Service Unavailable");
}

TEST_F(ExchangeTest, SocketExchangeSendsToItsSocket) {
  // Echoing the body back shows in one comparison that it went out and came back unchanged.
  daemon_->Handle(Route::Exact("POST", "/echo"),
                  [](const qmtest::RecordedRequest& r) { return Response::Json(200, r.body); });
  const Exchange send = socketExchange(Socket());
  base::Expected<Answer> got = send(base::Context(), Req("POST", "/echo"), R"({"a":1})");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Body, R"({"a":1})");
}

TEST_F(ExchangeTest, ExchangesRunSideBySide) {
  daemon_->Handle(Route::Exact("POST", "/echo"),
                  [](const qmtest::RecordedRequest& r) { return Response::Json(200, r.body); });
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::atomic<int> good = 0;
  {
    // The threads live in a block of their own: leaving it joins them all, so the count is final
    // when it is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          // The numbers never repeat, since i stays below 1000: thread 3 at step 7 sends
          // {"n":3007}. An answer that reached the wrong exchange could therefore not match its
          // body.
          const std::string body = "{\"n\":" + std::to_string(t * 1000 + i) + "}";
          base::Expected<answer> got =
              exchange(base::Context(), Socket(), Req("POST", "/echo"), body);
          if (got && got->body == body) ++good;
        }
      });
    }
  }
  // 8 threads with 25 requests each make 200; one failed or mixed-up exchange leaves the count
  // short.
  EXPECT_EQ(good.load(), kThreads * kEach);
  // Every exchange closes its own connection, so once the client's side is done the fake should
  // soon see none open.
  EXPECT_TRUE(daemon_->WaitForOpenConnections(0, 2000ms).has_value());
}

}  // namespace
}  // namespace qm::apiread
