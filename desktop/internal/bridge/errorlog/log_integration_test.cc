// The log as the App uses it: opened from a real home folder, its app-log
// lines, and the status probes fed by real status reads from the fake
// daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "desktop/internal/bridge/errorlog/call.h"
#include "desktop/internal/bridge/errorlog/log.h"
#include "desktop/internal/qm/auth_reads.h"
#include "desktop/internal/qm/subjects_of.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"

namespace qm::errorlog {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A damaged file must not stop the log from opening: there is one log line, and the handle is
// usable.
TEST(OpenTest, UnreadableFileIsLoggedAndTheLogStartsEmpty) {
  qmtest::TempDir home;
  ASSERT_TRUE(base::WriteFileAtomic(home.Join("desktop-errors.json"), "{broken").has_value());
  qmtest::LogCapture capture;
  Log log = Open(home.Path());
  ASSERT_TRUE(log);
  ASSERT_THAT(capture.Lines(), ::testing::SizeIs(1));
  EXPECT_THAT(capture.Lines()[0],
              StartsWith("errors page: started an empty log, because desktop-errors.json could "
                         "not be read: invalid json"));
  // Nothing was posted since the open, so this flush has no change to write. Were it to write all
  // the same, the damaged text would be replaced by an empty log.
  log.Flush();
  auto text = base::ReadFile(home.Join("desktop-errors.json"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{broken");
}

// A round trip through the file: three failures of one source in a row come back after reopening
// as a single entry that carries the last detail, "c". The first open finds no file and the second
// a good one, and neither may log a line.
TEST(OpenTest, ReadableOrMissingFileIsSilent) {
  qmtest::TempDir home;
  qmtest::LogCapture capture;
  Log log = Open(home.Path());
  log.Failed("desktop.fleetRead", "a");
  log.Failed("desktop.fleetRead", "b");
  log.Failed("desktop.fleetRead", "c");
  log.Flush();
  Log reopened = Open(home.Path());
  EXPECT_THAT(capture.Lines(), IsEmpty());
  auto doc = *reopened.Call("readErrors", {}, termtree::Subjects()).Answer;
  ASSERT_EQ(doc["entries"].size(), 1u);
  EXPECT_EQ(doc["entries"][0]["detail"], "c");
}

TEST(FlushTest, FailedWriteIsLoggedAndTheEntriesKept) {
  qmtest::TempDir dir;
  // The home folder's name is taken by a plain file, so the write fails.
  ASSERT_TRUE(base::WriteFileAtomic(dir.Join("home"), "").has_value());
  // Opened before the capture starts, so that a line about reading the file cannot be counted
  // among the flush lines.
  Log log = Open(dir.Join("home"));
  qmtest::LogCapture capture;
  // Each argument is a JSON text of its own, which is why the first one has quotes inside the raw
  // string.
  const std::vector<std::string> args{R"("entry")", R"({"source":"page","title":"kept"})"};
  log.Call("postError", args, termtree::Subjects());
  log.Flush();
  log.Flush();  // the same revision, right away: no second try, no second line
  ASSERT_THAT(capture.Lines(), ::testing::SizeIs(1));
  EXPECT_THAT(capture.Lines()[0],
              StartsWith("errors page: couldn't write desktop-errors.json, keeping the entries "
                         "until the next change: "));

  // Removing the plain file leaves no home folder at all, so the write has to create it. The final
  // flush must also try again although nothing changed since the failed write, and the entry
  // posted before that failure must reach the disk.
  std::filesystem::remove(dir.Join("home"));
  log.FinalFlush();
  auto text = base::ReadFile(dir.Join("home/desktop-errors.json"));
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(*text, HasSubstr("\"kept\""));
  EXPECT_EQ(capture.Lines().size(), 1u);
}

// The status loop's reads come from the daemon; the log turns each read's
// origins into the control planes' runs.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qmtest::FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }
  static std::string statusDoc(bool reachable, bool needsReauth = false) {
    return nlohmann::json{
        {"daemon", {{"pid", 42}, {"version", "1.5.0"}}},
        {"nodeUID", "node-1"},
        {"origins",
         {{{"name", "Lab"},
           {"url", "https://lab.example"},
           {"subject", "user:alice"},
           {"loggedIn", true},
           {"reachable", reachable},
           {"needsReauth", needsReauth}}}},
    }
        .dump();
  }
  // One round of the status loop: a read, then the probes.
  void statusRound() {
    // ASSERT leaves only this helper, not the test that called it, so after a failed read the test
    // goes on with the subjects of the round before.
    auto [status, r] = qm::Status(base::Context::Background());
    ASSERT_TRUE(r.OK()) << r.Reason();
    ASSERT_TRUE(r.ViaAPI);
    log_.Probed(status.Origins, qm::SubjectsOf(status.Origins));
    // Kept for read(), which passes the subjects of the latest round to the page call; before the
    // first round they are empty.
    subjects_ = qm::SubjectsOf(status.Origins);
  }
  nlohmann::json read() { return *log_.Call("readErrors", {}, subjects_).Answer; }

  // Members are initialised in this order, and log_ opens its file in home_, so home_ has to come
  // first. Destruction runs backwards, so the daemon goes before the home folder that holds its
  // socket.
  qmtest::TempHome home_;
  std::unique_ptr<qmtest::FakeDaemon> daemon_;
  Log log_ = Open(home_.Path());
  termtree::Subjects subjects_;
};

TEST_F(ProbeTest, ControlPlaneUnreachableThroughThreeReadsGetsOneEntry) {
  daemon_->ServeInTurn(
      qmtest::Route::Exact("GET", "/device/v1/status"),
      {qmtest::Response::Json(200, statusDoc(false)), qmtest::Response::Json(200, statusDoc(false)),
       qmtest::Response::Json(200, statusDoc(false)), qmtest::Response::Json(200, statusDoc(false)),
       qmtest::Response::Json(200, statusDoc(true)),
       qmtest::Response::Json(200, statusDoc(false))});
  // The count shown after each round, with 0 for no entry. Two unreachable reads show nothing, the
  // third makes the entry with count 3 and the fourth raises it to 4. The sixth read fails again
  // after the reachable fifth, but it begins a new run of one, too short for an entry, so the old
  // one still shows 4.
  std::vector<std::int64_t> counts;
  for (int i = 0; i < 6; ++i) {
    statusRound();
    nlohmann::json doc = read();
    counts.push_back(doc["entries"].empty() ? 0 : doc["entries"][0]["count"].get<std::int64_t>());
  }
  // The reachable fifth read ends the run; the entry stays at its count.
  EXPECT_THAT(counts, ElementsAre(0, 0, 3, 4, 4, 4));
  nlohmann::json doc = read();
  // Probed posts the source's bare title, so the "Lab: " in front is added on the way from the
  // post to the page's answer.
  EXPECT_EQ(doc["entries"][0]["title"], "Lab: Couldn\u2019t reach the control plane");
  EXPECT_EQ(doc["entries"][0]["detail"],
            "This computer couldn\u2019t reach the control plane Lab at https://lab.example.");
}

TEST_F(ProbeTest, ControlPlaneWaitingForSignInIsNeverProbed) {
  daemon_->Serve(qmtest::Route::Exact("GET", "/device/v1/status"),
                 qmtest::Response::Json(200, statusDoc(false, /*needsReauth=*/true)));
  // Five rounds are more than the three that make an entry in the test above, so an empty page
  // cannot come from a run that was too short.
  for (int i = 0; i < 5; ++i) statusRound();
  EXPECT_TRUE(read()["entries"].empty());
  EXPECT_EQ(log_.Revision(), 0u);
}

}  // namespace
}  // namespace qm::errorlog
