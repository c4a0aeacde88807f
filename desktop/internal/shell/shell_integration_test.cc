// The shell as real processes: two copies handing over through desktop.sock,
// stale and foreign socket files, a peer of another user, a server short of
// descriptors, and the GTK window under Xvfb with a page served from the app
// scheme, frames refused inside it and no tray host on its session bus.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/net/dial.h"
#include "base/process/process.h"
#include "base/unique_fd.h"
#include "desktop/internal/shell/demo_test_util.h"
#include "desktop/internal/shell/instance.h"
#include "testing/descriptor_shortage.h"
#include "testing/log_capture.h"
#include "testing/notify_server/private_bus.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"
#include "testing/xvfb/xvfb.h"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
using demotest::DemoProcess;
using ::testing::Contains;
using ::testing::HasSubstr;

std::vector<std::string> NoDisplay() { return {"DISPLAY=", "WAYLAND_DISPLAY="}; }

TEST(InstanceHandOverTest, SecondCopyShowsTheFirstAndExits) {
  qmtest::TempHome home;
  auto first = DemoProcess::Start({"-headless", "-background"}, NoDisplay());
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(first->out->WaitFor("ready", 30s)) << first->err->Text();

  auto second = DemoProcess::Start({"-headless", "-terminals"}, NoDisplay());
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_TRUE(second->err->Has("another instance is already running — asked it to show its window"))
      << second->err->Text();
  EXPECT_FALSE(second->out->Has("ready")) << "the second copy must not run a loop";
  EXPECT_TRUE(first->out->WaitFor("opened-terminals", 5s)) << first->out->Text();
  EXPECT_TRUE(first->out->Has("show"));

  struct stat st {};
  ASSERT_EQ(stat(home.Join("desktop.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the instance socket is owner-only";

  // SIGTERM goes through the quit protocol: one quitApp, then a clean exit.
  ASSERT_TRUE(first->process->Signal(SIGTERM));
  EXPECT_EQ(first->Wait(), 0) << first->err->Text();
  EXPECT_TRUE(first->out->Has("message: {\"fn\":\"quitApp\"}"));
  EXPECT_TRUE(first->err->Has("received SIGTERM — quitting"));
}

TEST(InstanceHandOverTest, AnEmptyConnectionAsksForTheWindow) {
  qmtest::TempHome home;
  auto first = DemoProcess::Start({"-headless", "-background"}, NoDisplay());
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(first->out->WaitFor("ready", 30s)) << first->err->Text();
  {
    auto conn = base::DialUnix(base::Context::Background(), home.Join("desktop.sock"));
    ASSERT_TRUE(conn) << conn.error().Text();
  }
  EXPECT_TRUE(first->out->WaitFor("show", 5s));
  EXPECT_FALSE(first->out->Has("opened-terminals"));
  ASSERT_TRUE(first->process->Signal(SIGTERM));
  EXPECT_EQ(first->Wait(), 0);
}

// Leaves a socket file behind with no one listening, as a crashed copy does.
void PlantStaleSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(fd);
}

TEST(InstanceFilesTest, StaleSocketIsReplacedButOtherFilesAreLeftAlone) {
  struct Case {
    std::string name;
    bool plant_socket;
    bool reachable;
  };
  const std::vector<Case> cases = {
      {"stale socket from a crashed copy", true, true},
      {"a regular file in its place", false, false},
  };
  for (const auto& c : cases) {
    qmtest::TempHome home;
    ASSERT_EQ(chmod(home.Path().c_str(), 0700), 0);
    std::string sock = home.Join("desktop.sock");
    if (c.plant_socket) {
      PlantStaleSocket(sock);
    } else {
      std::ofstream(sock) << "not a socket";
    }
    auto first = DemoProcess::Start({"-headless", "-background"}, NoDisplay());
    ASSERT_TRUE(first) << first.error().Text();
    ASSERT_TRUE(first->out->WaitFor("ready", 30s)) << c.name << first->err->Text();
    auto second = DemoProcess::Start({"-headless"}, NoDisplay());
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_EQ(second->Wait(), 0) << c.name;
    if (c.reachable) {
      EXPECT_TRUE(first->out->WaitFor("show", 5s)) << c.name;
    } else {
      EXPECT_TRUE(first->err->Has("shell: a later copy cannot reach this one")) << c.name;
      std::ifstream in(sock);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "not a socket") << c.name << ": the file must be left as it was";
    }
    ASSERT_TRUE(first->process->Signal(SIGTERM));
    EXPECT_EQ(first->Wait(), 0) << c.name;
  }
}

TEST(InstanceFilesTest, FolderWritableByOthersGetsNoSocket) {
  qmtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  InstanceClaim claim = ClaimSingleInstance(dir.Path());
  EXPECT_EQ(claim.result, Claim::kUnprotected);
  EXPECT_THAT(claim.reason, HasSubstr("writable by others"));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("desktop.lock")));
}

// The requests an InstanceServer handed over, in order.
class RequestRecorder {
 public:
  InstanceServer::Handler Handler() {
    return [this](std::string_view request) {
      std::lock_guard lock(mu_);
      requests_.emplace_back(request);
      cv_.notify_all();
    };
  }
  // The requests once there are count of them (or whatever came by timeout).
  std::vector<std::string> WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    return requests_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
};

TEST(InstancePeerTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  qmtest::LogCapture log;
  qmtest::TempDir dir;
  RequestRecorder recorder;
  auto server = InstanceServer::Serve(dir.Path(), recorder.Handler());
  ASSERT_TRUE(server) << server.error().Text();
  // Loosen the folder and socket on purpose, so only the credential check
  // stands between another user and the window.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Join("desktop.sock").c_str(), 0666), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, dir.Join("desktop.sock").c_str(), sizeof(addr.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(4);
    // The server may refuse and close before the request is written; a
    // closed connection is its answer, not the child's failure.
    (void)send(fd, "terminals\n", 10, MSG_NOSIGNAL);
    close(fd);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  // A request of our own afterwards: once it arrives, the foreign one has
  // been dealt with (the server takes them in order).
  ASSERT_TRUE(RevealRunningInstance(base::Context::Background(), dir.Path(), kShowRequest));
  EXPECT_EQ(recorder.WaitFor(1, 5s), std::vector<std::string>{"show"});
  EXPECT_THAT(log.Lines(),
              Contains("shell: refused an instance request from another user (uid 65534)"));
}

base::UniqueFd ConnectAndSend(const std::string& path, std::string_view line) {
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return {};
  (void)send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
  return fd;
}

// One failed accept (out of descriptors) used to end the server for good,
// while every later launch was told it had reached this copy.
TEST(InstanceServerTest, KeepsServingAfterRunningOutOfDescriptors) {
  if (!qmtest::kDescriptorShortageTestable) GTEST_SKIP() << qmtest::kNoShortageUnderSanitizers;
  qmtest::LogCapture log;
  qmtest::TempDir dir;
  RequestRecorder recorder;
  auto server = InstanceServer::Serve(dir.Path(), recorder.Handler());
  ASSERT_TRUE(server) << server.error().Text();

  qmtest::DescriptorShortage shortage(256, qmtest::DescriptorShortage::kFill);
  shortage.FreeOne();
  // The client takes the last free descriptor, so the server's accept fails.
  base::UniqueFd queued = ConnectAndSend(dir.Join(kSocketFile), "terminals\n");
  ASSERT_TRUE(queued.valid());
  ASSERT_TRUE(log.WaitFor("shell: the instance socket could not accept a connection", 5s));
  shortage.Release();
  queued.Reset();

  // The queued request is taken once descriptors are back, and so is a new one.
  ASSERT_TRUE(RevealRunningInstance(base::Context::Background(), dir.Path(), kShowRequest));
  EXPECT_EQ(recorder.WaitFor(2, 5s), (std::vector<std::string>{"terminals", "show"}));
  int failure_lines = 0;
  for (const auto& line : log.Lines()) {
    failure_lines += line.find("could not accept") != std::string::npos;
  }
  EXPECT_EQ(failure_lines, 1) << "only the first failure of a run is logged";
}

TEST(GtkShellTest, PageTalksToTheCoreUnderXvfb) {
  if (!qmtest::Xvfb::Installed())
    GTEST_SKIP() << "Xvfb is not installed, so the GTK window cannot be tested";
  auto x = qmtest::Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  qmtest::TempHome home;
  qmtest::TempDir xdg;
  std::string shot = xdg.Join("shell-window.png");
  auto demo = DemoProcess::Start({"-screenshot", shot, "-panel"},
                                 demotest::GtkEnv((*x)->Display(), xdg.Path()));
  ASSERT_TRUE(demo) << demo.error().Text();

  EXPECT_TRUE(demo->out->WaitFor("message: hello", 30s)) << demo->err->Text();
  EXPECT_TRUE(demo->out->WaitFor("message: eval:42", 30s)) << demo->out->Text();
  // The page's policy lets it load nothing at all, its own origin included.
  EXPECT_TRUE(demo->out->WaitFor("message: fetch:failed", 30s)) << demo->out->Text();
  EXPECT_TRUE(demo->out->WaitFor("message: after:quarrymint-desktop:", 30s)) << demo->out->Text();
  EXPECT_TRUE(demo->out->WaitFor("screenshot: " + shot, 30s)) << demo->out->Text();
  // The panel's caller was answered by the cancel, and later panels are refused.
  EXPECT_TRUE(demo->out->WaitFor("panel: 0 paths", 30s)) << demo->out->Text();
  EXPECT_TRUE(demo->out->WaitFor("panel again: 0 paths", 5s)) << demo->out->Text();
  EXPECT_TRUE(demo->out->WaitFor("screenshot: " + shot + ".panel.png", 5s)) << demo->out->Text();
  EXPECT_TRUE(demo->err->Has("shell: launch: opening the window"));
  // A script (no click) that heads for the web is refused, not sent outside.
  EXPECT_TRUE(demo->err->Has("navigation: refused a \"https:\" address")) << demo->err->Text();
  EXPECT_TRUE(demo->err->Has("message handler dropped a page message: body is an object"));
  EXPECT_TRUE(std::filesystem::exists(shot));
  std::printf("window screenshot: %s\n", shot.c_str());
  // Keep it past the temporary folder for whoever inspects the run.
  std::error_code ec;
  std::filesystem::copy_file(shot,
                             std::filesystem::temp_directory_path() / "quarrymint-shell-window.png",
                             std::filesystem::copy_options::overwrite_existing, ec);

  ASSERT_TRUE(demo->process->Signal(SIGTERM));
  EXPECT_EQ(demo->Wait(15s), 0) << demo->err->Text();
  EXPECT_TRUE(demo->out->Has("message: {\"fn\":\"quitApp\"}"));
}

// Without a status-notifier host the tray library's fallback would read
// past the end of its icon search path (a crash under AddressSanitizer, and
// on plain desktops without a tray): the app then runs without a tray item.
TEST(GtkShellTest, SessionBusWithoutATrayHostRunsWithoutATray) {
  if (!qmtest::Xvfb::Installed())
    GTEST_SKIP() << "Xvfb is not installed, so the GTK window cannot be tested";
  if (!qmtest::PrivateBus::DaemonPath()) GTEST_SKIP() << "dbus-daemon is not installed";
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10s);
  base::Defer end(cancel);
  auto bus = qmtest::PrivateBus::Start(ctx);
  ASSERT_TRUE(bus) << bus.error().Text();
  auto x = qmtest::Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  qmtest::TempHome home;
  qmtest::TempDir xdg;
  std::vector<std::string> env = demotest::GtkEnv((*x)->Display(), xdg.Path());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + (*bus)->Address());
  env.push_back("TMPDIR=" + xdg.Path());
  auto demo = DemoProcess::Start({"-icon"}, env);
  ASSERT_TRUE(demo) << demo.error().Text();
  ASSERT_TRUE(demo->out->WaitFor("message: hello", 30s)) << demo->err->Text();
  // The quit-on-signal watcher is in place once the page has loaded.
  ASSERT_TRUE(demo->out->WaitFor("ready", 30s)) << demo->out->Text();
  EXPECT_TRUE(demo->err->WaitFor(
      "shell: tray: no status-notifier watcher on the session bus, so the app runs without a "
      "tray item",
      5s))
      << demo->err->Text();
  ASSERT_TRUE(demo->process->Signal(SIGTERM));
  EXPECT_EQ(demo->Wait(15s), 0) << demo->err->Text();
}

// Only the page itself may post "qm" messages: a frame of any kind put into
// it (data:, srcdoc, the web, even the app's own origin) is refused, so
// none of their scripts reaches the core.
TEST(GtkShellTest, NoFrameInsideThePageCanPostACall) {
  if (!qmtest::Xvfb::Installed())
    GTEST_SKIP() << "Xvfb is not installed, so the GTK window cannot be tested";
  auto x = qmtest::Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  qmtest::TempHome home;
  qmtest::TempDir xdg;
  auto demo = DemoProcess::Start({"-frames"}, demotest::GtkEnv((*x)->Display(), xdg.Path()));
  ASSERT_TRUE(demo) << demo.error().Text();
  // The page's policy stops the frames that fetch a document; a srcdoc frame
  // fetches nothing and is refused by the navigation policy instead.
  for (const char* scheme : {"data", "https", "quarrymint-desktop"}) {
    EXPECT_TRUE(demo->out->WaitFor(std::string("message: blocked: frame-src ") + scheme, 30s))
        << scheme << "\n"
        << demo->out->Text();
  }
  EXPECT_TRUE(demo->err->WaitFor("shell: navigation: refused a \"about:\" address", 30s))
      << demo->err->Text();
  EXPECT_FALSE(demo->out->Has("message: frame:")) << demo->out->Text();

  ASSERT_TRUE(demo->out->WaitFor("ready", 30s)) << demo->out->Text();
  ASSERT_TRUE(demo->process->Signal(SIGTERM));
  EXPECT_EQ(demo->Wait(15s), 0) << demo->err->Text();
  EXPECT_FALSE(demo->out->Has("message: frame:")) << demo->out->Text();
}

}  // namespace
}  // namespace qm::shell
