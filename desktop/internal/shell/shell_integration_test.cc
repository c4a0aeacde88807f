// The shell as real processes: two copies handing over through desktop.sock,
// stale and foreign socket files, a peer of another user, and the GTK window
// under Xvfb with a page served from the app scheme.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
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
#include "desktop/internal/shell/demo_test_util.h"
#include "desktop/internal/shell/instance.h"
#include "testing/log_capture.h"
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
  ASSERT_TRUE(first->out->WaitFor("ready", 10s)) << first->err->Text();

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
  ASSERT_TRUE(first->out->WaitFor("ready", 10s)) << first->err->Text();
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
    ASSERT_TRUE(first->out->WaitFor("ready", 10s)) << c.name << first->err->Text();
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

TEST(InstancePeerTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  qmtest::LogCapture log;
  qmtest::TempDir dir;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> requests;
  auto server = InstanceServer::Serve(dir.Path(), [&](std::string_view request) {
    std::lock_guard lock(mu);
    requests.emplace_back(request);
    cv.notify_all();
  });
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
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !requests.empty(); }));
  EXPECT_EQ(requests, std::vector<std::string>{"show"});
  EXPECT_THAT(log.Lines(),
              Contains("shell: refused an instance request from another user (uid 65534)"));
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
  EXPECT_TRUE(demo->out->WaitFor("message: eval:42", 10s)) << demo->out->Text();
  EXPECT_TRUE(demo->out->WaitFor("message: fetch:404", 10s)) << "only \"/\" exists on the origin\n"
                                                             << demo->out->Text();
  EXPECT_TRUE(demo->out->WaitFor("message: after:quarrymint-desktop:", 10s)) << demo->out->Text();
  EXPECT_TRUE(demo->out->WaitFor("screenshot: " + shot, 10s)) << demo->out->Text();
  // The panel's caller was answered by the cancel, and later panels are refused.
  EXPECT_TRUE(demo->out->WaitFor("panel: 0 paths", 10s)) << demo->out->Text();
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

}  // namespace
}  // namespace qm::shell
