// Test access to the App's terminal drops (the drop state, the table's idle
// time, the phase of the pane shown) and a whole App whose shown pane takes
// drops, uploaded by the fake tool, with the page's calls sent through
// Handle.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINAL_DROPS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINAL_DROPS_TEST_UTIL_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/encoding.h"
#include "base/files/files.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/terminal_panes_test_util.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/terminal_upload.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bridge {

// Builds an App around a fake upload tool and a claimed relay, so that a test can send a drop
// through begin, chunk and end calls and then check what the uploader was given. The peer reaches
// into the App's members, holding its mutex where it touches the state or the pane. The fixture's
// upload hook records the dropped copies before it passes them on to qm::TerminalUpload. App time
// comes from an atomic that the test owns, while the waits run on the steady clock. TMPDIR points
// into the fixture's own folder, so leftover drop folders can be counted there.
class TerminalDropsTestPeer {
 public:
  // terminalDrop of the state; null when none.
  static nlohmann::json DropState(App& app) {
    // The text is copied under the lock and parsed after it, so a parse that throws does so with
    // the mutex already released.
    std::string text;
    {
      std::lock_guard lock(app.mu_);
      text = app.state_.TerminalDrop.Text;
    }
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
  }
  // A shorter idle time, so the sweeper ticks within a test.
  static void SetIdle(App& app, std::chrono::nanoseconds idle) { app.drops_.IdleFor = idle; }
  // Does nothing when no pane is shown. The changed copy goes through the App's own setter, so the
  // record and the JSON made from it change together.
  static void SetPanePhase(App& app, const std::string& phase) {
    std::lock_guard lock(app.mu_);
    if (!app.terminalPane_) return;
    TerminalPaneState pane = *app.terminalPane_;
    pane.Phase = phase;
    app.setTerminalPaneLocked(pane);
  }
};

namespace droptest {
using namespace std::chrono_literals;
using P = TerminalPanesTestPeer;
using D = TerminalDropsTestPeer;
using ::testing::HasSubstr;

// The sizes match the bytes that SendTwoFiles sends: "hello" is 5 bytes and "# b" is 3.
inline const std::string kTwoFiles =
    R"({"files":[{"path":"a.txt","size":5},{"path":"docs/b.md","size":3}],"folders":["docs"]})";
inline const std::string kPaste = "'/home/dev/a.txt' '/home/dev/docs' ";

// Dumping through JSON adds the quotes and escapes, so the result can be pasted straight into an
// argument array.
inline std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace droptest
using namespace droptest;

// Members are public: the tests' tables hold steps that reach them.
class TerminalDropsTest : public ::testing::Test {
 public:
  TerminalDropsTest() {
    std::filesystem::create_directories(drops_);
    std::ofstream(dir_.Join("quarrymint-desktop")) << "#!/bin/sh\nexit 0\n";
    // A file made by ofstream has no execute bit, so it is added here. The stream was a temporary,
    // so the script is already written and closed.
    std::filesystem::permissions(dir_.Join("quarrymint-desktop"),
                                 std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_.Join("bin"));
    tool_.emplace(dir_.Join("bin"));
    tool_->On(qmtest::Match::Prefix({"terminal", "upload"}), uploaded_);
    const std::string exe = dir_.Join("quarrymint-desktop");
    const Launcher launcher{.Executable = [exe] { return exe; }, .Env = {"PATH=/usr/bin:/bin"}};
    Host h = rec_.MakeHost();
    h.TerminalsEnabled = true;
    // The hook reads the atomic on each call, so a test moves the App's time by storing to clock_.
    h.Now = [this] { return Clock::time_point(Clock::duration(clock_.load())); };
    // The launcher is captured by value because the hook outlives this constructor's locals.
    h.TerminalUpload = [this, launcher](const base::Context& ctx, const std::string& ns,
                                        const std::string& session,
                                        const std::vector<std::string>& paths) {
      // Runs before the copies are read and without seenMu_ held, so it can change the files first
      // or call Seen() without a deadlock.
      if (duringUpload_) duringUpload_();
      // What the tool would read: the copy, whole, at the moment it runs.
      {
        std::lock_guard lock(seenMu_);
        // Cleared on each upload, so seen_ describes the latest one rather than a history.
        seen_.clear();
        for (const std::string& p : paths) {
          // A file a.txt holding "hello" is recorded as "a.txt=hello", and the folder docs as
          // "docs=dir:# b" from its b.md. A "?" stands for a file that could not be read.
          seen_.push_back(p.substr(p.rfind('/') + 1) + "=" +
                          (std::filesystem::is_directory(p)
                               ? "dir:" + base::ReadFile(p + "/b.md").value_or("?")
                               : base::ReadFile(p).value_or("?")));
        }
      }
      return qm::TerminalUpload(ctx, ns, session, paths, launcher);
    };
    app_ = New(std::move(h));
    P::List(*app_,
            {SessionRow("team", "a", {{"main", 1}}), SessionRow("team", "b", {{"main", 1}}), [] {
               TerminalSession s = SessionRow("", "here", {{"main", 1}});
               s.Local = true;
               return s;
             }()});
    relay_ = P::Claim(*app_, {"team", "a", false}, "main", false);
  }
  // Closes the App while the members its hooks use, such as clock_ and seen_, still exist.
  ~TerminalDropsTest() override { app_->Close(); }

  std::uint64_t relayID() const { return relay_ ? relay_->id : 0; }
  std::string Call(std::string_view fn, const std::string& args) {
    return SendCall(*app_, rec_, fn, args);
  }
  // A zero relay means the fixture's own, so with relay 7 the arguments read [7,"main",{...}].
  std::string Begin(const std::string& manifest, std::uint64_t relay = 0) {
    return Call("terminalDropBegin",
                "[" + std::to_string(relay ? relay : relayID()) + R"(,"main",)" + manifest + "]");
  }
  // The id of an answered begin, or "" (failing the test).
  static std::string IDOf(const std::string& answer) {
    EXPECT_THAT(answer, ::testing::StartsWith("true,\"")) << answer;
    if (!answer.starts_with("true,\"")) return "";
    // Dropping the 5 characters of "true," leaves the opening quote in place, so the rest parses
    // as a JSON string: true,"d1" gives d1.
    return nlohmann::json::parse(answer.substr(5)).get<std::string>();
  }
  // The bytes travel as base64 inside the JSON arguments: "hello" for file 0 of drop d1 is sent as
  // ["d1",0,0,"aGVsbG8="].
  std::string Chunk(const std::string& id, int file, std::int64_t offset,
                    const std::string& bytes) {
    return Call("terminalDropChunk", "[" + quoted(id) + "," + std::to_string(file) + "," +
                                         std::to_string(offset) + "," +
                                         quoted(base::Base64Encode(bytes)) + "]");
  }
  std::string End(const std::string& id) { return Call("terminalDropEnd", "[" + quoted(id) + "]"); }
  // Begins the two-file drop and sends both files.
  std::string SendTwoFiles() {
    // File numbers follow the manifest's order, so 0 is a.txt and 1 is docs/b.md.
    const std::string id = IDOf(Begin(kTwoFiles));
    EXPECT_EQ(Chunk(id, 0, 0, "hello"), "true,true");
    EXPECT_EQ(Chunk(id, 1, 0, "# b"), "true,true");
    return id;
  }
  std::vector<std::string> DropFolders() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an empty list instead of
    // throwing.
    for (const auto& e : std::filesystem::directory_iterator(drops_, ec)) {
      if (e.path().filename().string().starts_with("qm-drop-")) out.push_back(e.path());
    }
    return out;
  }
  // Whether done() came true within 10 s.
  static bool WaitUntil(const std::function<bool()>& done) {
    // Uses the steady clock, since clock_ stands still unless a test moves it and the wait would
    // not run out.
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool WaitNoDropFolder() {
    return WaitUntil([this] { return DropFolders().empty(); });
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(seenMu_);
    return seen_;
  }
  std::size_t Uploads() const {
    std::size_t n = 0;
    // Adds 1 for an invocation whose second argument is "upload"; the size check keeps shorter
    // ones from being indexed.
    for (const auto& args : tool_->InvocationArgs()) n += args.size() > 1 && args[1] == "upload";
    return n;
  }
  static std::string Failed(const std::string& sentence) { return "false," + quoted(sentence); }

  qmtest::TempDir dir_{"qm-terminal-drops-"};
  // Declaration order matters here: drops_ is built from dir_, and tmpdir_ from drops_.
  const std::string drops_ = dir_.Join("tmp");
  qmtest::ScopedEnv tmpdir_{"TMPDIR", drops_};
  std::optional<qmtest::FakeTool> tool_;
  const qmtest::Reply uploaded_{.out = R"({"paths":["/home/dev/a.txt","/home/dev/docs"],"paste":)" +
                                       quoted(kPaste) + "}\n"};
  HostRecorder rec_;
  // Starts 50 years of 365 days past the epoch, far from the zero time that startingUntil uses for
  // "not set".
  std::atomic<Clock::rep> clock_{
      std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24 * 365 * 50)).count()};
  // Read without a lock by whichever thread uploads, so set it before an upload can start.
  std::function<void()> duringUpload_;
  std::mutex seenMu_;
  std::vector<std::string> seen_;
  std::unique_ptr<App> app_;
  std::shared_ptr<terminalRelay> relay_;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINAL_DROPS_TEST_UTIL_H_
