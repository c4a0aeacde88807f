// The transfer engine against the stateful file fake on a real socket, with
// real local files in a temporary folder.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/task_group.h"
#include "desktop/internal/files/engine.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_files/fake_files.h"
#include "testing/temp_dir.h"

namespace qm::files {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::FakeFiles;
using qmtest::Response;
using ::testing::ElementsAre;

namespace fs = std::filesystem;

// Recorded request paths start with this prefix; tests cut it off by length to compare just the
// part after it.
const std::string mount = "/local/v1/files/ns1/w1";
// Names the same pair that SetUp gives to FakeFiles, so requests for this target reach the fake
// tree.
const Target w1{"ns1", "w1"};

// The stream is a temporary that closes at the end of the statement, so the content is written out
// before the function returns. An existing file is truncated first.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names in a folder that look like staging files.
std::vector<std::string> stagingFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // The mark may stand anywhere in the name. Subfolders are not searched.
    if (e.path().filename().string().find(".qm-save-") != std::string::npos) {
      out.push_back(e.path().filename());
    }
  }
  return out;
}

// Runs one engine against a fake daemon and its file tree. The engine is built at the first call
// of engine() from a copy of cfg_, so a test must set its delays and callbacks before that call;
// later changes to cfg_ do not reach it. Tests then act through the engine and poll its rows until
// they reach the wanted state.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = FakeDaemon::Start();
    ASSERT_TRUE(d) << d.error().Text();
    daemon_ = std::move(*d);
    files_ = std::make_unique<FakeFiles>(*daemon_, "ns1", "w1", "/home/u");
    files_->AddFolder("/home/u/dest");
  }
  void TearDown() override {
    // The engine closes first and the task group then takes no new tasks, so Wait has a fixed set
    // to wait for. Those tasks use the fixture's members through the callbacks and must end before
    // the members are destroyed.
    if (engine_) engine_->Close();
    tasks_.Close();
    tasks_.Wait();
    // A request the engine left behind may still be in the tree's handler.
    if (daemon_) daemon_->Stop();
  }

  // Builds the engine once and returns the same one afterwards, also after Close. Socket, Spawn
  // and Publish are replaced by the fixture's own, whatever cfg_ holds; the delays are filled in
  // just where the test left them empty.
  Engine& engine() {
    if (!engine_) {
      Config c = cfg_;
      c.Socket = [this] { return daemon_->SocketPath(); };
      c.Spawn = [this](std::function<void()> fn) { return tasks_.Go(std::move(fn)); };
      c.Publish = [this](std::vector<Record> rows, std::int64_t more) {
        // The lock is needed because a test may read the published rows from its own thread while
        // the engine publishes.
        std::lock_guard lock(pubMu_);
        published_ = std::move(rows);
        publishedMore_ = more;
      };
      // Short delays keep the tests quick. A test that needs time between two attempts, or wants
      // no second attempt, sets a longer one.
      if (c.RetryDelays.empty()) c.RetryDelays = {20ms};
      // Two delays mean three questions about a commit: one at once and one after each delay.
      if (c.CommitDelays.empty()) c.CommitDelays = {2ms, 2ms};
      engine_ = std::make_unique<Engine>(std::move(c));
    }
    return *engine_;
  }

  std::vector<Record> rows() { return engine().Records().first; }

  // Returns a copy taken at the moment of the call, or nullopt once the row is gone. Callers that
  // dereference the result rely on the row still being there.
  std::optional<Record> row(const std::string& id) {
    for (Record& r : rows()) {
      if (r.id == id) return r;
    }
    return std::nullopt;
  }

  // Waits until pred holds for the rows.
  bool until(const std::function<bool(const std::vector<Record>&)>& pred,
             std::chrono::milliseconds limit = 10s) {
    // The steady clock keeps the limit unaffected by changes to the system time. Each turn fetches
    // the rows anew, so the predicate sees one consistent copy. At the limit the answer is false
    // without a last look.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(rows())) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Holds when no row is outside the given states, which is also true of an empty list. Add the
  // transfers first, or the wait ends at once and proves nothing.
  bool allIn(std::initializer_list<std::string_view> states) {
    return until([&](const std::vector<Record>& rs) {
      for (const Record& r : rs) {
        if (std::find(states.begin(), states.end(), r.state) == states.end()) return false;
      }
      return true;
    });
  }

  bool stateIs(const std::string& id, std::string_view state) {
    return until([&](const std::vector<Record>& rs) {
      for (const Record& r : rs) {
        // A row that is missing counts as not there yet, so the wait goes on until the limit
        // instead of failing at once.
        if (r.id == id) return r.state == state;
      }
      return false;
    });
  }

  // Keeps the order in which the daemon recorded the requests, so an index counts the requests of
  // one method: posts[1] is the second POST.
  std::vector<qmtest::RecordedRequest> requests(std::string_view method) {
    std::vector<qmtest::RecordedRequest> out;
    for (auto& r : daemon_->Requests()) {
      if (r.method == method) out.push_back(std::move(r));
    }
    return out;
  }

  // Writes the file and uploads it to the fake's dest folder. The id is read from the last row
  // straight after Upload returns, so Upload must have added the row by then. With no rows the id
  // is empty, and later waits on it time out.
  std::string uploadOne(const std::string& content, const std::string& name = "a.txt") {
    const std::string path = dir_.Join(name);
    writeFile(path, content);
    EXPECT_TRUE(engine().Upload(w1, "/home/u/dest", {path}));
    auto rs = rows();
    return rs.empty() ? "" : rs.back().id;
  }

  qmtest::TempDir dir_;
  std::unique_ptr<FakeDaemon> daemon_;
  std::unique_ptr<FakeFiles> files_;
  base::TaskGroup tasks_;
  Config cfg_;
  std::unique_ptr<Engine> engine_;
  // Members are destroyed in reverse order, so this mutex and the published rows go before the
  // engine does. Publishing must therefore have ended in TearDown already.
  std::mutex pubMu_;
  std::vector<Record> published_;
  std::int64_t publishedMore_ = 0;
};

// Covers the kinds of entry a folder can hold: plain files, an empty folder, a link to a file, a
// link to a folder and a pipe. A link to a file uploads the content it points to; a link to a
// folder and a pipe become failed rows.
TEST_F(EngineTest, AFolderTreeUploadsItsRegularFilesAndLeavesTheRestOut) {
  const std::string proj = dir_.Join("proj");
  fs::create_directories(proj + "/src");
  fs::create_directories(proj + "/docs");
  writeFile(proj + "/a.txt", "alpha");
  writeFile(proj + "/src/b.txt", "beta");
  fs::create_directory_symlink(proj + "/src", proj + "/link");
  fs::create_symlink(proj + "/a.txt", proj + "/same.txt");
  ASSERT_EQ(::mkfifo((proj + "/pipe").c_str(), 0600), 0);

  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest/", {proj}));
  // The failed state has to be allowed here, as the two left-out entries end in it.
  ASSERT_TRUE(allIn({"complete", "failed"}));

  EXPECT_EQ(files_->File("/home/u/dest/proj/a.txt"), "alpha");
  EXPECT_EQ(files_->File("/home/u/dest/proj/src/b.txt"), "beta");
  EXPECT_EQ(files_->File("/home/u/dest/proj/same.txt"), "alpha");
  EXPECT_TRUE(files_->Exists("/home/u/dest/proj/docs"));
  std::vector<std::string> mkcols;
  for (const auto& r : requests("MKCOL")) mkcols.push_back(r.path.substr(mount.size()));
  // The folder src gets no MKCOL of its own, although src/b.txt lands in it. The folder docs is
  // empty, so no upload names it and it has to be created by itself, after its parent.
  EXPECT_THAT(mkcols, ElementsAre("/fs/home/u/dest/proj", "/fs/home/u/dest/proj/docs"));

  std::map<std::string, Record> byPath;
  for (const Record& r : rows()) byPath[r.relativePath] = r;
  // The five rows are a.txt, src/b.txt, same.txt, link and pipe; the folders src and docs have
  // none.
  ASSERT_EQ(byPath.size(), 5u);
  for (const std::string left : {"proj/link", "proj/pipe"}) {
    EXPECT_EQ(byPath[left].state, "failed") << left;
    EXPECT_EQ(byPath[left].message, kNotRegular);
    EXPECT_THAT(byPath[left].actions, ElementsAre("dismiss"));
  }
  const std::string batch = byPath["proj/a.txt"].batch;
  for (const auto& [p, r] : byPath) {
    EXPECT_EQ(r.group, "proj") << p;
    EXPECT_EQ(r.batch, batch) << p;
  }
  // Left-out rows are never retried, only dismissed.
  engine().Act("retry", byPath["proj/pipe"].id);
  // The state is read at once, without waiting: a retry that was accepted would have moved the row
  // out of failed.
  EXPECT_EQ(row(byPath["proj/pipe"].id)->state, "failed");
  engine().Act("dismiss", byPath["proj/pipe"].id);
  EXPECT_FALSE(row(byPath["proj/pipe"].id));
  // Metadata names the folder and the relative path.
  auto posts = requests("POST");
  ASSERT_FALSE(posts.empty());
  // Just the beginning is compared, since the uploads run side by side and the first POST may
  // belong to one file or another. The folder part is the same for them.
  EXPECT_THAT(*posts[0].HeaderValue("Upload-Metadata"), ::testing::StartsWith("folder L2hvbWUvdS9kZXN0Lw==,relative-path "));
}

// "#" and "?" are ordinary in a folder's name; every route that names the
// folder carries them escaped, and the metadata carries the name as it is.
TEST_F(EngineTest, UploadsGoIntoAFolderWhoseNameHoldsHashAndQuestionMark) {
  const std::string folder = "/home/u/dest/v1#2?";
  files_->AddFolder(folder);
  const std::string proj = dir_.Join("proj");
  fs::create_directories(proj + "/docs");
  writeFile(proj + "/a.txt", "alpha");
  const std::string b = dir_.Join("b.txt");
  writeFile(b, "beta");
  // Stands in for the system's file dialog: it returns the folder when folders are asked for and
  // the single file otherwise. It must be set before the first engine() call copies the
  // configuration.
  cfg_.ChooseOpen = [&](bool folders) -> base::Expected<std::vector<std::string>> {
    return std::vector<std::string>{folders ? proj : b};
  };

  auto files = engine().ChooseUpload(w1, folder, false);
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_TRUE(*files);
  auto folders = engine().ChooseUpload(w1, folder, true);
  ASSERT_TRUE(folders) << folders.error().Text();
  EXPECT_TRUE(*folders);
  ASSERT_TRUE(allIn({"complete"}));

  EXPECT_EQ(files_->File(folder + "/b.txt"), "beta");
  EXPECT_EQ(files_->File(folder + "/proj/a.txt"), "alpha");
  EXPECT_TRUE(files_->Exists(folder + "/proj/docs"));
  std::vector<std::string> mkcols;
  for (const auto& r : requests("MKCOL")) mkcols.push_back(r.path.substr(mount.size()));
  EXPECT_THAT(mkcols,
              ElementsAre("/fs/home/u/dest/v1%232%3F/proj", "/fs/home/u/dest/v1%232%3F/proj/docs"));
  // This looks at the raw target of every recorded request, not just MKCOL, so an unescaped
  // character in an upload or status route would show up too.
  for (const auto& r : daemon_->Requests()) {
    EXPECT_EQ(r.target.find_first_of("#?"), std::string::npos) << r.method << " " << r.target;
  }
  auto posts = requests("POST");
  ASSERT_FALSE(posts.empty());
  // base64 of "/home/u/dest/v1#2?"
  EXPECT_THAT(*posts[0].HeaderValue("Upload-Metadata"),
              ::testing::StartsWith("folder L2hvbWUvdS9kZXN0L3YxIzI/,relative-path "));
}

TEST_F(EngineTest, ALargeFileGoesInChunksOfAtMost64MiB) {
  const std::string path = dir_.Join("big.bin");
  // The file is five bytes longer than one chunk, and the first byte past the chunk is a "y". A
  // second body of "yxxxx" thus shows that the split falls exactly at chunkBytes, with no byte
  // lost or sent twice.
  std::string content(chunkBytes + 5, 'x');
  content[chunkBytes] = 'y';
  writeFile(path, content);
  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest", {path}));
  // The limit is raised from the usual 10 s because of the amount of data.
  ASSERT_TRUE(until([](const auto& rs) { return rs.size() == 1 && rs[0].state == "complete"; }, 120s));
  auto patches = requests("PATCH");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].HeaderValue("Upload-Offset"), "0");
  EXPECT_EQ(patches[0].body.size(), static_cast<std::size_t>(chunkBytes));
  EXPECT_EQ(patches[1].HeaderValue("Upload-Offset"), std::to_string(chunkBytes));
  EXPECT_EQ(patches[1].body, "yxxxx");
  EXPECT_EQ(patches[0].HeaderValue("Content-Type"), "application/offset+octet-stream");
  EXPECT_EQ(files_->File("/home/u/dest/big.bin")->size(), content.size());
}

TEST_F(EngineTest, AnAttemptResumesAtTheOffsetTheWorkstationReports) {
  files_->Script("HEAD", "/uploads/",
                 Response{.status = 200, .headers = {{"Upload-Offset", "5"}}});
  files_->Script("PATCH", "/uploads/",
                 Response{.status = 204, .headers = {{"Upload-Offset", "11"}}});
  files_->Script("GET", "/uploads/", Response::Json(200, R"({"state":"committed"})"));
  // The text has 11 bytes. HEAD reports 5 of them as received, so the PATCH must start at offset 5
  // and carry the last 6, which brings the offset to the scripted 11. The final GET is scripted as
  // well, because the fake never received the bytes it would need to commit.
  const std::string id = uploadOne("hello world");
  ASSERT_TRUE(stateIs(id, "complete"));
  auto patches = requests("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].HeaderValue("Upload-Offset"), "5");
  EXPECT_EQ(patches[0].body, " world");
}

TEST_F(EngineTest, BadOffsetsAndChunkRefusalsInterruptAndRetry) {
  // An offset past the file, then a chunk answer that does not advance,
  // then a 423: each interrupts and the next attempt goes on.
  files_->Script("HEAD", "/uploads/", Response{.status = 200, .headers = {{"Upload-Offset", "99"}}});
  // Offset 0 after a chunk sent from 0 means no progress. Taking it as success would send the same
  // bytes in a loop, so it counts as an interruption.
  files_->Script("PATCH", "/uploads/", Response{.status = 204, .headers = {{"Upload-Offset", "0"}}});
  files_->Script("PATCH", "/uploads/", Response::Text(423, "Locked"));
  const std::string id = uploadOne("hello");
  ASSERT_TRUE(stateIs(id, "complete"));
  EXPECT_EQ(requests("POST").size(), 1u);
  // One HEAD for each attempt: the first gets 99, the second and third get a good offset but a bad
  // PATCH answer, and the fourth goes through. The single POST shows that the attempts share one
  // upload.
  EXPECT_EQ(requests("HEAD").size(), 4u);
  EXPECT_EQ(files_->File("/home/u/dest/a.txt"), "hello");
}

TEST_F(EngineTest, AFileChangedAfterItWasChosenFailsUntilRetried) {
  // The delay leaves time to rewrite the file between the first attempt and the next one. It has
  // to be longer than the test takes to see the interruption.
  cfg_.RetryDelays = {300ms};
  files_->Script("POST", "/uploads/", Response::Text(503, "Busy right now"));
  const std::string path = dir_.Join("a.txt");
  const std::string id = uploadOne("old");
  ASSERT_TRUE(stateIs(id, "interrupted"));
  EXPECT_EQ(row(id)->message, "Busy right now");
  // The size changes from 3 to 5 bytes. The next attempt must notice this rather than send content
  // that was not chosen.
  writeFile(path, "newer");
  ASSERT_TRUE(stateIs(id, "failed"));
  EXPECT_EQ(row(id)->message, kChanged);
  // A retry by the user accepts the file as it now is, so the total becomes 5 and the new text is
  // uploaded.
  engine().Act("retry", id);
  ASSERT_TRUE(stateIs(id, "complete"));
  EXPECT_EQ(row(id)->total, 5);
  EXPECT_EQ(files_->File("/home/u/dest/a.txt"), "newer");
}

// The id is taken from the Location header of the creation answer. One that is not acceptable ends
// the row as failed, not as interrupted, so no further attempt follows.
TEST_F(EngineTest, ALocationWithABadUploadIDEndsTheUpload) {
  files_->Script("POST", "/uploads/",
                 Response{.status = 201, .headers = {{"Location", mount + "/uploads/.hidden"}}});
  const std::string id = uploadOne("x");
  ASSERT_TRUE(stateIs(id, "failed"));
  EXPECT_EQ(row(id)->message, kBadUploadID);
}

TEST_F(EngineTest, RefusedCreationsEndForGoodOrInterruptByStatus) {
  // This answer has no body, so the row's message is made from the status. The 403 below has a
  // text of two lines, and the row shows the first one.
  files_->Script("POST", "/uploads/", Response{.status = 413});
  const std::string id = uploadOne("x");
  ASSERT_TRUE(stateIs(id, "failed"));
  EXPECT_EQ(row(id)->message, "The workstation refused this transfer (413).");
  files_->Script("POST", "/uploads/", Response::Text(403, "No room on the workstation\nmore"));
  const std::string id2 = uploadOne("y", "b.txt");
  ASSERT_TRUE(stateIs(id2, "failed"));
  EXPECT_EQ(row(id2)->message, "No room on the workstation");
}

TEST_F(EngineTest, RetriesWaitOnTheScheduleAndRepeatItsLastDelay) {
  // When each attempt fails and the next starts, seen from every change.
  std::mutex mu;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen;
  // Called by the engine on changes, which may come from its own threads, so the list is guarded
  // by a mutex. A change reported before engine_ is set is passed over.
  cfg_.OnChange = [&] {
    if (!engine_) return;
    auto rs = engine_->Records().first;
    if (rs.empty()) return;
    std::lock_guard lock(mu);
    // Further changes within the same state are dropped, so neighbouring entries differ and the
    // time stored is that of entering the state.
    if (seen.empty() || seen.back().first != rs[0].state) {
      seen.emplace_back(rs[0].state, std::chrono::steady_clock::now());
    }
  };
  cfg_.RetryDelays = {40ms, 80ms, 160ms};
  // Five refusals make five waits; the sixth POST meets the fake's own handler and succeeds.
  for (int i = 0; i < 5; ++i) files_->Script("POST", "/uploads/", Response::Text(503, "Busy right now"));
  (void)engine();
  const std::string id = uploadOne("x");
  ASSERT_TRUE(stateIs(id, "complete"));
  std::vector<std::chrono::milliseconds> waits;
  std::lock_guard lock(mu);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    // A wait is the time from entering interrupted to entering running again. Other pairs, such as
    // waiting to running, are not counted.
    if (seen[i - 1].first == "interrupted" && seen[i].first == "running") {
      waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(seen[i].second - seen[i - 1].second));
    }
  }
  ASSERT_EQ(waits.size(), 5u);
  // After the third delay the schedule has no further entry, so its last one, 160 ms, is used for
  // the fourth and fifth waits.
  const std::chrono::milliseconds want[] = {40ms, 80ms, 160ms, 160ms, 160ms};
  // Just the lower bound is tested, since a busy machine can make a wait longer.
  for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_GE(waits[i], want[i]) << "wait " << i;
}

TEST_F(EngineTest, AnUndecidedCommitIsAskedAgainWithoutResendingData) {
  files_->HoldCommits(true);
  // With a wait this long no second attempt adds a GET before the count below, which stays at the
  // three questions of the first attempt.
  cfg_.RetryDelays = {10s};
  const std::string id = uploadOne("hello");
  ASSERT_TRUE(stateIs(id, "interrupted"));
  EXPECT_EQ(row(id)->message, kUndecided);
  EXPECT_EQ(requests("GET").size(), 3u);  // at once, then after each delay
  files_->HoldCommits(false);
  engine().Act("resume", id);  // cuts the 10 s wait short
  ASSERT_TRUE(stateIs(id, "complete"));
  // The second attempt finds the data already there and asks about the commit again, so the PATCH
  // of the first attempt remains the single one.
  EXPECT_EQ(requests("PATCH").size(), 1u);
  EXPECT_EQ(files_->File("/home/u/dest/a.txt"), "hello");
}

// A 410 means the upload no longer exists on the workstation, so attempts on it end. The user's
// retry creates a new one, hence the second POST.
TEST_F(EngineTest, AGoneUploadFailsAndRetryStartsAfresh) {
  files_->Script("HEAD", "/uploads/", Response::Text(410, "Gone"));
  const std::string id = uploadOne("hello");
  ASSERT_TRUE(stateIs(id, "failed"));
  EXPECT_EQ(row(id)->message, kGone);
  engine().Act("retry", id);
  ASSERT_TRUE(stateIs(id, "complete"));
  EXPECT_EQ(requests("POST").size(), 2u);
}

TEST_F(EngineTest, AFifthTransferWaitsForASlot) {
  // Four stalled POSTs hold the four slots. The fifth transfer finds no script left and is
  // answered normally once it gets to run.
  for (int i = 0; i < 4; ++i) files_->Script("POST", "/uploads/", Response::Failing(Failure::kStall));
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(dir_.Join("f" + std::to_string(i)));
    writeFile(paths.back(), "data");
  }
  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest", paths));
  ASSERT_TRUE(daemon_->WaitForRequests(4, 5s));
  auto rs = rows();
  ASSERT_EQ(rs.size(), 5u);
  // The rows stand in the order the paths were given, so the first four have the slots and the
  // last one waits.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rs[i].state, "running");
  EXPECT_EQ(rs[4].state, "waiting");
  // Pausing the waiting one does nothing; cancelling a running one frees
  // its slot.
  engine().Act("pause", rs[4].id);
  EXPECT_EQ(row(rs[4].id)->state, "waiting");
  engine().Act("cancel", rs[0].id);
  ASSERT_TRUE(stateIs(rs[4].id, "complete"));
  EXPECT_FALSE(row(rs[0].id));
}

TEST_F(EngineTest, ARefusedStartWaitsAndAnEndedAdmissionFails) {
  std::atomic<bool> allow{false};
  // Refuses by returning false without running the function; the engine then leaves the row
  // waiting. The flag is checked first, so a refused start does not reach the task group.
  cfg_.StartTransfer = [&](std::function<void()> fn) {
    return allow.load() && tasks_.Go(std::move(fn));
  };
  // The pair is a context and the function that ends it. The second upload carries the context,
  // the first one carries none, so the two can end differently.
  auto [admission, hide] = base::WithCancel(base::Context::Background());
  const std::string a = dir_.Join("a.txt"), b = dir_.Join("b.txt");
  writeFile(a, "a");
  writeFile(b, "b");
  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest", {a}));
  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest", {b}, admission));
  auto rs = rows();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].state, "waiting");
  EXPECT_EQ(rs[1].state, "waiting");
  // The admission ends while the transfer has not yet started. When starts are allowed again, the
  // row that depended on it fails and the other one runs.
  hide();
  allow = true;
  // Allowing starts does not wake the queue by itself; ResumeWaiting makes the engine try the
  // waiting rows again.
  engine().ResumeWaiting();
  ASSERT_TRUE(stateIs(rs[0].id, "complete"));
  EXPECT_EQ(row(rs[1].id)->state, "failed");
  EXPECT_EQ(row(rs[1].id)->message, kRouteHidden);
}

TEST_F(EngineTest, AStartedTransferResumedWhileTheRouteIsHiddenWaitsForItToShow) {
  // Starts as the App gives them: refused while the route is hidden, and
  // for a transfer still carrying its admission once that ended.
  std::atomic<bool> shown{true};
  cfg_.StartTransfer = [&](std::function<void()> fn) { return shown.load() && tasks_.Go(std::move(fn)); };
  // Used while a transfer still depends on its admission: it refuses when the route is hidden or
  // the admission has ended.
  cfg_.StartAdmittedTransfer = [&](const base::Context& admission, std::function<void()> fn) {
    return shown.load() && !admission.Done() && tasks_.Go(std::move(fn));
  };
  auto [admission, hide] = base::WithCancel(base::Context::Background());
  // The stalled chunk keeps the transfer running until it is paused, so it has certainly been
  // started once before the route is hidden.
  files_->Script("PATCH", "/uploads/", Response::Failing(Failure::kStall));
  const std::string path = dir_.Join("a.txt");
  writeFile(path, "hello");
  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest", {path}, admission));
  const std::string id = rows().at(0).id;
  ASSERT_TRUE(daemon_->WaitForRequests(3, 5s));  // POST, HEAD, PATCH
  engine().Act("pause", id);
  ASSERT_TRUE(stateIs(id, "paused"));
  hide();
  shown = false;
  engine().Act("resume", id);
  // Started once before, it no longer hangs on the admission: it waits.
  EXPECT_EQ(row(id)->state, "waiting");
  // An empty message tells this wait from the failure with kRouteHidden that a transfer not yet
  // started would get.
  EXPECT_EQ(row(id)->message, "");
  shown = true;
  engine().ResumeWaiting();
  EXPECT_TRUE(stateIs(id, "complete"));
  EXPECT_EQ(files_->File("/home/u/dest/a.txt"), "hello");
}

TEST_F(EngineTest, TransfersAddedWhileStartsAreRefusedStartWhenASlotFrees) {
  std::atomic<bool> allow{true};
  std::atomic<int> refusals{0};
  // Counts the refusals so that the test can tell how often the engine tried to start something
  // while starts were refused.
  cfg_.StartTransfer = [&](std::function<void()> fn) {
    if (!allow.load()) {
      ++refusals;
      return false;
    }
    return tasks_.Go(std::move(fn));
  };
  // The first upload stalls and keeps its slot. Freeing that slot later is what sets the queue
  // moving again.
  files_->Script("POST", "/uploads/", Response::Failing(Failure::kStall));
  const std::string first = uploadOne("held", "held.txt");
  ASSERT_TRUE(daemon_->WaitForRequests(1, 5s));
  allow = false;
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) {
    paths.push_back(dir_.Join("w" + std::to_string(i)));
    writeFile(paths.back(), "w");
  }
  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest", paths));
  EXPECT_EQ(rows().size(), 51u);
  // Refused once, not once for every waiting transfer at every add.
  EXPECT_LT(refusals.load(), 50);
  allow = true;
  // Nothing walks the queue again until the stalled upload's slot frees.
  engine().Act("cancel", first);
  EXPECT_TRUE(until(
      [](const std::vector<Record>& rs) {
        // Of the 51 rows the cancelled one is gone, which leaves 50.
        return rs.size() == 50 && std::all_of(rs.begin(), rs.end(), [](const Record& r) {
                 return r.state == "complete";
               });
      },
      60s));
}

TEST_F(EngineTest, PauseKeepsTheUploadAndResumeContinuesIt) {
  // The delay is as long as the limit of stateIs, so the completion below comes from the resume
  // and not from a scheduled attempt.
  cfg_.RetryDelays = {10s};
  files_->Script("PATCH", "/uploads/", Response::Failing(Failure::kStall));
  const std::string id = uploadOne("hello");
  ASSERT_TRUE(daemon_->WaitForRequests(3, 5s));  // POST, HEAD, PATCH
  ASSERT_TRUE(stateIs(id, "running"));
  engine().Act("pause", id);
  ASSERT_TRUE(stateIs(id, "paused"));
  // Pausing stops the sending but leaves the upload on the workstation. Without it the resume
  // would need a second POST.
  EXPECT_EQ(files_->Uploads().size(), 1u);
  engine().Act("resume", id);
  ASSERT_TRUE(stateIs(id, "complete"));
  EXPECT_EQ(requests("POST").size(), 1u);
  // One HEAD comes from the attempt that was paused and one from the resumed attempt, which asks
  // for the offset again.
  EXPECT_EQ(requests("HEAD").size(), 2u);
}

TEST_F(EngineTest, CompleteAndWaitingRowsBeyond200AreCounted) {
  std::vector<std::string> paths;
  for (int i = 0; i < 250; ++i) {
    paths.push_back(dir_.Join("e" + std::to_string(i)));
    writeFile(paths.back(), "");
  }
  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest", paths));
  // 250 uploads: a bound for a slow machine, not a speed target.
  ASSERT_TRUE(until(
      [](const std::vector<Record>& rs) {
        // Records gives at most 200 rows here, so completion of the shown ones is what can be
        // checked directly.
        return rs.size() == 200 && std::all_of(rs.begin(), rs.end(), [](const Record& r) {
                 return r.state == "complete";
               });
      },
      120s));
  auto [rs, more] = engine().Records();
  // The second value counts the rows left out: 250 - 200 = 50.
  EXPECT_EQ(more, 50);
  // The publisher catches up within its 500 ms rhythm.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    {
      // The inner block releases the lock before the sleep. Holding it longer would keep the
      // publisher from storing the rows this loop waits for.
      std::lock_guard lock(pubMu_);
      if (publishedMore_ == 50 && published_.size() == 200) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(pubMu_);
  EXPECT_EQ(publishedMore_, 50);
  EXPECT_EQ(requests("PATCH").size(), 0u);  // empty files are only created and committed
}

// After Close the rows can still be read but no longer change: the dismiss leaves the row in
// place, and a new upload is accepted without adding a row.
TEST_F(EngineTest, AfterCloseNothingChanges) {
  const std::string id = uploadOne("x");
  ASSERT_TRUE(stateIs(id, "complete"));
  engine().Close();
  engine().Act("dismiss", id);
  EXPECT_TRUE(row(id));
  const std::string b = dir_.Join("b.txt");
  writeFile(b, "b");
  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest", {b}));
  engine().ResumeWaiting();
  EXPECT_EQ(rows().size(), 1u);
}

// The refusal comes from the call itself, before a row is added or a request is sent. Save takes
// an escaped path, so "%2e%2e" counts as ".." and a bare "?" is refused. Upload takes a plain
// folder name, in which "?" is allowed.
TEST_F(EngineTest, PagePathsThatLeaveTheirPlaceAreRefused) {
  EXPECT_FALSE(engine().Upload(w1, "/home/u/../../etc", {dir_.Join("x")}));
  cfg_.ChooseOpen = [](bool) -> base::Expected<std::vector<std::string>> {
    return std::vector<std::string>{};
  };
  EXPECT_FALSE(engine().Save(w1, "/home/u/%2e%2e/x", false, dir_.Join("x")));
  EXPECT_FALSE(engine().Save(w1, "/home/u/a?b", false, dir_.Join("x")));
  EXPECT_EQ(daemon_->RequestCount(), 0u);
  EXPECT_TRUE(rows().empty());
}

// Saves.

TEST_F(EngineTest, ASaveResumesAfterADropWithRangeAndIfMatch) {
  // The content is 3 MiB, or 3145728 bytes, and differs in its last byte, so a wrong tail after
  // the resume would show in the comparison.
  std::string content(3 << 20, 'a');
  content[content.size() - 1] = 'z';
  files_->AddFile("/home/u/big.bin", content);
  files_->Script("GET", "/fs/",
                 Response{.status = 200,
                          .headers = {{"ETag", FakeFiles::Tag(content)}},
                          .body = content}
                     .Fail(Failure::kCloseMidBody));
  const std::string dest = dir_.Join("big.bin");
  ASSERT_TRUE(engine().Save(w1, "/home/u/big.bin", false, dest));
  ASSERT_TRUE(allIn({"complete"}));
  auto gets = requests("GET");
  ASSERT_EQ(gets.size(), 2u);
  // The scripted answer breaks off after half the body, so 1572864 bytes are staged and the second
  // request asks for the rest from that offset. If-Match ties it to the same version of the file.
  EXPECT_EQ(gets[1].HeaderValue("Range"), "bytes=" + std::to_string(content.size() / 2) + "-");
  EXPECT_EQ(gets[1].HeaderValue("If-Match"), FakeFiles::Tag(content));
  EXPECT_EQ(readFile(dest), content);
  EXPECT_EQ(rows()[0].total, static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(stagingFiles(dir_.Path()).empty());
}

TEST_F(EngineTest, AResumeThatNoLongerFitsFailsAndLeavesNothing) {
  struct Case {
    std::string name;
    Response second;
  };
  // The first answer breaks off after 5 of these 10 bytes, so a fitting resume has to start at
  // byte 5 with the tag "t". Each second answer below breaks that in its own way.
  const std::string content = "0123456789";
  for (auto& c : std::vector<Case>{
           {"412", Response::Text(412, "Precondition Failed")},
           {"206 from another start",
            Response{.status = 206, .headers = {{"Content-Range", "bytes 0-9/10"}}, .body = content}},
           {"206 with another tag",
            Response{.status = 206,
                     .headers = {{"Content-Range", "bytes 5-9/10"}, {"ETag", "\"other\""}},
                     .body = "56789"}},
           {"416 of another size",
            Response{.status = 416, .headers = {{"Content-Range", "bytes */99"}}}},
       }) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRequests();
    files_->AddFile("/home/u/f.txt", content);
    files_->Script("GET", "/fs/",
                   Response{.status = 200, .headers = {{"ETag", "\"t\""}}, .body = content}.Fail(
                       Failure::kCloseMidBody));
    files_->Script("GET", "/fs/", c.second);
    // Failed rows stay in the list, so its size gives a new name each time: f-0, then f-1 and so
    // on.
    const std::string dest = dir_.Join("f-" + std::to_string(rows().size()));
    // The destination already exists. A failed save must leave its content alone, which the check
    // below confirms.
    writeFile(dest, "before");
    ASSERT_TRUE(engine().Save(w1, "/home/u/f.txt", false, dest));
    ASSERT_TRUE(allIn({"failed"}));
    EXPECT_EQ(rows().back().message, kSaveChanged);
    EXPECT_EQ(readFile(dest), "before");
    EXPECT_TRUE(stagingFiles(dir_.Path()).empty());
  }
}

TEST_F(EngineTest, A416ForExactlyTheStagedBytesCompletesWithoutABody) {
  const std::string content = "0123456789";
  files_->AddFile("/home/u/f.txt", content);
  // Announces twice the content and sends half of that: all of it.
  Response cut = Response::Streamed(200, content.size() * 2, [content] {
    // The flag is shared through a pointer so that copies of the callable agree on whether the
    // piece was sent. The content is held by the callable itself, as the returned view must stay
    // valid after this function ends.
    auto sent = std::make_shared<bool>(false);
    return qmtest::BodyPieces([content, sent]() -> std::string_view {
      if (*sent) return {};
      *sent = true;
      return content;
    });
  });
  // This is the tag of the file in the fake tree, so the resumed request still matches that file.
  cut.headers = {{"ETag", FakeFiles::Tag(content)}};
  files_->Script("GET", "/fs/", std::move(cut).Fail(Failure::kCloseMidBody));
  const std::string dest = dir_.Join("f.txt");
  ASSERT_TRUE(engine().Save(w1, "/home/u/f.txt", false, dest));
  ASSERT_TRUE(allIn({"complete"}));
  EXPECT_EQ(readFile(dest), content);
  // The 10 staged bytes are the whole file, so the second GET asks from byte 10, past the end. Its
  // 416 gives the size as 10, equal to what is staged, and the save completes with nothing more to
  // fetch.
  EXPECT_EQ(requests("GET").size(), 2u);
}

TEST_F(EngineTest, AnAnswerWithoutALengthEndsOnlyAtAnOrderlyClose) {
  files_->AddFile("/home/u/f.txt", "whatever");
  files_->Script("GET", "/fs/", Response::Text(200, "all of it").CloseDelimited());
  const std::string dest = dir_.Join("f.txt");
  ASSERT_TRUE(engine().Save(w1, "/home/u/f.txt", false, dest));
  ASSERT_TRUE(allIn({"complete"}));
  EXPECT_EQ(readFile(dest), "all of it");
  // No length was announced, so the total is known just from what arrived: "all of it" has 9
  // bytes.
  EXPECT_EQ(rows()[0].total, 9);
}

// A raw daemon: the first answer has no length and its connection is reset
// (closed with the request still unread) after part of the body; the second
// ends in order.
TEST_F(EngineTest, AResetMidBodyWithoutALengthIsAnInterruptionNotAFile) {
  const std::string sock = dir_.Join("raw.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path field has a fixed size; snprintf keeps within it and ends the text with a zero byte.
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", sock.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::atomic<int> served{0};
  std::thread server([&] {
    // Two connections are served in turn, one for the broken attempt and one for the retry.
    for (int i = 0; i < 2; ++i) {
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      // Reading just 10 bytes leaves the rest of the request in the socket. Closing it in that
      // state gives the peer a reset instead of an orderly end, after the partial body has been
      // written.
      if (i == 0) {
        (void)!::read(c, buf, 10);
        const std::string a = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npartial";
        (void)!::write(c, a.data(), a.size());
      } else {
        std::string got;
        // The whole request is read up to the blank line that ends its headers. With nothing left
        // unread, the close after the body is an orderly one.
        while (got.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof(buf));
          if (n <= 0) break;
          got.append(buf, n);
        }
        const std::string a = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nwhole body";
        (void)!::write(c, a.data(), a.size());
        ::shutdown(c, SHUT_WR);
      }
      ::close(c);
      ++served;
    }
  });
  // This test has an engine of its own, since the fixture's one talks to the fake daemon. It
  // shares the fixture's task group and must be closed here, before the local engine is destroyed.
  Config c;
  c.Socket = [sock] { return sock; };
  c.Spawn = [this](std::function<void()> fn) { return tasks_.Go(std::move(fn)); };
  c.RetryDelays = {20ms};
  Engine engine(std::move(c));
  const std::string dest = dir_.Join("f.txt");
  ASSERT_TRUE(engine.Save(w1, "/home/u/f.txt", false, dest));
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Save has already added the row, so at(0) finds it. The time limit keeps a transfer that does
  // not complete from hanging the test.
  while (engine.Records().first.at(0).state != "complete" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(engine.Records().first.at(0).state, "complete");
  EXPECT_EQ(readFile(dest), "whole body");
  engine.Close();
  ::shutdown(listener, SHUT_RDWR);
  // Shutting the listener down wakes a server still blocked in accept, which then returns, so the
  // join does not wait for a connection that will not come.
  server.join();
  ::close(listener);
  EXPECT_EQ(served.load(), 2);
}

TEST_F(EngineTest, AFolderThatRefusesTheStagingFileFailsTheSave) {
  files_->AddFile("/home/u/f.txt", "x");
  // A file where the folder should be: nothing can be created inside.
  writeFile(dir_.Join("plain"), "");
  // Save itself succeeds; the failure shows on the row. The path runs through a plain file, so the
  // system's reason is "Not a directory".
  ASSERT_TRUE(engine().Save(w1, "/home/u/f.txt", false, dir_.Join("plain/f.txt")));
  ASSERT_TRUE(allIn({"failed"}));
  EXPECT_EQ(rows()[0].message, "This could not be saved here: Not a directory.");
  // The staging file is created before the workstation is asked, so this failure costs no request.
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(EngineTest, CancelAndCloseLeaveNoStagingFile) {
  files_->AddFile("/home/u/f.txt", "x");
  // One stalled answer is for the save that is cancelled, the other for the save that is cut off
  // by Close.
  files_->Script("GET", "/fs/", Response::Failing(Failure::kStall));
  files_->Script("GET", "/fs/", Response::Failing(Failure::kStall));
  const std::string dest = dir_.Join("f.txt");
  ASSERT_TRUE(engine().Save(w1, "/home/u/f.txt", false, dest));
  ASSERT_TRUE(daemon_->WaitForRequests(1, 5s));
  // The request has been sent while the answer stalls, so the staging file already exists although
  // no content has arrived.
  EXPECT_EQ(stagingFiles(dir_.Path()).size(), 1u);
  engine().Act("cancel", rows()[0].id);
  EXPECT_TRUE(rows().empty());
  // Cancel removes the row at once, but the file may go a little later, so this check waits.
  EXPECT_TRUE(until([&](const auto&) { return stagingFiles(dir_.Path()).empty(); }));

  ASSERT_TRUE(engine().Save(w1, "/home/u/f.txt", false, dest));
  ASSERT_TRUE(daemon_->WaitForRequests(2, 5s));
  EXPECT_EQ(stagingFiles(dir_.Path()).size(), 1u);
  engine().Close();
  // Here there is no wait: by the time Close returns, the staging file must be gone.
  EXPECT_TRUE(stagingFiles(dir_.Path()).empty());
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(EngineTest, AStagingFileReplacedByALinkIsNotFollowed) {
  // The delay leaves time to swap the staging file for the link before the next attempt opens it.
  cfg_.RetryDelays = {300ms};
  const std::string content = "0123456789";
  files_->AddFile("/home/u/f.txt", content);
  files_->Script("GET", "/fs/",
                 Response{.status = 200, .headers = {{"ETag", FakeFiles::Tag(content)}}, .body = content}
                     .Fail(Failure::kCloseMidBody));
  const std::string dest = dir_.Join("f.txt");
  const std::string victim = dir_.Join("victim");
  writeFile(victim, "keep me");
  ASSERT_TRUE(engine().Save(w1, "/home/u/f.txt", false, dest));
  ASSERT_TRUE(stateIs(rows()[0].id, "interrupted"));
  auto staged = stagingFiles(dir_.Path());
  ASSERT_EQ(staged.size(), 1u);
  fs::remove(dir_.Join(staged[0]));
  // The link has the name of the staging file. Writing through it would change the victim, and
  // renaming it would leave a link at the destination.
  fs::create_symlink(victim, dir_.Join(staged[0]));
  ASSERT_TRUE(allIn({"complete"}));
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_EQ(readFile(dest), content);
  // The staged bytes can no longer be relied on, so the next attempt asks for the whole file,
  // without a Range.
  EXPECT_FALSE(requests("GET").back().HeaderValue("Range"));
}

// Conflicts.

TEST_F(EngineTest, EachChoiceSettlesAConflict) {
  struct Case {
    std::string choice;
    std::string wantState;
    std::string landed;  // where the new content lands, if anywhere
    std::string keeps;   // what the old path then holds
  };
  int n = 0;
  // For keep-both, "r.txt" and "r (2).txt" are taken, so the first free name is "r (3).txt". Skip
  // lands nothing, so its landed name is empty.
  for (const Case& c : std::vector<Case>{
           {"replace", "complete", "r.txt", "new"},
           {"keep-both", "complete", "r (3).txt", "old"},
           {"skip", "skipped", "", "old"},
       }) {
    SCOPED_TRACE(c.choice);
    // Each case has a folder of its own, from c1 to c3, so the names one choice creates do not
    // affect the next.
    const std::string folder = "/home/u/c" + std::to_string(++n);
    files_->AddFile(folder + "/r.txt", "old");
    files_->AddFile(folder + "/r (2).txt", "two");
    const std::string path = dir_.Join("r.txt");
    writeFile(path, "new");
    ASSERT_TRUE(engine().Upload(w1, folder, {path}));
    const std::string id = rows().back().id;
    ASSERT_TRUE(stateIs(id, "conflict"));
    ASSERT_TRUE(row(id)->conflict);
    EXPECT_EQ(row(id)->conflict->destination, folder + "/r.txt");
    EXPECT_FALSE(row(id)->conflict->folder);
    // Choices that are not one of the three change nothing.
    engine().Settle({id}, "overwrite", false);
    engine().Settle({id}, "", false);
    EXPECT_EQ(row(id)->state, "conflict");
    engine().Settle({id}, c.choice, false);
    ASSERT_TRUE(stateIs(id, c.wantState));
    EXPECT_EQ(files_->File(folder + "/r.txt"), c.keeps);
    if (!c.landed.empty()) {
      EXPECT_EQ(files_->File(folder + "/" + c.landed), "new");
    }
    // Whichever choice was made, no upload may stay behind on the workstation, including the
    // skipped one.
    EXPECT_TRUE(files_->Uploads().empty());
  }
}

TEST_F(EngineTest, ReplaceSendsTheConflictsTagAndFolderConflictsSaySo) {
  files_->AddFile("/home/u/dest/r.txt", "old");
  const std::string id = uploadOne("new", "r.txt");
  ASSERT_TRUE(stateIs(id, "conflict"));
  // A choice on a row that is no longer in conflict is passed over.
  engine().Settle({id}, "replace", false);
  engine().Settle({id}, "skip", false);
  ASSERT_TRUE(stateIs(id, "complete"));
  auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 2u);
  // The first POST created the upload and the second carries the choice. The ordered JSON type
  // keeps the keys in the order written, so the bodies can be compared as text. The tag is that of
  // the old file, which limits the replacement to the version the conflict was about.
  EXPECT_EQ(posts[1].body, nlohmann::ordered_json({{"destination", "/home/u/dest/r.txt"},
                                                   {"etag", FakeFiles::Tag("old")}})
                               .dump());
  // A skip would have sent a DELETE. None was sent, so the second choice had no effect.
  EXPECT_EQ(requests("DELETE").size(), 0u);

  files_->AddFolder("/home/u/dest/d");
  // A plain file is uploaded under the name of an existing folder, which makes the conflict one
  // with a folder.
  const std::string id2 = uploadOne("x", "d");
  ASSERT_TRUE(stateIs(id2, "conflict"));
  EXPECT_TRUE(row(id2)->conflict->folder);
  // Cancelling a conflicting upload deletes it on the workstation.
  engine().Act("dismiss", id2);
  // Dismiss leaves a row in conflict where it is; removing it takes a cancel, which also clears
  // the upload.
  EXPECT_TRUE(row(id2));
  engine().Act("cancel", id2);
  ASSERT_TRUE(until([&](const auto&) { return !row(id2); }));
  ASSERT_TRUE(daemon_->WaitForRequests(1, 5s));
  EXPECT_TRUE(until([&](const auto&) { return files_->Uploads().empty(); }));
}

TEST_F(EngineTest, SkipAnswered409MeansTheFileHadLanded) {
  files_->AddFile("/home/u/dest/r.txt", "old");
  const std::string id = uploadOne("new", "r.txt");
  ASSERT_TRUE(stateIs(id, "conflict"));
  // Skip asks the workstation to delete the upload. A 409 means there was nothing left to skip, so
  // the row ends as complete, not as skipped.
  files_->Script("DELETE", "/uploads/", Response::Text(409, "Conflict"));
  engine().Settle({id}, "skip", false);
  ASSERT_TRUE(stateIs(id, "complete"));
}

TEST_F(EngineTest, AFailedChoiceReturnsTheRowToConflictWithWhy) {
  files_->AddFile("/home/u/dest/r.txt", "old");
  const std::string id = uploadOne("new", "r.txt");
  ASSERT_TRUE(stateIs(id, "conflict"));
  // Keep-both looks for a free name by listing the folder. With the listing broken no name can be
  // picked, so the row goes back to conflict and no choice is sent.
  files_->Script("PROPFIND", "/fs/", Response::Text(500, "broken"));
  engine().Settle({id}, "keep-both", false);
  ASSERT_TRUE(until([&](const auto&) { return row(id)->message == kNoFreeName; }));
  EXPECT_EQ(row(id)->state, "conflict");
  files_->Script("POST", "/uploads/", Response{.status = 502});
  engine().Settle({id}, "replace", false);
  // The wait is on the message because the state is conflict both before and after the choice.
  ASSERT_TRUE(until([&](const auto&) { return row(id)->message == kChoiceUnanswered; }));
  EXPECT_EQ(row(id)->conflict->destination, "/home/u/dest/r.txt");
  // An answerless POST is followed by a poll of the commit.
  files_->Script("POST", "/uploads/", Response::Failing(Failure::kCloseAfterRequest));
  engine().Settle({id}, "keep-both", false);
  // The poll finds the destination still taken.
  EXPECT_TRUE(until([&](const auto&) { return requests("GET").size() == 2; }));
  EXPECT_TRUE(stateIs(id, "conflict"));
  // The poll did get an answer, so the message of the earlier failed choice is cleared.
  EXPECT_TRUE(until([&](const auto&) { return row(id)->message.empty(); }));
}

TEST_F(EngineTest, ApplyToAllSettlesLaterConflictsOfTheBatch) {
  // One start at first, so the batch's other conflicts come after the choice.
  std::atomic<int> budget{1};
  cfg_.StartTransfer = [&](std::function<void()> fn) {
    // fetch_sub returns the value before the subtraction: the first call sees 1 and starts, later
    // ones see 0 or less and are refused.
    return budget.fetch_sub(1) > 0 && tasks_.Go(std::move(fn));
  };
  files_->AddFile("/home/u/dest/a.txt", "old a");
  files_->AddFile("/home/u/dest/b.txt", "old b");
  files_->AddFolder("/home/u/dest/c");
  const std::string a = dir_.Join("a.txt"), b = dir_.Join("b.txt");
  // The source sits in a subfolder of its own, and just its last name, c, counts at the
  // destination, where it meets the folder c.
  fs::create_directory(dir_.Join("x"));
  const std::string c = dir_.Join("x/c");
  writeFile(a, "new a");
  writeFile(b, "new b");
  writeFile(c, "new c");
  ASSERT_TRUE(engine().Upload(w1, "/home/u/dest", {a, b, c}));
  auto rs = rows();
  ASSERT_EQ(rs.size(), 3u);
  ASSERT_TRUE(stateIs(rs[0].id, "conflict"));
  EXPECT_EQ(row(rs[1].id)->state, "waiting");
  // Assigning sets the budget afresh, however far below zero the refused starts have taken it.
  budget = 1000;
  // The choice is kept for the batch, so the second file, which has not even started yet, is
  // replaced when its conflict comes up.
  engine().Settle({rs[0].id}, "replace", true);
  ASSERT_TRUE(stateIs(rs[0].id, "complete"));
  ASSERT_TRUE(stateIs(rs[1].id, "complete"));
  ASSERT_TRUE(stateIs(rs[2].id, "conflict"));  // replace never applies to a folder by itself
  EXPECT_TRUE(row(rs[2].id)->conflict->folder);
  EXPECT_EQ(files_->File("/home/u/dest/a.txt"), "new a");
  EXPECT_EQ(files_->File("/home/u/dest/b.txt"), "new b");
}

}  // namespace
}  // namespace qm::files
