/*
 * Drives a relay over loopback TCP against a fake daemon, often with raw requests so that framing
 * and single headers can be checked. Opening the relay through the host gives the port and the
 * ticket path; a test then sends as the page would and compares what the page got back with what
 * the daemon recorded. Daemon routes are written under the mount while page paths are not, so
 * forwarding tests also check the move between the two. Other tests exercise the host itself:
 * reuse, replacement and disabling.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/log/log.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "base/task_group.h"
#include "desktop/internal/bridge/relaysecurity/relaysecurity.h"
#include "desktop/internal/files/errors.h"
#include "desktop/internal/files/relay.h"
#include "desktop/internal/files/relay_host.h"
#include "desktop/internal/files/relay_test_util.h"
#include "internal/ownersock/dial.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_files/fake_files.h"
#include "testing/listener_fault.h"
#include "testing/log_capture.h"
#include "testing/raw_http.h"

namespace qm::files {
namespace {

using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using ::testing::HasSubstr;

TEST_F(FileRelayTest, ReopeningReusesAndOnlyTheLatestIdCloses) {
  auto first = host_->OpenContext(base::Context::Background(), "ns1", "w1");
  auto second = host_->OpenContext(base::Context::Background(), "ns1", "w1");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(second->id, 2u);
  EXPECT_EQ(first->url, second->url);
  const auto port = qmtest::SplitLoopbackURL(first->url)->first;
  // Id 1 is stale because the second open moved the latest id to 2, so this does nothing. The
  // request that follows has no ticket, yet any answer at all proves that the listener is still
  // there.
  host_->Close(1);
  EXPECT_TRUE(qmtest::RawExchange(port, "GET / HTTP/1.1\r\n\r\n"));
  host_->Close(2);
  EXPECT_FALSE(qmtest::RawExchange(port, "GET / HTTP/1.1\r\n\r\n"));
}

TEST_F(FileRelayTest, AnotherWorkstationReplacesTheRelay) {
  auto a = host_->OpenContext(base::Context::Background(), "ns1", "a");
  ASSERT_TRUE(a);
  // The new relay starts listening before the old one is stopped, so the two cannot share a port.
  // The open returns only after the old relay has fully ended, which is why its port can be tried
  // straight away with no polling.
  auto b = host_->OpenContext(base::Context::Background(), "ns1", "b");
  ASSERT_TRUE(b);
  EXPECT_NE(a->url, b->url);
  EXPECT_FALSE(
      qmtest::RawExchange(qmtest::SplitLoopbackURL(a->url)->first, "GET / HTTP/1.1\r\n\r\n"));
}

TEST_F(FileRelayTest, NamesAndAdmission) {
  // Each bad name is tried as the workstation and as the namespace, since both have to be plain
  // single names. "a~b" has no slash or dot and still fails: ValidName allows only letters,
  // digits, "-", "." and "_".
  for (std::string bad : {".", "..", "", "a/b", "a~b"}) {
    auto opened = host_->OpenContext(base::Context::Background(), "ns1", bad);
    ASSERT_FALSE(opened) << bad;
    EXPECT_EQ(opened.error().Text(), "this workstation's name cannot be opened");
    EXPECT_FALSE(host_->OpenContext(base::Context::Background(), bad, "w1")) << bad;
  }
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto refused = host_->OpenContext(ended, "ns1", "w1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "the app is shutting down");
}

TEST_F(FileRelayTest, DisablingClosesAtOnceAndRefusesUntilEnabled) {
  open();
  // A request in flight on the daemon side is cut off too.
  daemon_->Serve(Route::Prefix("GET", mount + "/fs/"), Response::Failing(qmtest::Failure::kStall));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  base::Defer end(cancel);
  auto page = base::DialTCP(ctx, "127.0.0.1", port_);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->Write(ctx, fmt::format("GET {}/fs/a HTTP/1.1\r\n\r\n", ticketPath_)));
  ASSERT_TRUE(daemon_->WaitForRequests(1, std::chrono::seconds(10)));

  // The daemon is stalled and would never finish, so the wait returns only because disabling has
  // cut both sides of the exchange. The failed read and the daemon's count of 0 open connections
  // confirm each side.
  auto wait = host_->SetEnabled(false);
  wait();
  std::array<std::byte, 64> buf;
  auto n = page->ReadSome(ctx, buf);
  EXPECT_FALSE(n);
  EXPECT_TRUE(daemon_->WaitForOpenConnections(0, std::chrono::seconds(10)));
  EXPECT_FALSE(qmtest::RawExchange(port_, "GET / HTTP/1.1\r\n\r\n"));
  auto refused = host_->OpenContext(base::Context::Background(), "ns1", "w1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "the app is shutting down");

  // Enabling closes nothing, so the function it returns is empty and comes back at once.
  host_->SetEnabled(true)();
  open();
}

TEST_F(FileRelayTest, RefusalsBeforeForwarding) {
  qmtest::LogCapture log;
  open();
  struct Case {
    std::string name, target, extra;
    int status;
    std::string logLine;
  };
  const std::string origin = fmt::format("Origin: {}\r\n", pageOrigin);
  // The allowed Origin sent twice is refused although one copy alone would pass. The folded header
  // gets 400 rather than 403 because the head itself is malformed, and it has no log line to look
  // for.
  const Case cases[] = {
      {"no ticket", "/", "", 403, "did not present the view's ticket"},
      {"ticket then query", ticketPath_ + "?x", "", 403, "did not present the view's ticket"},
      {"two origins", ticketPath_ + "/fs/a", origin + origin, 403, "its Origin names a web page"},
      {"foreign origin", ticketPath_ + "/fs/a", "Origin: http://example.test\r\n", 403,
       "its Origin names a web page"},
      {"dot dot", ticketPath_ + "/fs/../../etc/passwd", "", 403, "outside this workstation's"},
      {"encoded slash", ticketPath_ + "/fs/a%2F..%2Fb", "", 403, "outside this workstation's"},
      {"far destination", ticketPath_ + "/fs/a", "Destination: http://example.test/fs/b\r\n", 403,
       "outside this workstation's"},
      {"folded head", ticketPath_ + "/fs/a", "Depth: 1\r\n 2\r\n", 400, ""},
  };
  for (const Case& c : cases) {
    auto a = qmtest::RawExchange(
        port_, fmt::format("MOVE {} HTTP/1.1\r\nHost: h\r\n{}\r\n", c.target, c.extra));
    ASSERT_TRUE(a) << c.name << ": " << a.error().Text();
    EXPECT_EQ(a->status, c.status) << c.name;
    EXPECT_EQ(a->Header("Content-Length"), "0") << c.name;
    EXPECT_EQ(a->Header("Connection"), "close") << c.name;
    if (!c.logLine.empty()) {
      EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
    }
  }
  // The ticket and the path are good here, so the 403 comes from shown_ alone. The daemon's count
  // of 0 covers this request and the whole table above.
  shown_ = false;
  auto hidden = send("GET", "/fs/a");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->status, 403);
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(FileRelayTest, ForwardsUnderTheMountWithItsHeaderRules) {
  open();
  daemon_->Serve(Route::Exact("MOVE", mount + "/fs/a"), Response{.status = 201});
  // The page's paths leave out the mount, so Destination and the tagged resource in If both gain
  // it. The entity tag in parentheses stays as it is, and User-Agent and Cookie are dropped
  // because forwarding goes by a list of known names.
  auto moved = send("MOVE", "/fs/a",
                    "Destination: /fs/b/c\r\nIf: </fs/a> ([\"e1\"])\r\nOverwrite: F\r\n"
                    "User-Agent: page\r\nCookie: x\r\n");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->status, 201);
  EXPECT_FALSE(moved->Header("Access-Control-Allow-Origin"));
  auto got = daemon_->WaitForRequests(1, std::chrono::seconds(10));
  ASSERT_TRUE(got);
  const auto& r = got->front();
  EXPECT_EQ(r.target, mount + "/fs/a");
  EXPECT_EQ(r.HeaderValue("Host"), "quarrymint-local-ops");
  EXPECT_EQ(r.HeaderValue("Destination"), mount + "/fs/b/c");
  EXPECT_EQ(r.HeaderValue("If"), "<" + mount + "/fs/a> ([\"e1\"])");
  EXPECT_EQ(r.HeaderValue("Overwrite"), "F");
  EXPECT_FALSE(r.HeaderValue("User-Agent"));
  EXPECT_FALSE(r.HeaderValue("Cookie"));
}

TEST_F(FileRelayTest, AnswerHeadersAndFraming) {
  open();
  daemon_->Serve(Route::Exact("POST", mount + "/uploads"),
                 Response{.status = 201}
                     .WithHeader("Location", mount + "/uploads/u1")
                     .WithHeader("Tus-Resumable", "1.0.0")
                     .WithHeader("Set-Cookie", "kept=1"));
  // A Location outside the mount is left out of the answer, while the 201 itself still passes.
  daemon_->Serve(Route::Exact("POST", mount + "/uploads/far"),
                 Response{.status = 201}.WithHeader("Location", "http://example.test/u2"));
  daemon_->Serve(Route::Exact("HEAD", mount + "/fs/f"), Response::Text(200, "12345"));
  // A chunk of 70000 bytes is larger than relayPumpBytes (65536). The test compares the decoded
  // 200000 bytes, which leaves the relay free to cut chunks of its own.
  daemon_->Serve(Route::Exact("GET", mount + "/fs/big"),
                 Response::Text(200, std::string(200000, 'z')).Chunked(70000));

  auto created =
      send("POST", "/uploads",
           fmt::format("Origin: {}\r\nContent-Length: 0\r\nTus-Resumable: 1.0.0\r\n", pageOrigin));
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->Header("Location"), ticketPath_ + "/uploads/u1");
  EXPECT_EQ(created->Header("Set-Cookie"), "kept=1");
  EXPECT_EQ(created->Header("Access-Control-Allow-Origin"), std::string(pageOrigin));
  EXPECT_THAT(*created->Header("Access-Control-Expose-Headers"), HasSubstr("Upload-Offset"));

  auto far = send("POST", "/uploads/far", "Content-Length: 0\r\n");
  ASSERT_TRUE(far);
  EXPECT_FALSE(far->Header("Location"));

  auto head = send("HEAD", "/fs/f");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), "5");
  EXPECT_EQ(head->body, "");

  auto big = send("GET", "/fs/big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(qmtest::Dechunk(big->body), std::string(200000, 'z'));
}

TEST_F(FileRelayTest, PreflightNamesTheRelayHeaders) {
  open();
  // No daemon route is set, so the relay itself has to answer the preflight. Both lists are
  // compared as whole strings: adding, removing or moving a name in the rules means changing it
  // here too.
  auto a =
      send("OPTIONS", "/fs/a",
           fmt::format("Origin: {}\r\nAccess-Control-Request-Method: PROPFIND\r\n", pageOrigin));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 204);
  EXPECT_EQ(a->Header("Access-Control-Allow-Methods"),
            "GET, HEAD, POST, PATCH, DELETE, OPTIONS, PROPFIND, MKCOL, MOVE");
  EXPECT_EQ(a->Header("Access-Control-Allow-Headers"),
            "Content-Type, Depth, Destination, If, If-Match, If-None-Match, If-Range, Overwrite, "
            "Range, Tus-Resumable, Upload-Concat, Upload-Defer-Length, Upload-Length, "
            "Upload-Metadata, Upload-Offset, X-Request-ID");
}

TEST_F(FileRelayTest, ChunkedUploadsAreReframed) {
  open();
  daemon_->Handle(
      Route::Exact("PATCH", mount + "/uploads/u1"), [](const qmtest::RecordedRequest& r) {
        return Response{.status = 204}.WithHeader("Upload-Offset", std::to_string(r.body.size()));
      });
  // The extra text closes the head itself and carries on into the body; the blank line that send
  // puts after it then ends the last chunk. Chunks of 3 and 2 bytes make "abcde", so the handler
  // answers with offset 5, and the chunk extension must not reach the body.
  auto a = send("PATCH", "/uploads/u1",
                "Transfer-Encoding: chunked\r\nUpload-Offset: 0\r\n\r\n"
                "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\n");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 204);
  EXPECT_EQ(a->Header("Upload-Offset"), "5");
  auto got = daemon_->WaitForRequests(1, std::chrono::seconds(10));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->front().body, "abcde");
}

TEST_F(FileRelayTest, AnEarlyAnswerReachesThePageWhileItStillSends) {
  open();
  daemon_->Serve(Route::Exact("PATCH", mount + "/uploads/u1"),
                 Response::Text(413, "too big").BeforeBody());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  base::Defer end(cancel);
  auto page = base::DialTCP(ctx, "127.0.0.1", port_);
  ASSERT_TRUE(page);
  // Only 3 of the promised 1000000000 bytes are ever sent. A relay that finished the upload before
  // reading the answer would sit here until the 30 seconds ran out.
  ASSERT_TRUE(page->Write(
      ctx, fmt::format("PATCH {}/uploads/u1 HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\nabc",
                       ticketPath_)));
  std::string got;
  std::array<std::byte, 4096> buf;
  while (true) {
    auto n = page->ReadSome(ctx, buf);
    if (!n) {
      // The relay may close with upload bytes still unread, which TCP can report as a reset
      // instead of a plain end. Both are fine as long as the whole answer came first; a timeout is
      // not.
      EXPECT_TRUE(base::Is(n.error(), base::ErrEOF) || n.error().Errno() == ECONNRESET)
          << n.error().Text();
      break;
    }
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  auto answer = qmtest::ParseRawAnswer(got);
  ASSERT_TRUE(answer) << got;
  EXPECT_EQ(answer->status, 413);
  EXPECT_EQ(answer->body, "too big");
}

TEST_F(FileRelayTest, NoDaemonAndAForeignPeer) {
  qmtest::LogCapture log;
  dial_ = [](const base::Context& ctx,
             const std::string& socket) -> base::Expected<std::unique_ptr<sockdial::Conn>> {
    ownersock::DialOptions options;
    // A uid one above our own makes the owner check fail against the test's own daemon, as if
    // another user held the socket.
    options.Uid = ::getuid() + 1;
    options.Warn = [](std::string line) { base::Log(line); };
    auto conn = ownersock::DialContext(ctx, socket, options);
    if (!conn) return base::Fail(conn.error());
    return sockdial::ConnOver(std::move(*conn));
  };
  open();
  auto foreign = send("GET", "/fs/a", fmt::format("Origin: {}\r\n", pageOrigin));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 503);
  EXPECT_THAT(foreign->body, HasSubstr("No `qm daemon` is running on this device"));
  // Without this header the browser would hide the explanation from the page.
  EXPECT_EQ(foreign->Header("Access-Control-Allow-Origin"), std::string(pageOrigin));
  EXPECT_TRUE(log.Contains("file relay: the daemon's socket did not answer: "));
  EXPECT_EQ(daemon_->RequestCount(), 0u);

  daemon_->Stop();
  dial_ = nullptr;
  // An open for the same workstation would reuse the relay that was started with the old dial
  // function. Closing id 1 makes the next open ask for a new configuration, now with the default
  // dial.
  host_->Close(1);
  open();
  auto none = send("GET", "/fs/a");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 503);
}

TEST_F(FileRelayTest, ALostAnswerIs502) {
  open();
  daemon_->Serve(Route::Exact("DELETE", mount + "/fs/a"),
                 Response::Failing(qmtest::Failure::kCloseAfterRequest));
  auto a = send("DELETE", "/fs/a");
  ASSERT_TRUE(a);
  // Here the dial worked and the request was taken, so this is a 502 and not the 503 of a missing
  // daemon.
  EXPECT_EQ(a->status, 502);
  EXPECT_EQ(a->body, "The daemon on this device did not answer. Try again in a moment.");
}

TEST_F(FileRelayTest, ThePageChangesAWorkstationsFiles) {
  qmtest::FakeFiles tree(*daemon_, "ns1", "w1", "/home/u");
  tree.AddFile("/home/u/a.txt", "hello");
  open();
  auto made = send("MKCOL", "/fs/home/u/docs");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 201);
  // The space stays encoded as "%20" on its way through the relay, in the Destination and later in
  // the target; the file tree holds it as "b c.txt".
  auto moved = send("MOVE", "/fs/home/u/a.txt",
                    "Destination: /fs/home/u/docs/b%20c.txt\r\nOverwrite: F\r\n");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 201);
  EXPECT_EQ(tree.File("/home/u/docs/b c.txt"), "hello");
  EXPECT_FALSE(tree.Exists("/home/u/a.txt"));
  auto got = send("GET", "/fs/home/u/docs/b%20c.txt");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "hello");
  auto gone = send("DELETE", "/fs/home/u/docs");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 204);
  EXPECT_FALSE(tree.Exists("/home/u/docs/b c.txt"));
}

TEST_F(FileRelayTest, ARelayWhoseListenerFailedIsNotHandedOutAgain) {
  open();
  daemon_->Serve(Route::Exact("GET", mount + "/fs/big"),
                 Response::Failing(qmtest::Failure::kStall));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  base::Defer end(cancel);
  // A download that still streams keeps the old relay's connections alive.
  auto page = base::DialTCP(ctx, "127.0.0.1", port_);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->Write(ctx, fmt::format("GET {}/fs/big HTTP/1.1\r\n\r\n", ticketPath_)));
  ASSERT_TRUE(daemon_->WaitForRequests(1, std::chrono::seconds(10)));
  const std::string oldPath = ticketPath_;
  ASSERT_TRUE(qmtest::BreakListener(port_));
  // The next accept fails at once; the relay is replaced once it has seen so.
  for (int i = 0; i < 1000 && ticketPath_ == oldPath; ++i) {
    open();
    if (ticketPath_ == oldPath) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(ticketPath_, oldPath);
  daemon_->Serve(Route::Exact("GET", mount + "/fs/a"), Response::Text(200, "a"));
  auto a = send("GET", "/fs/a");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 200);
}

TEST_F(FileRelayTest, ABodyThatNeverArrivesIsGivenUpOn) {
  open();
  daemon_->Serve(Route::Exact("PUT", mount + "/fs/a"), Response::Text(201, ""));
  // The head promises a body that never comes; the page keeps its side open.
  auto a = qmtest::RawExchange(
      port_, fmt::format("PUT {}/fs/a HTTP/1.1\r\nContent-Length: 10\r\n\r\n", ticketPath_),
      std::chrono::seconds(60));
  // The 60 seconds given to the exchange are far above the relay's own bounds of 5 and 10 seconds,
  // so the relay gives up before the test does. The daemon's side has to be closed as well, or it
  // would go on waiting for the 10 promised bytes.
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->status, 502);
  EXPECT_TRUE(daemon_->WaitForOpenConnections(0, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qm::files
