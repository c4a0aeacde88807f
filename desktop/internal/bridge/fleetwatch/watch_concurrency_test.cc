// Consume over real event streams of the fake daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/net/errors.h"
#include "desktop/internal/bridge/fleetwatch/watch.h"
#include "desktop/internal/qm/apiread/fleet_watch.h"
#include "internal/cli/localapi/lists.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::fleetwatch {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeDaemon;
using qmtest::SseStep;
using qmtest::WatchEventDocument;
using qmtest::WatchScript;
using ::testing::ElementsAreArray;

// The path is cut from the target the client-side builder makes, so it follows that builder if the
// path changes. The query is dropped because it carries the cursor, which differs between this
// call (0) and Open (7).
qmtest::Route watchRoute() {
  const std::string target = localapi::FleetWatch("workstations", 0, "", false).Target;
  return qmtest::Route::Exact("GET", target.substr(0, target.find('?')));
}

// The name is pasted into the JSON without escaping, so callers must pass plain names without
// quotes or backslashes.
std::string object(const std::string& name) {
  return R"({"apiVersion":"workstations.x/v1","kind":"Workstation","metadata":{"namespace":"ns","name":")" +
         name + R"(","uid":"u1"}})";
}

// With no name the document is built without an object, which is how the plain bookmarks here are
// made; Consume then has nothing to pass to its object callback.
SseStep frame(const char* type, int64_t revision, const std::string& name = "") {
  return SseStep::Event(WatchEventDocument(type, revision, name.empty() ? "" : object(name)));
}

// Each test gets a fake daemon of its own, while the cases inside one test share it and clear its
// routes between runs.
class ConsumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // Opens a watch through the real client code at revision 7, the number a script's first BOOKMARK
  // must carry to be accepted. A failed open comes back as the error itself, so a test can feed it
  // to WatchRetryDelay.
  base::Expected<std::unique_ptr<Stream>> Open() {
    auto opened = apiread::OpenFleetWatch(base::Context(), daemon_->SocketPath(), "workstations",
                                          /*mine=*/true, {.Revision = 7, .Heads = "h"});
    if (!opened) return base::Fail(opened.error());
    return FromDaemon(std::move(*opened));
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

// Runs one script per case and checks four things: whether ready ran, which objects arrived and in
// what order, why Consume ended, and that the stream was closed afterwards.
TEST_F(ConsumeTest, ReadsFramesUntilTheStreamEnds) {
  // Kept as text so that the raw cases can cut the same frame at chosen places.
  const std::string added = WatchEventDocument("ADDED", 8, object("a"));
  struct Case {
    const char* name;
    std::vector<SseStep> steps;
    bool ready;
    std::vector<std::string> objects;  // "TYPE name" per object frame
    // When set, the end is matched with base::Is. Otherwise a non-empty text must match exactly,
    // and with both missing the test only demands that the end is not a plain end of stream.
    std::optional<base::Error> sentinel;
    std::string text;  // the error's text, when no sentinel says it
  };
  // The raw steps write the event-stream format by hand: a blank line finishes an event, so a
  // frame cut off before it is never delivered and the case ends with ErrEOF. Two data lines are
  // joined by a newline, which is why that case splits after a comma, where JSON allows
  // whitespace. Frames placed after a failing one, such as "b" behind the "gone" error, must not
  // show up in objects, which proves that reading stopped there.
  const std::vector<Case> cases = {
      {"the opening bookmark, changes and keep-alives",
       {frame("BOOKMARK", 7), SseStep::KeepAlive(), frame("ADDED", 8, "a"),
        SseStep::Event("", "ping"), frame("MODIFIED", 9, "a"), SseStep::End()},
       true,
       {"ADDED a", "MODIFIED a"},
       base::ErrEOF,
       ""},
      {"a bookmark with an object is passed on",
       {frame("BOOKMARK", 7, "b"), SseStep::End()},
       true,
       {"BOOKMARK b"},
       base::ErrEOF,
       ""},
      {"a frame cut across writes",
       {frame("BOOKMARK", 7), SseStep::Raw("data: " + added.substr(0, 10)), SseStep::Pause(20ms),
        SseStep::Raw(added.substr(10) + "\n"), SseStep::Pause(20ms), SseStep::Raw("\n"),
        SseStep::End()},
       true,
       {"ADDED a"},
       base::ErrEOF,
       ""},
      {"a frame over two data lines",
       {frame("BOOKMARK", 7),
        SseStep::Raw("data: " + added.substr(0, added.find(',') + 1) +
                     "\ndata: " + added.substr(added.find(',') + 1) + "\n\n"),
        SseStep::End()},
       true,
       {"ADDED a"},
       base::ErrEOF,
       ""},
      {"the stream ends inside a frame",
       {frame("BOOKMARK", 7), SseStep::Raw("data: " + added.substr(0, 10)), SseStep::End()},
       true,
       {},
       base::ErrEOF,
       ""},
      {"a bookmark at another revision",
       {frame("BOOKMARK", 6), frame("ADDED", 8, "a")},
       false,
       {},
       ErrWatchCursorMismatch,
       ""},
      {"a change before the bookmark",
       {frame("ADDED", 8, "a"), frame("BOOKMARK", 7)},
       false,
       {},
       ErrWatchCursorMismatch,
       ""},
      {"an error frame first",
       {SseStep::Event(R"({"type":"ERROR","error":"too old resource version"})")},
       false,
       {},
       std::nullopt,
       "too old resource version"},
      {"the owner filter refused",
       {SseStep::Event(R"({"type":"ERROR","errorReason":"owner-self-unsupported","error":"no"})")},
       false,
       {},
       apiread::ErrFleetWatchScope,
       ""},
      {"an error frame after changes",
       {frame("BOOKMARK", 7), frame("ADDED", 8, "a"),
        SseStep::Event(R"({"type":"ERROR","error":"gone"})"), frame("ADDED", 9, "b")},
       true,
       {"ADDED a"},
       std::nullopt,
       "gone"},
      {"a frame that does not decode",
       {frame("BOOKMARK", 7), frame("ADDED", 8, "a"), SseStep::Event(R"({"type":)"),
        frame("ADDED", 9, "b")},
       true,
       {"ADDED a"},
       std::nullopt,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's script, so the route served next is the one that answers.
    daemon_->ClearRoutes();
    auto feed = daemon_->ServeWatch(
        watchRoute(),
        WatchScript{.headers = {{"X-Quarrymint-Watch-Scopes", "owner-self"}}, .steps = c.steps});
    auto stream = Open();
    ASSERT_TRUE(stream.has_value()) << stream.error().Text();
    // A counter rather than a flag, so a second call of ready would fail the case too.
    int ready = 0;
    std::vector<std::string> objects;
    base::Error end = Consume(
        **stream, 7, [&] { ++ready; },
        [&](const api::WatchEvent& f) {
          // Object can be dereferenced unchecked because Consume calls this only for frames that
          // carry one.
          objects.push_back(f.Type + " " + f.Object->Metadata.Name);
        });
    EXPECT_EQ(ready, c.ready ? 1 : 0);
    EXPECT_THAT(objects, ElementsAreArray(c.objects));
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(end, *c.sentinel)) << end.Text();
    } else if (!c.text.empty()) {
      EXPECT_EQ(end.Text(), c.text);
    } else {
      EXPECT_FALSE(base::Is(end, base::ErrEOF)) << end.Text();
    }
    // Every way out closes the stream.
    EXPECT_TRUE(feed->WaitForOpenStreams(0, 2000ms).has_value());
  }
}

// Covers the whole round trip: a refused open gives the right pause, the next open succeeds, and
// an ordinary end of that stream asks for no pause.
TEST_F(ConsumeTest, ARefusedWatchWaitsAndTheNextOneOpens) {
  struct Case {
    int status;
    std::chrono::seconds delay;
  };
  // 403 falls in the 400 to 499 range and waits 60 s; 410 and 429 lie in the same range but are
  // excepted, so they give 0.
  for (const Case& c : std::vector<Case>{{403, 60s}, {410, 0s}, {429, 0s}}) {
    SCOPED_TRACE(c.status);
    daemon_->ClearRoutes();
    // The refusal is an HTTP status, so it surfaces from Open and no stream exists for Consume to
    // read.
    daemon_->Serve(watchRoute(), qmtest::Response::Status(c.status, "Refused", "no"));
    auto refused = Open();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(WatchRetryDelay(refused.error()), c.delay);

    // The daemon lets the watch through on the next try.
    daemon_->ClearRoutes();
    auto feed = daemon_->ServeWatch(
        watchRoute(), WatchScript{.headers = {{"X-Quarrymint-Watch-Scopes", "owner-self"}},
                                  .steps = {frame("BOOKMARK", 7), frame("ADDED", 8, "a")}});
    auto stream = Open();
    ASSERT_TRUE(stream.has_value()) << stream.error().Text();
    std::vector<std::string> seen;
    bool readyCalled = false;
    // The feed waits for more steps; end it once the change has come.
    base::Error end = Consume(
        **stream, 7, [&] { readyCalled = true; },
        [&](const api::WatchEvent& f) {
          seen.push_back(f.Object->Metadata.Name);
          // Runs on Consume's own thread, after the name is recorded. Consume then goes back to
          // Next, which reports the end; without this call the loop would keep waiting, as the
          // script has no End step.
          feed->EndStreams();
        });
    EXPECT_TRUE(readyCalled);
    EXPECT_THAT(seen, ElementsAreArray({"a"}));
    EXPECT_TRUE(base::Is(end, base::ErrEOF)) << end.Text();
    // ErrEOF is neither the owner-filter sentinel nor an HTTP refusal, so it falls through to 0.
    EXPECT_EQ(WatchRetryDelay(end), 0s);
  }
}

}  // namespace
}  // namespace qm::fleetwatch
