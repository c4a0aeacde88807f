/*
 * Runs the file engine against a fake daemon on a real socket, covering lookups, raw requests and
 * folder listings. Each test registers answers on the daemon, calls the engine and then checks the
 * result, and in places also the requests that arrived. The fixture gives the engine a task group
 * for its writing tasks, which lets tests see whether a closed or cancelled request leaves one
 * running. Answers must be registered before the call that needs them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/task_group.h"
#include "desktop/internal/files/engine.h"
#include "desktop/internal/files/errors.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_files/fake_files.h"

namespace qm::files {
namespace {

using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;

// The path prefix under which the daemon sees requests for w1; the two constants must name the
// same workstation.
const std::string mount = "/local/v1/files/ns1/w1";
const Target w1{"ns1", "w1"};

// Whether every task of the group has returned within a generous wait: a
// writer signals its end just before its thread returns.
bool idle(const base::TaskGroup& tasks) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tasks.Running() > 0) {
    // Gives up with false, so a task that hangs shows as a failed expectation instead of a test
    // that never ends.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Members are destroyed in reverse order, so engine_ goes before the task group and the daemon
// that its callbacks reach through this.
class FileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = FakeDaemon::Start();
    ASSERT_TRUE(d) << d.error().Text();
    daemon_ = std::move(*d);
    engine_ = std::make_unique<Engine>(Config{
        .Socket = [this] { return daemon_->SocketPath(); },
        .Spawn = [this](std::function<void()> fn) { return tasks_.Go(std::move(fn)); },
    });
  }
  void TearDown() override {
    // Waits for the writing tasks before the members they depend on are destroyed.
    tasks_.Close();
    tasks_.Wait();
  }

  std::unique_ptr<FakeDaemon> daemon_;
  base::TaskGroup tasks_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(FileClientTest, LookupsSendTheirHeadersAndPassStatusesThrough) {
  daemon_->Serve(Route::Exact("PROPFIND", mount + "/fs/home/u/a%20b"),
                 Response{.status = 207,
                          .headers = {{"Content-Type", "application/xml"}},
                          .body = "<multistatus/>"});
  daemon_->Serve(Route::Exact("GET", mount + "/info"), Response::Json(404, R"({"home":""})"));

  auto entry = engine_->Lookup(base::Context::Background(), w1, "PROPFIND", "/fs/home/u/a%20b");
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ(entry->status, 207);
  EXPECT_EQ(entry->type, "application/xml");
  EXPECT_EQ(entry->body, "<multistatus/>");
  // A 404 from the daemon is still an answer: Lookup succeeds and hands the status on, and the
  // caller has to judge it.
  auto info = engine_->Lookup(base::Context::Background(), w1, "GET", "/info");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->status, 404);

  // The lookups ran one after the other, so index 0 is the PROPFIND and index 1 the GET.
  auto got = daemon_->WaitForRequests(2, std::chrono::seconds(10));
  ASSERT_TRUE(got);
  // In WebDAV, depth 0 asks for the entry itself without its children.
  EXPECT_EQ((*got)[0].HeaderValue("Depth"), "0");
  EXPECT_EQ((*got)[0].HeaderValue("X-Quarrymint-File-Lookup"), "1");
  EXPECT_EQ((*got)[0].HeaderValue("Host"), "quarrymint-local-ops");
  EXPECT_FALSE((*got)[0].HeaderValue("User-Agent"));
  EXPECT_EQ((*got)[1].HeaderValue("Accept"), "application/json");
}

TEST_F(FileClientTest, LookupsOfOtherShapesSendNothing) {
  struct Case {
    Target target;
    std::string method, route;
    base::Error want;
  };
  // The refused routes have a trailing slash, a ".." element, an escaped slash, a raw space or a
  // query, or use a method that does not fit the route. The last two have a bad workstation name
  // and an empty namespace, which give errBadName although "/info" is a permitted route.
  const Case cases[] = {
      {w1, "PROPFIND", "/fs/home/u/", errLookupRefused},
      {w1, "PROPFIND", "/fs/home/../etc", errLookupRefused},
      {w1, "PROPFIND", "/fs/a%2Fb", errLookupRefused},
      {w1, "PROPFIND", "/fs/a b", errLookupRefused},
      {w1, "PROPFIND", "/fs/a?x", errLookupRefused},
      {w1, "GET", "/fs/x", errLookupRefused},
      {w1, "DELETE", "/fs/x", errLookupRefused},
      {{"ns1", ".."}, "GET", "/info", errBadName},
      {{"", "w1"}, "GET", "/info", errBadName},
  };
  for (const Case& c : cases) {
    auto got = engine_->Lookup(base::Context::Background(), c.target, c.method, c.route);
    ASSERT_FALSE(got) << c.route;
    EXPECT_TRUE(base::Is(got.error(), c.want)) << c.route << ": " << got.error().Text();
  }
  // No request at all: the refusals come before anything is sent.
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(FileClientTest, LookupAnswersAreBounded) {
  // Tests the limit on both sides: 65536 bytes are accepted whole, and 65537 in the second round
  // are an error, not a shortened body.
  daemon_->Serve(Route::Exact("GET", mount + "/info"),
                 Response::Text(200, std::string(lookupBytes, 'a')));
  auto fits = engine_->Lookup(base::Context::Background(), w1, "GET", "/info");
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_EQ(fits->body.size(), lookupBytes);

  // Serving the same route again must take the place of the earlier answer, or the second lookup
  // would see the shorter body.
  daemon_->Serve(Route::Exact("GET", mount + "/info"),
                 Response::Text(200, std::string(lookupBytes + 1, 'a')));
  auto over = engine_->Lookup(base::Context::Background(), w1, "GET", "/info");
  ASSERT_FALSE(over);
  EXPECT_TRUE(base::Is(over.error(), errLookupTooLong));

  // With the daemon gone, the same failure shows at two levels: Lookup reports it as unanswered,
  // while doRequest reports that the dial found no daemon.
  daemon_->Stop();
  auto none = engine_->Lookup(base::Context::Background(), w1, "GET", "/info");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), errLookupUnanswered));
  auto raw = engine_->doRequest(base::Context::Background(), w1, "GET", "/info");
  ASSERT_FALSE(raw);
  EXPECT_TRUE(base::Is(raw.error(), errNoDaemon));
}

// If the body had to be sent in full before the answer was read, this test would never finish.
TEST_F(FileClientTest, AnEarlyAnswerIsReadWhileTheBodyStillGoesOut) {
  daemon_->Serve(Route::Exact("PATCH", mount + "/uploads/u1"),
                 Response::Text(409, "  \n Disk full\nmore detail").BeforeBody());
  // An endless body: only the answer can end this exchange.
  std::atomic<std::uint64_t> sent{0};
  // Called on the writing task, not on the test's thread, hence the atomic counter.
  BodyReader endless = [&sent](std::span<char> out) -> base::Expected<std::size_t> {
    std::fill(out.begin(), out.end(), 'b');
    sent += out.size();
    return out.size();
  };
  // Announces 2^40 bytes, so the daemon cannot take the body to be complete.
  auto ex = engine_->doRequest(base::Context::Background(), w1, "PATCH", "/uploads/u1", {}, endless,
                               std::uint64_t{1} << 40);
  ASSERT_TRUE(ex) << ex.error().Text();
  EXPECT_EQ((*ex)->Status(), 409);
  EXPECT_EQ((*ex)->sentence(), "Disk full");
  (*ex)->Close();
  // Shows that closing the exchange also ended the writer, whose body has no end of its own.
  EXPECT_TRUE(idle(tasks_));
}

TEST_F(FileClientTest, CancellingBreaksOffPromptlyAndLeavesNoTask) {
  // The daemon takes the request but does not answer, which leaves doRequest blocked on the
  // answer's head.
  daemon_->Serve(Route::Exact("GET", mount + "/info"), Response::Failing(qmtest::Failure::kStall));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Runs on a second thread, because the call blocks and this one has to cancel it.
  auto result =
      std::async(std::launch::async, [&] { return engine_->doRequest(ctx, w1, "GET", "/info"); });
  // Once the request has arrived the dial is over, so the cancel hits the wait for the answer.
  ASSERT_TRUE(daemon_->WaitForRequests(1, std::chrono::seconds(10)));
  // Confirms that the call is really blocked. A slow machine cannot upset this, since being slower
  // still ends in a timeout.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  cancel();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto got = result.get();
  ASSERT_FALSE(got);
  // The caller must see the cancellation itself, not the broken read it caused.
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled)) << got.error().Text();
  EXPECT_TRUE(idle(tasks_));
}

TEST_F(FileClientTest, NamesInAFolder) {
  // Chunks of 20 bytes cut through tags and names, so the parser has to join pieces across reads.
  daemon_->Serve(Route::Exact("PROPFIND", mount + "/fs/home/u/my%20dir"),
                 Response::Text(207, R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">
<D:response><D:href>/home/u/my%20dir/</D:href></D:response>
<D:response><D:href>/home/u/my%20dir/a.txt</D:href></D:response>
<D:response><D:href>/home/u/my%20dir/sub/</D:href></D:response></D:multistatus>)")
                     .Chunked(20));
  daemon_->Serve(Route::Exact("PROPFIND", mount + "/fs/full"),
                 Response::Text(507, "  Disk full\nmore"));
  // The plain path goes in and the escaped one must arrive, or the route would not match. Of the
  // three hrefs the first is the folder itself and is skipped, and "sub/" loses its slash.
  auto names = engine_->namesIn(base::Context::Background(), w1, "/home/u/my dir");
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_THAT(*names, ::testing::UnorderedElementsAre("a.txt", "sub"));
  auto got = daemon_->WaitForRequests(1, std::chrono::seconds(10));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->front().HeaderValue("Depth"), "1");

  // A path without a leading slash still has to reach "/fs/full".
  auto full = engine_->namesIn(base::Context::Background(), w1, "full");
  ASSERT_FALSE(full);
  // The text joins the status with the first line of the body, trimmed; "more" on the second line
  // is dropped.
  EXPECT_EQ(full.error().Text(), "the workstation answered 507: Disk full");
}

TEST_F(FileClientTest, AgainstAWorkstationsFiles) {
  qmtest::FakeFiles tree(*daemon_, "ns1", "w1", "/home/u");
  tree.AddFile("/home/u/report.pdf", "pdf");
  tree.AddFile("/home/u/report (2).pdf", "pdf");
  // The space and the semicolon test escaping on the way out and decoding of the names that come
  // back.
  tree.AddFolder("/home/u/a b;c");

  auto names = engine_->namesIn(base::Context::Background(), w1, "/home/u");
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_THAT(*names, ::testing::UnorderedElementsAre("report.pdf", "report (2).pdf", "a b;c"));
  // "report.pdf" and "report (2).pdf" are both taken, so the count that starts at 2 stops at 3.
  EXPECT_EQ(FreeName("report.pdf", *names), "report (3).pdf");

  auto home = engine_->Lookup(base::Context::Background(), w1, "GET", "/info");
  ASSERT_TRUE(home) << home.error().Text();
  EXPECT_EQ(home->body, R"({"home":"/home/u"})");
  auto entry = engine_->Lookup(base::Context::Background(), w1, "PROPFIND",
                               "/fs" + escapePath("/home/u/a b;c"));
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ(entry->status, 207);
  auto missing = engine_->Lookup(base::Context::Background(), w1, "PROPFIND", "/fs/home/u/none");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // Unlike Lookup, which passed a 404 on as an answer just above, namesIn turns it into an error,
  // since there is no listing to return.
  auto none = engine_->namesIn(base::Context::Background(), w1, "/nowhere");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "the workstation answered 404: Not Found");
}

}  // namespace
}  // namespace qm::files
