/*
 * Runs a real relay between raw HTTP clients and a fake daemon, and checks both ends: what the
 * page receives and what the daemon recorded. Most tests send through the fixture, which holds the
 * port, the ticket path, the gate and the dial function. The fixture's relay is already open when
 * a test body starts, so a test that changes the dial has to stop that host, open another and
 * update the port and ticket. Tests that expect a refusal also check that the daemon saw no
 * request, or look for the reason in the captured log.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "base/log/log.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "base/task_group.h"
#include "desktop/internal/bridge/apirelay/apirelay.h"
#include "desktop/internal/bridge/apirelay/apirelay_test_util.h"
#include "desktop/internal/bridge/relaysecurity/relaysecurity.h"
#include "internal/ownersock/dial.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/listener_fault.h"
#include "testing/log_capture.h"
#include "testing/raw_http.h"

namespace qm::apirelay {
namespace {

using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using ::testing::HasSubstr;

// The daemon's answer includes a cookie and its own CORS header, and the page's request includes
// headers off the allowed list, so both directions of filtering are checked at once.
TEST_F(APIRelayTest, ForwardsAnAllowedRequestWithOnlyItsOwnHeaders) {
  daemon_->Serve(Route::Exact("GET", wsObj), Response::Json(200, R"({"kind":"Workstation"})")
                                                 .WithHeader("X-Quarrymint-List-Scopes", "a")
                                                 .WithHeader("Set-Cookie", "s=1")
                                                 .WithHeader("Access-Control-Allow-Origin", "*"));
  // The escaped slash in the query must reach the daemon as "%2F", not decoded.
  auto a = send("GET", wsObj + "?watch=1&x=%2F",
                fmt::format("Origin: {}\r\nAccept: application/json\r\nUser-Agent: page\r\n"
                            "Authorisation-Like: no\r\nCookie: c=1\r\n",
                            pageOrigin));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, R"({"kind":"Workstation"})");
  // The body {"kind":"Workstation"} is 22 bytes long, and the relay keeps the length the daemon
  // declared.
  EXPECT_EQ(a->Header("Content-Length"), "22");
  EXPECT_EQ(a->Header("Connection"), "close");
  EXPECT_EQ(a->Header("Access-Control-Allow-Origin"), std::string(pageOrigin));
  // A second value, such as the daemon's "*", would make a browser reject the answer, so the count
  // matters as well as the value.
  EXPECT_EQ(a->Count("Access-Control-Allow-Origin"), 1);
  EXPECT_EQ(a->Header("Vary"), "Origin");
  EXPECT_EQ(a->Header("Access-Control-Expose-Headers"),
            "X-Quarrymint-List-Scopes, Quarrymint-Time");
  EXPECT_EQ(a->Header("X-Quarrymint-List-Scopes"), "a");
  EXPECT_FALSE(a->Header("Set-Cookie"));

  auto got = daemon_->WaitForRequests(1, std::chrono::seconds(10));
  ASSERT_TRUE(got);
  const auto& r = got->front();
  EXPECT_EQ(r.target, wsObj + "?watch=1&x=%2F");
  EXPECT_EQ(r.HeaderValue("Host"), "local-api");
  EXPECT_EQ(r.HeaderValue("Accept"), "application/json");
  EXPECT_FALSE(r.HeaderValue("User-Agent"));
  EXPECT_FALSE(r.HeaderValue("Cookie"));
  EXPECT_FALSE(r.HeaderValue("Origin"));
  // A GET without a body is forwarded without a length.
  EXPECT_FALSE(r.HeaderValue("Content-Length"));
}

// Each row is refused at a particular step of the relay, and the log text shows which one. An
// empty logLine skips that check.
TEST_F(APIRelayTest, RefusalsAnswerExactly) {
  qmtest::LogCapture log;
  struct Case {
    std::string name, method, rest, extra;
    int status;
    bool bare;  // no Status body
    std::string logLine;
  };
  const std::string origin = fmt::format("Origin: {}\r\n", pageOrigin);
  // The first two rows differ at the ticket: alone it is accepted and the empty path is refused,
  // while a query straight after it fails the ticket check itself. The two equal origins are each
  // admissible, so that row shows that the number alone is enough to refuse.
  const Case cases[] = {
      {"ticket alone", "GET", "", "", 403, false, "its target is not a clean path"},
      {"ticket then query", "GET", "?x=1", "", 403, true, "did not present the relay's ticket"},
      {"two origins", "GET", wsList, origin + origin, 403, true, "its Origin names a web page"},
      {"null origin", "GET", wsList, "Origin: null\r\n", 403, true, "its Origin names a web page"},
      {"loopback origin", "GET", wsList, "Origin: http://127.0.0.1:3000\r\n", 403, true,
       "its Origin names a web page"},
      {"options without preflight", "OPTIONS", wsList, "", 403, false, "it is not on the list"},
      {"authorization", "GET", wsList, "Authorization: Bearer x\r\n", 403, false,
       "it carries an Authorization header"},
      {"device route", "GET", "/device/v1/status", "", 403, false,
       "it names a route about this device"},
      {"lower-case method", "get", wsList, "", 403, false, "refused a \"get\" request"},
      {"folded header", "GET", wsList, "Accept: a\r\n b\r\n", 400, true, ""},
      {"framed twice", "POST", wsList, "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", 400,
       true, ""},
  };
  for (const Case& c : cases) {
    auto a = send(c.method, c.rest, c.extra);
    ASSERT_TRUE(a) << c.name << ": " << a.error().Text();
    EXPECT_EQ(a->status, c.status) << c.name;
    EXPECT_EQ(a->Header("Connection"), "close") << c.name;
    // The non-bare rows send no Origin and the origin rows are refused before CORS applies, so no
    // row may be granted one.
    EXPECT_FALSE(a->Header("Access-Control-Allow-Origin")) << c.name;
    if (c.bare) {
      EXPECT_EQ(a->Header("Content-Length"), "0") << c.name;
    } else {
      // Compared as a whole string, which fixes the order of the fields as well as their values.
      EXPECT_EQ(
          a->body,
          R"({"kind":"Status","status":"Failure","reason":"Forbidden","message":"The desktop app does not send this request to the daemon.","code":403})")
          << c.name;
    }
    if (!c.logLine.empty()) {
      // The capture spans the whole table, so a reason logged for one row also satisfies a later
      // row with the same text.
      EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
    }
  }
  // Checked once at the end, so a single row that got through to the daemon fails the test.
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

// With the gate shut and a path off the list, a 204 can only come from the preflight branch, which
// runs before both checks.
TEST_F(APIRelayTest, PreflightSkipsTheGateAndTheList) {
  gate_ = false;
  auto a = send("OPTIONS", "/not/on/the/list",
                fmt::format("Origin: {}\r\nAccess-Control-Request-Method: PUT\r\n"
                            "Access-Control-Request-Private-Network: true\r\n",
                            pageOrigin));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 204);
  EXPECT_EQ(a->Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE");
  EXPECT_EQ(a->Header("Access-Control-Allow-Headers"), "Content-Type, Accept");
  EXPECT_EQ(a->Header("Access-Control-Max-Age"), "600");
  // The request asked about the private network alone, so the local-network line must stay out.
  EXPECT_EQ(a->Header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_FALSE(a->Header("Access-Control-Allow-Local-Network"));
  EXPECT_EQ(a->Header("Access-Control-Allow-Origin"), std::string(pageOrigin));
}

// The target is on the list, so the gate is the step that stops it, and the page gets a 503 rather
// than a 403.
TEST_F(APIRelayTest, ClosedGateSendsNothing) {
  gate_ = false;
  auto a = send("GET", wsList);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_THAT(a->body, HasSubstr(R"("reason":"Unavailable")"));
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(APIRelayTest, AnswersKeepTheirFraming) {
  // The daemon sends chunks of up to 30000 bytes, while the relay copies with its own 32768-byte
  // buffer. Chunk borders may therefore differ, and the test compares the decoded body.
  daemon_->Serve(Route::Exact("GET", wsList),
                 Response::Json(200, std::string(100000, 'x')).Chunked(30000));
  daemon_->Serve(Route::Exact("DELETE", wsObj), Response{.status = 204});
  daemon_->Serve(Route::Exact("GET", wsObj), Response::Text(200, "a\r\nb"));

  auto chunked = send("GET", wsList);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(chunked->Header("Content-Length"));
  EXPECT_EQ(qmtest::Dechunk(chunked->body), std::string(100000, 'x'));

  auto empty = send("DELETE", wsObj);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  // A 204 has no body, so either framing header would be wrong on it.
  EXPECT_FALSE(empty->Header("Transfer-Encoding"));
  EXPECT_FALSE(empty->Header("Content-Length"));
  auto got = daemon_->WaitForRequests(2, std::chrono::seconds(10));
  ASSERT_TRUE(got);
  // The DELETE is the second recorded request. Methods other than GET are given a length even when
  // the body is empty.
  EXPECT_EQ(got->back().HeaderValue("Content-Length"), "0");

  auto known = send("GET", wsObj);
  ASSERT_TRUE(known);
  // The line break inside the body counts as two bytes, giving 4, and must pass through unchanged.
  EXPECT_EQ(known->Header("Content-Length"), "4");
  EXPECT_EQ(known->body, "a\r\nb");

  // An answer that ends with its connection reaches the page chunked and
  // whole; a value folded over two lines arrives on one.
  daemon_->Serve(Route::Exact("GET", wsList), Response::Text(200, std::string(50000, 'c'))
                                                  .CloseDelimited()
                                                  .WithHeader("X-Folded", "one\r\n two"));
  auto delimited = send("GET", wsList);
  ASSERT_TRUE(delimited);
  EXPECT_EQ(delimited->Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(qmtest::Dechunk(delimited->body), std::string(50000, 'c'));
  auto folded = delimited->Header("X-Folded");
  ASSERT_TRUE(folded);
  // A line break left in the value would split the relay's own header block, so it has to be gone
  // by the time the page reads it.
  EXPECT_EQ(folded->find_first_of("\r\n"), std::string::npos) << *folded;
}

// Tests the limit from both sides: 1048576 bytes pass and one byte more is refused, with a
// declared length and with chunks.
TEST_F(APIRelayTest, BodiesUpToOneMebibyte) {
  daemon_->Handle(Route::Prefix("POST", "/apis/"), [](const qmtest::RecordedRequest& r) {
    // The daemon answers with the size it received, which shows that the body arrived whole.
    return Response::Text(201, std::to_string(r.body.size()));
  });
  const std::string target = "/apis/" + api::CoreGroupVersion() + "/namespaces/ns1/grants";
  std::string body = R"({"kind":"Grant","pad":")";
  // The opening text is 23 bytes and the closing quote and brace are 2, so the padding is 1048576
  // - 23 - 2 = 1048551 bytes. The size is taken before the append changes it.
  body += std::string(maxBody - body.size() - 2, 'p') + "\"}";
  ASSERT_EQ(body.size(), maxBody);
  auto fits = send("POST", target, "Content-Type: application/json\r\n", body);
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_EQ(fits->status, 201);
  EXPECT_EQ(fits->body, std::to_string(maxBody));

  // The trailing space makes 1048577 bytes and keeps the JSON valid, so size is the sole reason to
  // refuse.
  auto over = send("POST", target, "", body + " ");
  ASSERT_TRUE(over) << over.error().Text();
  EXPECT_EQ(over->status, 413);
  EXPECT_THAT(over->head, ::testing::StartsWith("HTTP/1.1 413 Request Entity Too Large\r\n"));
  EXPECT_THAT(over->body, HasSubstr("RequestEntityTooLarge"));

  // A chunked body over the limit is cut off as it is read.
  std::string chunked = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", maxBody + 1, body + " ");
  // The extra headers carry the blank line and the chunked body themselves, because a body passed
  // separately would be declared by length. The chunk size reads 100001 in hexadecimal.
  auto overChunked = send("POST", target, "Transfer-Encoding: chunked\r\n\r\n" + chunked);
  ASSERT_TRUE(overChunked) << overChunked.error().Text();
  EXPECT_EQ(overChunked->status, 413);
  // The one request is the body that fitted; neither oversized one may reach the daemon.
  EXPECT_EQ(daemon_->RequestCount(), 1u);
}

// The headers announce a body that is not sent. A relay that read before judging the length would
// wait for it instead of answering 413.
TEST_F(APIRelayTest, DeclaredOversizeIsRefusedUnread) {
  auto a = send("POST", "/apis/g/v1/namespaces/ns1/grants",
                fmt::format("Content-Length: {}\r\n", maxBody + 1));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
}

// Separates the two failures a page must tell apart: a request that went out and got no answer,
// and one that was not sent.
TEST_F(APIRelayTest, DaemonFailures) {
  qmtest::LogCapture log;
  // The daemon takes the request and closes without a word, so the dial succeeds and reading the
  // answer's head fails.
  daemon_->Serve(Route::Exact("GET", wsList),
                 Response::Failing(qmtest::Failure::kCloseAfterRequest));
  auto lost = send("GET", wsList);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->status, 502);
  EXPECT_THAT(lost->body, HasSubstr("its answer was lost, so the next refresh shows"));

  // With the daemon stopped the dial itself fails, which gives 503 and the log line rather than
  // 502. This has to follow the first half, which needs a running daemon.
  daemon_->Stop();
  auto none = send("GET", wsList);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 503);
  EXPECT_TRUE(log.Contains("api relay: the daemon's API socket did not answer: "));
}

TEST_F(APIRelayTest, AForeignPeerIsRefused) {
  qmtest::LogCapture log;
  // The running relay took its configuration when it opened, so a new dial function takes effect
  // only with a new relay.
  host_->Stop();
  dial_ = [](const base::Context& ctx,
             const std::string& socket) -> base::Expected<std::unique_ptr<sockdial::Conn>> {
    ownersock::DialOptions options;
    // The fake daemon runs as the test's own user, so requiring the next user id makes the peer
    // check fail.
    options.Uid = ::getuid() + 1;
    options.Warn = [](std::string line) { base::Log(line); };
    auto conn = ownersock::DialContext(ctx, socket, options);
    if (!conn) return base::Fail(conn.error());
    return sockdial::ConnOver(std::move(*conn));
  };
  host_ = std::make_unique<Host>(base::Context::Background(), [this] { return config(); });
  auto url = host_->Open();
  ASSERT_TRUE(url);
  auto split = qmtest::SplitLoopbackURL(*url);
  // The new relay has its own port and ticket, and send() builds its requests from these two
  // fields.
  port_ = split->first;
  ticketPath_ = split->second;
  daemon_->Serve(Route::Exact("GET", wsList), Response::Json(200, "[]"));
  auto a = send("GET", wsList);
  ASSERT_TRUE(a);
  // The page sees the same 503 as for a daemon that is down, and the request is not written to the
  // foreign peer.
  EXPECT_EQ(a->status, 503);
  EXPECT_TRUE(log.Contains("api relay: the daemon's API socket did not answer: "));
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

// A second Open must return the same port and ticket, since a new ticket would cut off a page
// still using the old URL.
TEST_F(APIRelayTest, OpenReusesAndStopEnds) {
  auto again = host_->Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(qmtest::SplitLoopbackURL(*again)->first, port_);
  EXPECT_THAT(*again, HasSubstr(ticketPath_));
  host_->Stop();
  auto after = host_->Open();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Text(), "the app is shutting down, so its API relay cannot open");
  // Stop closes the listener too, so a connection attempt fails outright rather than getting an
  // error status.
  EXPECT_FALSE(qmtest::RawExchange(port_, "GET / HTTP/1.1\r\n\r\n"));
}

// A quiet watch stream writes nothing to the page, so no failed write would reveal that the page
// has gone. The relay must notice it by reading the page's side.
TEST_F(APIRelayTest, APageThatLeavesEndsTheDaemonSide) {
  auto feed = daemon_->ServeWatch(
      Route::Exact("GET", "/apis/" + api::WorkstationsGroupVersion() + "/watch/workstations"), {});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  base::Defer end(cancel);
  auto page = base::DialTCP(ctx, "127.0.0.1", port_);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->Write(ctx, fmt::format("GET {}/apis/{}/watch/workstations HTTP/1.1\r\n\r\n",
                                           ticketPath_, api::WorkstationsGroupVersion())));
  // Waiting until the daemon's side is open makes the later count of 0 mean that it was closed,
  // not that it had yet to open.
  ASSERT_TRUE(daemon_->WaitForOpenConnections(1, std::chrono::seconds(10)));
  page->Close();
  EXPECT_TRUE(daemon_->WaitForOpenConnections(0, std::chrono::seconds(10)));
}

// Open stops the old relay and waits for it, so this also shows that a stream still held by a page
// does not block the replacement.
TEST_F(APIRelayTest, ARelayWhoseListenerFailedIsReplacedWhileAStreamGoesOn) {
  auto feed = daemon_->ServeWatch(
      Route::Exact("GET", "/apis/" + api::WorkstationsGroupVersion() + "/watch/workstations"), {});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  base::Defer end(cancel);
  auto page = base::DialTCP(ctx, "127.0.0.1", port_);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->Write(ctx, fmt::format("GET {}/apis/{}/watch/workstations HTTP/1.1\r\n\r\n",
                                           ticketPath_, api::WorkstationsGroupVersion())));
  ASSERT_TRUE(daemon_->WaitForOpenConnections(1, std::chrono::seconds(10)));
  qmtest::LogCapture log;
  ASSERT_TRUE(qmtest::BreakListener(port_));
  // Open returns the old URL for as long as the relay accepts, so the test waits for the failure
  // to be noticed first.
  ASSERT_TRUE(
      log.WaitFor("api relay: stopped accepting the page's requests: ", std::chrono::seconds(10)));

  auto next = host_->Open();
  ASSERT_TRUE(next) << next.error().Text();
  auto split = qmtest::SplitLoopbackURL(*next);
  ASSERT_TRUE(split);
  // The ticket is compared rather than the port, because the system could hand out the same port
  // again.
  EXPECT_NE(split->second, ticketPath_);
  daemon_->Serve(Route::Exact("GET", wsObj), Response::Json(200, "{}"));
  auto a = qmtest::RawExchange(split->first,
                               fmt::format("GET {}{} HTTP/1.1\r\n\r\n", split->second, wsObj));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 200);
}

TEST_F(APIRelayTest, AnUnreadableHeadIsAnsweredWhileThePageStillSends) {
  // More than the head may hold, and more than the sockets buffer: a relay
  // that closed with bytes unread would reset the page's connection.
  const std::string request = "GET " + ticketPath_ + std::string(requestBytes, 'a');
  auto page = qmtest::UnconnectedTCP();
  ASSERT_TRUE(page);
  ASSERT_TRUE(qmtest::ConnectLoopback(*page, port_));
  // The target runs on for 2 MiB against a 64 KiB limit for the head. The relay has read part of
  // it before refusing, so the rest fits in the 2097152 bytes that drain will take.
  auto a = qmtest::ExchangeOn(std::move(*page), request);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 400);
  EXPECT_EQ(a->Header("Content-Length"), "0");
}

// Judging the ticket on the request line means a peer without it is refused without the relay
// waiting for the rest of its headers.
TEST_F(APIRelayTest, TheTicketIsCheckedBeforeTheRestOfTheHead) {
  qmtest::LogCapture log;
  // The head never ends: only the request line can be judged.
  auto a =
      qmtest::RawExchange(port_, "GET /0123456789abcdef0123456789abcdef/x HTTP/1.1\r\nA: b\r\n",
                          std::chrono::seconds(5));
  // The 5-second limit is shorter than the relay's 10-second head timeout, so an answer that came
  // only at that timeout would fail here.
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 403);
  EXPECT_TRUE(log.Contains("api relay: refused a request that did not present the relay's ticket"));
}

// The 50 refusals are each answered with 403, but the log must not grow with them: a repeated
// reason is written once.
TEST_F(APIRelayTest, RefusalsInALoopWriteOneLine) {
  qmtest::LogCapture log;
  for (int i = 0; i < 50; ++i) {
    auto a = qmtest::RawExchange(port_, "GET /nope/x HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->status, 403);
  }
  int lines = 0;
  // Each matching line adds 1 to the count, so a total of 1 shows that the first refusal was
  // logged and the repeats were not.
  for (const auto& line : log.Lines()) lines += line.find("did not present") != line.npos;
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace qm::apirelay
