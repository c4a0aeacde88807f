// Event streams from the fake daemon: the event format, the open's outcomes,
// the line budget, liveness, and ending a stream from another thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/gotext/quote.h"
#include "base/net/errors.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/line_scanner.h"
#include "desktop/internal/qm/apiread/stream.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_dir.h"
#include "testing/timed.h"

namespace qm::apiread {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in Event's own namespace,
// outside the unnamed one below. Missing data prints as absent and empty data as a quoted empty
// string, since the two are different events.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "Event{" << base::Quote(e.Name) << ", "
      << (e.Data ? base::Quote(*e.Data) : std::string("absent")) << "}";
}

namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using qmtest::SseStep;
using qmtest::WatchScript;

// Routes are registered under this bare path, while kWatch adds a query to it; checks on the
// recorded request or on error texts therefore compare with kWatch.Target.
constexpr char kPath[] = "/apis/workstations.example.test/v1/watch/workstations";
const localapi::Request kWatch{.Method = "GET", .Target = std::string(kPath) + "?sinceRevision=7"};

// Builds an expected event whose data is present even when the string is empty, so Data("") is not
// equal to the keep-alive Event{}.
Event Data(std::string data, std::string name = "") {
  return Event{.Name = std::move(name), .Data = std::move(data)};
}

using qmtest::Timed;

class StreamTest : public ::testing::Test {
 protected:
  // Each test gets a daemon of its own. A failed assertion here keeps the test body from running,
  // so the tests use daemon_ without checking it.
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  std::shared_ptr<qmtest::WatchFeed> Watch(WatchScript script) {
    return daemon_->ServeWatch(Route::Exact("GET", kPath), std::move(script));
  }

  // Takes liveness and budget before open_bound, unlike Follow, because tests vary the first two
  // more often; mind the order when passing durations, as both have the same type.
  base::Expected<Followed> Open(const base::Context& ctx = base::Context(),
                                std::chrono::nanoseconds liveness = 5s,
                                std::size_t budget = 1 << 20,
                                std::chrono::nanoseconds open_bound = 5s) {
    return Follow(ctx, daemon_->SocketPath(), kWatch, open_bound, liveness, budget);
  }

  // Uses EXPECT and a null return because the ASSERT macros work only in functions returning void.
  // Callers must check the pointer themselves before using the stream.
  std::unique_ptr<Stream> OpenStream(const base::Context& ctx = base::Context(),
                                     std::chrono::nanoseconds liveness = 5s,
                                     std::size_t budget = 1 << 20) {
    base::Expected<Followed> opened = Open(ctx, liveness, budget);
    EXPECT_TRUE(opened.has_value()) << opened.error().Text();
    if (!opened) return nullptr;
    EXPECT_NE(opened->stream, nullptr);
    return std::move(opened->stream);
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(StreamTest, EventFormat) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
  };
  // Each row gives the raw bytes of a whole stream and the events Next should return before the
  // end. In the row with only a name, the blank line after "event: x" clears the name, so "data:
  // y" comes out nameless. In the last row "data: b" has no blank line after it, so the end of the
  // stream discards it.
  const std::vector<Case> cases = {
      {"a name and data lines joined", "event: x\ndata: a\ndata: b\n\n", {Data("a\nb", "x")}},
      {"one space after the colon is dropped, no more", "data:a\ndata:  b\n\n", {Data("a\n b")}},
      {"a comment before any field is a keep-alive", ": ping\n\ndata: a\n\n", {Event{}, Data("a")}},
      {"a comment between data lines is ignored", "data: a\n: mid\ndata: b\n\n", {Data("a\nb")}},
      {"a comment after a name is ignored", "event: x\n: mid\ndata: d\n\n", {Data("d", "x")}},
      {"nothing gathered, or only a name, dispatches nothing and forgets the name",
       "\nevent: x\n\ndata: y\n\n",
       {Data("y")}},
      {"an empty data field is present data", "data:\n\n", {Data("")}},
      {"a field without a colon has an empty value", "data\n\n", {Data("")}},
      {"id and retry change nothing", "id: 7\nretry: 10\ndata: z\nid: 8\n\n", {Data("z")}},
      {"unknown fields are ignored", "foo: bar\ndata: z\n\n", {Data("z")}},
      {"the last event field wins", "event: a\nevent: b\ndata: z\n\n", {Data("z", "b")}},
      {"carriage returns before line ends", "event: x\r\ndata: a\r\n\r\n", {Data("a", "x")}},
      {"a colon in the value stays", "data: {\"a\":1}\n\n", {Data("{\"a\":1}")}},
      {"an event cut off by the end of the stream is dropped", "data: a\n\ndata: b\n", {Data("a")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row's script is removed first, so that the route registered next is the one
    // that answers.
    daemon_->ClearRoutes();
    Watch(WatchScript{.steps = {SseStep::Raw(c.bytes), SseStep::End()}});
    std::unique_ptr<Stream> s = OpenStream();
    ASSERT_NE(s, nullptr);
    std::vector<Event> events;
    // Declared outside the loop because the value that stops the loop is the error checked below:
    // a finished script must end in ErrEOF, not merely in some failure.
    base::Expected<Event> e;
    while ((e = s->Next())) events.push_back(*e);
    EXPECT_EQ(events, c.events);
    EXPECT_TRUE(base::Is(e.error(), base::ErrEOF)) << e.error().Text();
  }
}

TEST_F(StreamTest, OpenTakesTheStreamHeadersAndSendsAnEventStreamRequest) {
  // The two headers are what Follow copies into uid_ and watch_scopes_ on a 200. The answer next
  // to the stream carries only its status, so its body and header are expected to be empty even
  // though the daemon sent headers.
  Watch(WatchScript{.headers = {{"X-Quarrymint-Session-UID", "u-1"},
                                {"X-Quarrymint-Watch-Scopes", "owner-self,remote"}},
                    .steps = {SseStep::Event("{}")}});
  base::Expected<Followed> opened = Open();
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  ASSERT_NE(opened->stream, nullptr);
  EXPECT_EQ(opened->answer.Status, 200);
  EXPECT_EQ(opened->answer.Body, "");
  EXPECT_TRUE(opened->answer.Header.Empty());
  EXPECT_EQ(opened->stream->UID(), "u-1");
  EXPECT_EQ(opened->stream->WatchScopes(), "owner-self,remote");

  const qmtest::RecordedRequest r = daemon_->Requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, kWatch.Target);
  EXPECT_EQ(r.HeaderValue("Accept"), "text/event-stream");
  EXPECT_EQ(r.HeaderValue("Connection"), "close");
  EXPECT_EQ(r.HeaderValue("Host"), "local-api");
  EXPECT_EQ(r.HeaderValue("X-Quarrymint-Device-Fleet"), std::nullopt);
}

TEST_F(StreamTest, OtherAnswersAndFailuresOfTheOpen) {
  // An empty directory: a socket path inside it has nothing listening, which makes the dial itself
  // fail.
  qmtest::TempDir empty;
  struct Case {
    const char* name;
    std::optional<Response> response;  // none: no daemon at all
    // An answer, or an error matching this sentinel with this text.
    std::optional<int> status;
    std::optional<base::Error> sentinel;
    std::string text;
  };
  // The expected body is the full status document, since Follow passes a refusal's bytes on
  // undecoded. The plain-text 404 row differs only in its body, and that is what turns it from an
  // answer into a missing route.
  const std::string gone_doc = qmtest::StatusDocument(404, "NotFound", "no such session");
  const std::vector<Case> cases = {
      {"404 with a status document is an answer",
       Response::Status(404, "NotFound", "no such session"), 404, std::nullopt, gone_doc},
      {"410 is an answer", Response::Text(410, "too old"), 410, std::nullopt, "too old"},
      {"a missing route was never sent", Response::Text(404, "404 page not found\n"), std::nullopt,
       ErrNotSent,
       ErrNotSent.Text() + ": GET " + kWatch.Target +
           " answered 404 from no route (404 page not found)"},
      {"a refusal cut short",
       Response::Text(500, std::string(1000, 'e')).Fail(Failure::kCloseMidBody), std::nullopt,
       ErrAnswerLost,
       ErrAnswerLost.Text() + ": the answer to GET " + kWatch.Target + " did not arrive whole"},
      {"closed after the request", Response::Failing(Failure::kCloseAfterRequest), std::nullopt,
       ErrAnswerLost, ""},
      {"closed before reading it", Response::Failing(Failure::kCloseBeforeRequest), std::nullopt,
       ErrAnswerLost, ""},
      {"no daemon", std::nullopt, std::nullopt, ErrNotSent, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    if (c.response) daemon_->Serve(Route::Exact("GET", kPath), *c.response);
    const std::string socket = c.response ? daemon_->SocketPath() : empty.Join("api.sock");
    base::Expected<Followed> opened = Follow(base::Context(), socket, kWatch, 5s, 5s, 1024);
    if (c.status) {
      ASSERT_TRUE(opened.has_value()) << opened.error().Text();
      EXPECT_EQ(opened->stream, nullptr);
      EXPECT_EQ(opened->answer.Status, *c.status);
      EXPECT_EQ(opened->answer.Body, c.text);
      EXPECT_TRUE(opened->answer.Header.Empty());
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_TRUE(base::Is(opened.error(), *c.sentinel)) << opened.error().Text();
      // The two sentinels exclude each other: a caller that sees ErrNotSent may conclude that the
      // request had no effect, so an error matching both would mislead it. The inner Is picks
      // whichever one the row does not expect.
      EXPECT_FALSE(
          base::Is(opened.error(), base::Is(*c.sentinel, ErrNotSent) ? ErrAnswerLost : ErrNotSent));
      // An empty text in an error row means the wording is not checked, because it comes from the
      // connection or the dial.
      if (!c.text.empty()) {
        EXPECT_EQ(opened.error().Text(), c.text);
      }
    }
    // Whatever the outcome, nothing is left open.
    EXPECT_TRUE(daemon_->WaitForOpenConnections(0, 2000ms).has_value());
  }
}

// The open bound is 100ms and the liveness 5s, so a timeout in under 1s can only come from the
// open bound. The request has been written by then, hence ErrAnswerLost, with the timeout still
// matchable beneath it. The lower limit of 90ms leaves some room for timer rounding.
TEST_F(StreamTest, AnAnswerHeadThatNeverComesEndsAtTheOpenBound) {
  daemon_->Serve(Route::Exact("GET", kPath), Response::Failing(Failure::kStall));
  base::Expected<Followed> opened;
  const auto took = Timed([&] { opened = Open(base::Context(), 5s, 1024, 100ms); });
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(base::Is(opened.error(), ErrAnswerLost));
  EXPECT_TRUE(base::Is(opened.error(), base::ErrTimeout)) << opened.error().Text();
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 1s);
}

TEST_F(StreamTest, ALineOverTheBudgetFailsTheStream) {
  // With a budget of 64, "data: short" fits, while the second line holds 6 + 100 bytes before its
  // line end and does not.
  Watch(WatchScript{.steps = {SseStep::Event("short"),
                              SseStep::Raw("data: " + std::string(100, 'x') + "\n\n"),
                              SseStep::Event("after")}});
  std::unique_ptr<Stream> s = OpenStream(base::Context(), 5s, 64);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Next().value(), Data("short"));
  base::Expected<Event> e = s->Next();
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(base::Is(e.error(), ErrTooLong));
  EXPECT_EQ(e.error().Text(), "token too long");
}

TEST_F(StreamTest, SilencePastTheLivenessEndsNext) {
  // Nothing follows the first event, neither a keep-alive nor an end, so the second Next has only
  // the deadline to wake it. Its wait starts afresh at 120ms, because refresh runs again before
  // the read.
  Watch(WatchScript{.steps = {SseStep::Event("first")}});
  std::unique_ptr<Stream> s = OpenStream(base::Context(), 120ms);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Next().value(), Data("first"));
  base::Expected<Event> e;
  const auto took = Timed([&] { e = s->Next(); });
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(base::Is(e.error(), base::ErrTimeout)) << e.error().Text();
  EXPECT_GE(took, 110ms);
  EXPECT_LT(took, 1s);
}

TEST_F(StreamTest, KeepAlivesRenewTheLiveness) {
  // Keep-alives far more often than the liveness asks, so that only a stall
  // of the fake daemon's thread longer than the whole liveness (not a busy
  // machine's usual delay) could end the stream.
  auto feed = Watch(WatchScript{.keep_alive_every = 30ms});
  std::unique_ptr<Stream> s = OpenStream(base::Context(), 1s);
  ASSERT_NE(s, nullptr);
  // Past two livenesses, carried by keep-alives alone.
  const auto until = std::chrono::steady_clock::now() + 2200ms;
  int keep_alives = 0;
  // A deadline set once at the open would fail a Next after about 1s; lasting 2200ms shows that a
  // comment line renews it just as data does.
  while (std::chrono::steady_clock::now() < until) {
    base::Expected<Event> e = s->Next();
    ASSERT_TRUE(e.has_value()) << e.error().Text();
    ASSERT_TRUE(e->KeepAlive());
    ++keep_alives;
  }
  EXPECT_GE(keep_alives, 3);
  feed->Push(SseStep::Event("news", "update"));
  base::Expected<Event> e;
  // Keep-alives already on their way may arrive ahead of the pushed event, so they are skipped
  // until something else comes.
  while ((e = s->Next()) && e->KeepAlive()) {
  }
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  EXPECT_EQ(*e, Data("news", "update"));
}

// The counterpart of the cut-off row in EventFormat: there the script ends the body properly and
// Next reports ErrEOF, here the daemon stops without ending it. Callers need the difference to
// tell a finished stream from a broken one.
TEST_F(StreamTest, AStreamBrokenMidEventIsAnErrorNotTheEnd) {
  auto feed = Watch(WatchScript{.steps = {SseStep::Raw("data: a\n")}});
  std::unique_ptr<Stream> s = OpenStream();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(feed->WaitForOpenStreams(1, 2000ms).has_value());
  // Stopped from another thread so that Next can already be waiting. The jthread is declared after
  // the stream and so joins before the stream is destroyed.
  std::jthread stopper([&] { daemon_->Stop(); });
  base::Expected<Event> e = s->Next();
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(base::Is(e.error(), base::ErrUnexpectedEOF)) << e.error().Text();
  EXPECT_FALSE(base::Is(e.error(), base::ErrEOF)) << e.error().Text();
}

TEST_F(StreamTest, CancellingTheContextEndsAWaitingNext) {
  auto feed = Watch(WatchScript{});
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Also ends the context when an assertion returns early.
  base::Defer end(cancel);
  std::unique_ptr<Stream> s = OpenStream(ctx);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(feed->WaitForOpenStreams(1, 2000ms).has_value());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(20ms);  // let Next block first; either order must work
    cancel();
  });
  base::Expected<Event> e;
  const auto took = Timed([&] { e = s->Next(); });
  ASSERT_FALSE(e.has_value());
  // The liveness is 5s, so returning within 1s shows that the cancel broke the wait off, not the
  // deadline refresh had set.
  EXPECT_LT(took, 1s);
  // Cancelled for good: a later Next does not wait a liveness either.
  EXPECT_LT(Timed([&] { EXPECT_FALSE(s->Next().has_value()); }), 1s);
  // The hook has already run, so Close has only to withdraw it and close the connection; the
  // second call finds the work done.
  EXPECT_LT(Timed([&] { s->Close(); }), 100ms);
  s->Close();
  EXPECT_TRUE(feed->WaitForOpenStreams(0, 2000ms).has_value());
}

// Whether the dial or the later check of the context notices the cancel, the error is ErrNotSent
// joined with the cancellation. The request count confirms that nothing was written.
TEST_F(StreamTest, AnEndedContextOpensNothing) {
  Watch(WatchScript{});
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  base::Expected<Followed> opened = Open(ctx);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(base::Is(opened.error(), ErrNotSent));
  EXPECT_TRUE(base::Is(opened.error(), base::ErrCanceled));
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(StreamTest, CloseRacesNextSafely) {
  // A busy stream: Next is nearly always inside a read or between two when
  // Close comes from the other thread.
  auto feed = Watch(WatchScript{.keep_alive_every = 1ms});
  // round % 3 makes the closers wait for 0, 1 or 2 events, so Close meets the reader at different
  // points: during its first read or after some events.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Stream> s = OpenStream();
    ASSERT_NE(s, nullptr);
    // Atomic because the reader thread counts while the test thread polls it.
    std::atomic<int> seen = 0;
    std::jthread reader([&] {
      while (s->Next()) ++seen;
    });
    while (seen.load() < round % 3) std::this_thread::yield();
    // Two closers race each other as well as Next: call_once lets one do the work and holds the
    // other until it is done.
    std::jthread closers[2] = {std::jthread([&] { s->Close(); }),
                               std::jthread([&] { s->Close(); })};
    for (auto& t : closers) t.join();
    // The reader leaves its loop once Next fails on the cancelled stream. It must be finished
    // before s is destroyed at the end of the round.
    reader.join();
  }
  EXPECT_TRUE(feed->WaitForOpenStreams(0, 2000ms).has_value());
}

TEST_F(StreamTest, DestroyingAStreamReleasesIt) {
  auto feed = Watch(WatchScript{});
  {
    // No Close is called: leaving the scope destroys the stream, and the destructor alone must let
    // the daemon see the connection go.
    std::unique_ptr<Stream> s = OpenStream();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(feed->WaitForOpenStreams(1, 2000ms).has_value());
  }
  EXPECT_TRUE(feed->WaitForOpenStreams(0, 2000ms).has_value());
}

}  // namespace
}  // namespace qm::apiread
