// Scripted answers, handlers, routing and the request record, seen by a
// plain client over the fake's real socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_daemon/test_client.h"

namespace qmtest {
namespace {

using std::chrono::milliseconds;
using Outcome = TestClient::Outcome;

// Bounds waits that are expected to succeed; never reached when all is well.
constexpr milliseconds kWait{2000};

// Gives each test a daemon of its own, so routes and recorded requests do not carry over from one
// test to the next. Tests add routes first and then send requests through Exchange or a client
// they dial themselves.
class AnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a null
    // daemon_.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // Sends one request on a fresh connection and reads the whole answer.
  std::unique_ptr<TestClient> Exchange(const std::string& request) {
    auto client = TestClient::Dial(daemon_->SocketPath());
    EXPECT_TRUE(client.has_value()) << client.error().Text();
    // ASSERT macros cannot be used in a function that returns a value, so a failed dial is
    // reported by the EXPECT above and passed on as null. Callers therefore check the pointer
    // before reading the answer.
    if (!client) return nullptr;
    EXPECT_EQ((*client)->Exchange(request, kWait), Outcome::kDone) << (*client)->Raw();
    return std::move(*client);
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(AnswersTest, ScriptedRouteAnswersWithItsHeadersAndBody) {
  daemon_->Serve(Route::Exact("GET", "/device/v1/status"),
                 Response::Json(200, R"({"daemon":{"pid":7}})").WithHeader("X-Extra", "yes"));

  auto client = Exchange(RequestText("GET", "/device/v1/status"));
  ASSERT_NE(client, nullptr);
  const auto& answer = client->Answer();
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer["X-Extra"], "yes");
  EXPECT_EQ(answer["Content-Type"], "application/json");
  // The body {"daemon":{"pid":7}} is 20 bytes long. The length is not set by the script above, so
  // the fake has to work it out.
  EXPECT_EQ(answer["Content-Length"], "20");
  EXPECT_EQ(answer["Connection"], "close");
  EXPECT_EQ(answer.body(), R"({"daemon":{"pid":7}})");
  // One request per connection: the fake closes after answering.
  EXPECT_EQ(client->ReadToEnd(kWait), Outcome::kClosed);
}

TEST_F(AnswersTest, BodyFramings) {
  // Twenty bytes do not divide evenly by 7, so chunks of 7 come out as 7, 7 and 6 and the short
  // last chunk is covered too.
  const std::string body = "0123456789abcdefghij";
  struct Case {
    const char* name;
    Response response;
    bool content_length;
    bool chunked;
    std::size_t chunks;
  };
  const std::vector<Case> cases = {
      {"whole", Response::Text(200, body), true, false, 0},
      {"one chunk", Response::Text(200, body).Chunked(), false, true, 1},
      {"chunks of 7", Response::Text(200, body).Chunked(7), false, true, 3},
      {"close-delimited", Response::Text(200, body).CloseDelimited(), false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds a route for the same path without removing the one before. This works because
    // the latest matching route wins.
    daemon_->Serve(Route::Exact("GET", "/body"), c.response);
    auto client = Exchange(RequestText("GET", "/body"));
    ASSERT_NE(client, nullptr);
    const auto& answer = client->Answer();
    EXPECT_EQ(answer.body(), body);
    EXPECT_EQ(answer.has_content_length(), c.content_length);
    EXPECT_EQ(answer.chunked(), c.chunked);
    if (c.chunked) {
      // Every chunk but the last holds 7 bytes ("7\r\n"), plus the last one.
      std::size_t sevens = 0;
      // Counts the chunk-size lines in the raw bytes, stepping one past each match so that the
      // search moves on. Chunks of 7 give two such lines, as the third chunk holds 6 bytes. The
      // single chunk gives none, because chunk sizes are written in hexadecimal and 20 reads as
      // 14.
      for (std::size_t at = 0; (at = client->Raw().find("\r\n7\r\n", at)) != std::string::npos;
           ++at) {
        ++sevens;
      }
      EXPECT_EQ(sevens, c.chunks == 3 ? 2u : 0u) << client->Raw();
      // A chunk of size zero followed by an empty line ends a chunked body. Without it a client
      // could not tell a complete answer from one that was cut off.
      EXPECT_TRUE(client->Raw().ends_with("\r\n0\r\n\r\n")) << client->Raw();
    }
  }
}

TEST_F(AnswersTest, StreamedBodies) {
  // One byte of head, 100000 units of 3 bytes and 2 bytes of tail make a body of 300003 bytes.
  const RepeatedBody big{.head = "[", .unit = "12,", .count = 100000, .tail = "3]"};
  std::string whole = "[";
  for (int i = 0; i < 100000; ++i) whole += "12,";
  whole += "3]";
  // The announced case below promises this length to the client, so it is compared with the
  // spelled-out text before any request is sent.
  ASSERT_EQ(big.Length(), whole.size());
  struct Case {
    const char* name;
    Response response;
  };
  const std::vector<Case> cases = {
      {"announced", Response::Streamed(200, big.Length(), big.Source())},
      {"chunked", Response::Streamed(200, 0, big.Source()).Chunked()},
      {"close-delimited", Response::Streamed(200, 0, big.Source()).CloseDelimited()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->Serve(Route::Exact("GET", "/big"), c.response);
    // Twice: each answer makes its pieces afresh.
    for (int round = 0; round < 2; ++round) {
      auto client = Exchange(RequestText("GET", "/big"));
      ASSERT_NE(client, nullptr);
      EXPECT_EQ(client->Answer().body(), whole);
    }
  }
}

TEST_F(AnswersTest, StatusDocumentRefusal) {
  daemon_->Serve(Route::Exact("PUT", "/apis/x/obj"),
                 Response::Status(409, "Conflict", "the object has been modified"));

  auto client = Exchange(RequestText("PUT", "/apis/x/obj", R"({"spec":{}})"));
  ASSERT_NE(client, nullptr);
  // The code is expected twice, in the status line here and as a number in the JSON body, so that
  // clients reading either one see the same refusal.
  EXPECT_EQ(client->Answer().result_int(), 409);
  auto doc = nlohmann::json::parse(client->Answer().body());
  EXPECT_EQ(doc["kind"], "Status");
  EXPECT_EQ(doc["apiVersion"], "v1");
  EXPECT_EQ(doc["status"], "Failure");
  EXPECT_EQ(doc["reason"], "Conflict");
  EXPECT_EQ(doc["message"], "the object has been modified");
  EXPECT_EQ(doc["code"], 409);
}

TEST_F(AnswersTest, RoutingWithoutARouteLooksLikeAMissingRoute) {
  daemon_->Serve(Route::Exact("GET", "/apis/a"), Response::Text(200, "a"));
  // Two routes share this path with different methods. A POST to it thus finds the path but not
  // the method and gets 405, while a path that no route matches gets 404.
  daemon_->Serve(Route::Exact("DELETE", "/apis/a"), Response::Text(200, "gone"));
  // The final slash is part of the prefix, so /apis/p/deep/er matches but /apis/p does not.
  daemon_->Serve(Route::Prefix("GET", "/apis/p/"), Response::Text(200, "prefix"));
  // An empty method accepts whatever method the request has, which is why the PATCH case below is
  // answered.
  daemon_->Serve(Route::Regex("", R"(/apis/r/[a-z]+)"), Response::Text(200, "regex"));
  // A pattern that does not compile matches nothing (and says so on stderr).
  daemon_->Serve(Route::Regex("GET", "/bad/(("), Response::Text(200, "never"));

  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/apis/a?limit=1", 200, "a"},  // the query takes no part in matching
      {"POST", "/apis/a", 405, "Method Not Allowed\n"},
      {"GET", "/apis/b", 404, "404 page not found\n"},
      {"GET", "/apis/p/deep/er", 200, "prefix"},
      {"GET", "/apis/p", 404, "404 page not found\n"},
      {"PATCH", "/apis/r/abc", 200, "regex"},
      {"PATCH", "/apis/r/abc/def", 404, "404 page not found\n"},  // whole path only
      {"GET", "/bad/((", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto client = Exchange(RequestText(c.method, c.target));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->Answer().result_int(), c.status);
    EXPECT_EQ(client->Answer().body(), c.body);
    if (c.status == 405) {
      // Allow names the methods of both routes for the path in alphabetical order, although GET
      // was added first.
      EXPECT_EQ(client->Answer()["Allow"], "DELETE, GET");
    }
  }
}

TEST_F(AnswersTest, LaterRouteShadowsEarlierUntilRemoved) {
  daemon_->Serve(Route::Prefix("", "/"), Response::Text(200, "default"));
  // The id stands for this one route, so it can be taken away later without touching the default
  // route under it.
  auto id = daemon_->Serve(Route::Exact("GET", "/x"), Response::Text(503, "override"));

  auto client = Exchange(RequestText("GET", "/x"));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Answer().body(), "override");

  EXPECT_TRUE(daemon_->RemoveRoute(id));
  // The route is already gone, so a second removal with the same id answers false.
  EXPECT_FALSE(daemon_->RemoveRoute(id));
  client = Exchange(RequestText("GET", "/x"));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Answer().body(), "default");
}

TEST_F(AnswersTest, AnswersInTurnThenTheLastRepeats) {
  // Four requests meet three answers: 503, then "second", then "last" twice. The list neither
  // starts over nor runs out, so a client that retries more often than expected still gets the
  // final answer.
  daemon_->ServeInTurn(Route::Exact("GET", "/turns"),
                       {Response::Status(503, "ServiceUnavailable", "starting"),
                        Response::Text(200, "second"), Response::Text(200, "last")});
  std::vector<int> statuses;
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    auto client = Exchange(RequestText("GET", "/turns"));
    ASSERT_NE(client, nullptr);
    statuses.push_back(client->Answer().result_int());
    bodies.push_back(client->Answer().body());
  }
  EXPECT_THAT(statuses, ::testing::ElementsAre(503, 200, 200, 200));
  // The first body is left out because it is a whole status document, while the others are plain
  // words that can be compared directly.
  EXPECT_THAT(std::vector(bodies.begin() + 1, bodies.end()),
              ::testing::ElementsAre("second", "last", "last"));
}

TEST_F(AnswersTest, HandlerAnswersFromTheWholeRequest) {
  daemon_->Handle(Route::Regex("POST", "/echo/[0-9]+"), [](const RecordedRequest& r) {
    // The 201 expected below is reached only if the content type arrived with the request, so this
    // branch also checks that handlers see the headers.
    if (r.HeaderValue("content-type") != "application/json") {
      return Response::Status(415, "UnsupportedMediaType", "want JSON");
    }
    // The request body is put in without quotes, so {"n":1} becomes a nested object and not a
    // string. The uid is the decoded query value.
    return Response::Json(201, R"({"path":")" + r.path + R"(","uid":")" +
                                   r.QueryValue("uid").value_or("") + R"(","got":)" + r.body + "}");
  });
  daemon_->Handle(Route::Exact("GET", "/throws"),
                  [](const RecordedRequest&) -> Response { throw std::runtime_error("boom"); });

  auto client = Exchange(RequestText("POST", "/echo/12?uid=a%2Fb+c", R"({"n":1})"));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Answer().result_int(), 201);
  // The query value a%2Fb+c arrives as "a/b c", with the escape decoded and the plus read as a
  // space, while the path is matched and reported without the query.
  EXPECT_EQ(client->Answer().body(), R"({"path":"/echo/12","uid":"a/b c","got":{"n":1}})");

  client = Exchange(RequestText("GET", "/throws"));
  ASSERT_NE(client, nullptr);
  // An exception from a handler becomes a 500 that carries its text, so the client still gets an
  // answer and the test shows what went wrong.
  EXPECT_EQ(client->Answer().result_int(), 500);
  EXPECT_THAT(client->Answer().body(), ::testing::HasSubstr("boom"));
}

TEST_F(AnswersTest, DelayHoldsTheAnswerBack) {
  daemon_->Serve(Route::Exact("GET", "/slow"),
                 Response::Text(200, "late").Delayed(milliseconds(300)));
  auto client = TestClient::Dial(daemon_->SocketPath()).value();
  ASSERT_TRUE(client->Send(RequestText("GET", "/slow")));
  // 100 ms lies well inside the delay of 300 ms, so not even the head may have arrived. The read
  // that timed out leaves the connection usable, and the same client then gets the whole answer.
  EXPECT_EQ(client->ReadHead(milliseconds(100)), Outcome::kTimedOut);
  ASSERT_EQ(client->ReadAnswer(kWait), Outcome::kDone);
  EXPECT_EQ(client->Answer().body(), "late");
}

TEST_F(AnswersTest, RequestWithoutHostIsRefused) {
  daemon_->Serve(Route::Exact("GET", "/x"), Response::Text(200, "x"));
  // Written out by hand to leave out the Host header, which HTTP/1.1 requires. The route for /x
  // exists, so the 400 comes from the missing header and not from routing.
  auto client = Exchange("GET /x HTTP/1.1\r\nConnection: close\r\n\r\n");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Answer().result_int(), 400);
  EXPECT_THAT(client->Answer().body(), ::testing::HasSubstr("Host"));
}

TEST_F(AnswersTest, RecordsEveryRequestWhole) {
  daemon_->Serve(Route::Prefix("", "/"), Response::Text(200, "ok"));
  constexpr int kClients = 4;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([this, i] {
      // Client 0 sends the capability headers, client 1 posts 100000 bytes, and clients 2 and 3
      // send plain GETs with a query.
      auto headers = i == 0 ? DeviceCapabilityHeaders() : std::vector<HeaderField>{};
      auto body = i == 1 ? std::string(100000, 'b') : std::string();
      auto client = TestClient::Dial(daemon_->SocketPath()).value();
      std::string target = i == 0 ? "/device/v1/status"
                                  : "/n/" + std::to_string(i) + "?limit=500&session=a&session=b";
      EXPECT_EQ(
          client->Exchange(RequestText(i == 1 ? "POST" : "GET", target, body, headers), kWait),
          Outcome::kDone);
    });
  }
  auto requests = daemon_->WaitForRequests(kClients, kWait);
  // The threads are joined before the first ASSERT, because a failed ASSERT returns from the test
  // and destroying a thread that is still joinable ends the whole program.
  for (auto& t : clients) t.join();
  ASSERT_TRUE(requests.has_value()) << requests.error().Text();
  ASSERT_EQ(requests->size(), 4u);

  std::map<std::string, RecordedRequest> by_path;
  // The clients race, so the order of the records is not fixed. The path leaves out the query and
  // differs for each client, which makes it a usable key.
  for (const auto& r : *requests) by_path[r.path] = r;
  const RecordedRequest& status = by_path.at("/device/v1/status");
  EXPECT_EQ(status.method, "GET");
  EXPECT_EQ(status.HeaderValue("host"), "local-api");
  for (const auto& [name, value] : DeviceCapabilityHeaders()) {
    EXPECT_EQ(status.HeaderValue(name), value) << name;
  }
  const RecordedRequest& post = by_path.at("/n/1");
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body.size(), 100000u);
  EXPECT_FALSE(post.unread);
  // The target keeps the query exactly as it was sent, unlike the path used as the key above.
  EXPECT_EQ(post.target, "/n/1?limit=500&session=a&session=b");
  EXPECT_EQ(post.QueryValue("limit"), "500");
  EXPECT_THAT(post.QueryValues("session"), ::testing::ElementsAre("a", "b"));
  // A parameter that was not sent gives nullopt, which keeps it apart from one sent with an empty
  // value.
  EXPECT_EQ(post.QueryValue("continue"), std::nullopt);

  daemon_->ClearRequests();
  EXPECT_EQ(daemon_->RequestCount(), 0u);
  // All clients are done, so nothing new can arrive and the wait has to run out. It would succeed
  // at once if the four cleared requests still counted.
  auto none = daemon_->WaitForRequests(1, milliseconds(50));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::Is(none.error(), base::ErrDeadlineExceeded));
}

}  // namespace
}  // namespace qmtest
