// The control socket: its file, its peers, and the helper's answers to every
// command, read byte for byte through a real socket.
#include <gtest/gtest.h>

#include <optional>
#include <poll.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/files/files.h"
#include "vmhelper/common/log.h"
#include "vmhelper/common/vm_folder_test_util.h"
#include "vmhelper/process/control_answers.h"
#include "vmhelper/process/control_socket.h"
#include "vmhelper/process/helper_process.h"
#include "vmhelper/process/state.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;

// Exercises serveControl and a whole Helper through real unix sockets and compares the answers as
// bytes. DialUnix opens a connection and Ask makes one complete exchange on it, while tests that
// need a silent client hold the descriptor themselves. The fixtures enter a temporary folder, so
// the relative name c.sock resolves there; one serves an echoing answer function, the other a
// Helper with a simulated guest. For the Helper, Make comes first, then StartUp for a running
// machine or ServeOnly for one still starting. Answers run on the main queue, so tests read state
// such as the network process's pid through main_->sync.
base::UniqueFd DialUnix(const std::string& path) {
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Leaves at least the last byte of the zeroed field untouched, so the path stays terminated; a
  // longer path is cut short instead of overrunning sun_path.
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// Sends command (nothing at all for nullopt: the client only half-closes)
// and reads the answer to its end.
std::string Ask(const std::string& path, std::optional<std::string> command) {
  base::UniqueFd fd = DialUnix(path);
  if (!fd.valid()) return "<no connection>";
  if (command) {
    (void)base::WriteAll(fd.get(), *command);
  } else {
    // The helper's read then returns 0 at once, which serve turns into an empty command, instead
    // of waiting out receiveTimeout. The receiving direction stays open for the answer.
    shutdown(fd.get(), SHUT_WR);
  }
  // The helper reads once and closes after its answer, so end of file marks the answer's end and a
  // sent command needs no half-close.
  return ReadAll(fd.get());
}

// Runs in the temporary folder, as the helper runs in its VM folder.
class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // emplace destroys an earlier EnteredVmFolder before making the next one, so a test may call
    // SetUp again within one run.
    entered_.emplace(vm_);
    ASSERT_TRUE(entered_->Entered());
  }

  VmFolder vm_;
  // Declared after vm_ so that it is destroyed before the folder it was made from.
  std::optional<EnteredVmFolder> entered_;
  std::unique_ptr<dispatch::Queue> main_ = dispatch::Queue::Serial("test.main");
};

class ControlSocketTest : public InFolder {
 protected:
  // The answer puts brackets around the command, so a test sees exactly what decodeCommand left
  // after trimming.
  base::Expected<> Serve(const std::string& path, int maxClients = 8) {
    return serveControl({.path = path,
                         .main = main_.get(),
                         .answer = [](const std::string& c) { return "got [" + c + "]\n"; },
                         .maxClients = maxClients});
  }
};

// Whether the helper has answered (or closed) within wait.
bool Answered(int fd, std::chrono::milliseconds wait = 0ms) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  // A zero wait only looks at the present state. poll reports a hang-up even though only POLLIN
  // was asked for, so a closed connection counts; a time-out (0) or an error (-1) gives false.
  return poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

TEST_F(ControlSocketTest, AnIdleClientDelaysNoOtherClient) {
  ASSERT_TRUE(Serve("c.sock"));
  base::UniqueFd idle = DialUnix("c.sock");
  ASSERT_TRUE(idle.valid());
  EXPECT_EQ(Ask("c.sock", "status"), "got [status]\n");
  // Serving clients one after another would first have ended the idle one's read at its time-out
  // and sent it "got []", leaving something to read here.
  EXPECT_FALSE(Answered(idle.get())) << "status waited for the idle client's time-out";
  shutdown(idle.get(), SHUT_WR);
  EXPECT_EQ(ReadAll(idle.get()), "got []\n");
}

TEST_F(ControlSocketTest, ClientsBeyondTheBoundWaitForAFreeConnection) {
  ASSERT_TRUE(Serve("c.sock", 2));
  // Order matters: the first two connections take both slots, and the third stays in the listen
  // backlog because acceptLoop takes a slot before it accepts.
  base::UniqueFd first = DialUnix("c.sock"), second = DialUnix("c.sock");
  base::UniqueFd waiting = DialUnix("c.sock");
  ASSERT_TRUE(first.valid() && second.valid() && waiting.valid());
  // Connecting and writing succeed before the helper accepts: the kernel completes the connection
  // and keeps the bytes until serve reads them.
  ASSERT_TRUE(base::WriteAll(waiting.get(), "status"));
  // Only an unbounded server answers here; a bounded one never does.
  EXPECT_FALSE(Answered(waiting.get(), 200ms)) << "served while two idle clients held the socket";
  // Ends the first client's read, so its thread answers, closes and gives its slot back; only then
  // can the waiting client be accepted.
  shutdown(first.get(), SHUT_WR);
  EXPECT_EQ(ReadAll(first.get()), "got []\n");
  EXPECT_EQ(ReadAll(waiting.get()), "got [status]\n");
  shutdown(second.get(), SHUT_WR);
  EXPECT_EQ(ReadAll(second.get()), "got []\n");
}

TEST_F(ControlSocketTest, SocketIsOwnerOnlyAndReplacesAStaleOne) {
  // A socket left by an earlier run.
  {
    // Closing a bound unix socket leaves its file behind, and a new bind to that name would fail
    // with EADDRINUSE unless serveControl removed it first.
    base::UniqueFd stale(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{.sun_family = AF_UNIX, .sun_path = "c.sock"};
    ASSERT_EQ(bind(stale.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ASSERT_TRUE(Serve("c.sock"));
  struct stat st {};
  ASSERT_EQ(lstat("c.sock", &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Ask("c.sock", "status\n"), "got [status]\n");
  EXPECT_EQ(Ask("c.sock", std::nullopt), "got []\n");
  // Seven bytes decode to seven runes: two spaces, U+FFFD for the broken byte, a space, x, a space
  // and a tab. Trimming keeps runes 2 to 4, so the inner space survives and U+FFFD comes back as
  // EF BF BD.
  EXPECT_EQ(Ask("c.sock", "  \xff x \t"), "got [\xEF\xBF\xBD x]\n");
}

TEST_F(ControlSocketTest, AnotherKindOfFileAtThePathIsNeverRemoved) {
  vm_.Write("c.sock", "precious");
  auto ok = Serve("c.sock");
  ASSERT_FALSE(ok);
  // removeStaleSocket unlinks only what lstat reports as a socket, so the regular file stays and
  // bind itself reports the conflict.
  EXPECT_EQ(ok.error().Text(), "control socket: bind c.sock: Address already in use");
  EXPECT_EQ(vm_.Read("c.sock"), "precious");
}

TEST_F(ControlSocketTest, PathsUpTo103BytesBind) {
  std::string dir = vm_.Path() + "/";
  // Keeps the unsigned subtractions below from wrapping and leaves room for a file name of at
  // least four bytes.
  ASSERT_LT(dir.size(), 100u);
  // With a 40-byte dir, 63 letters make exactly 103 bytes, the value of kMaxSocketPath, and 64
  // letters make the refused 104.
  std::string fits = dir + std::string(103 - dir.size(), 'a');
  std::string over = dir + std::string(104 - dir.size(), 'b');
  ASSERT_TRUE(Serve(fits)) << fits;
  EXPECT_EQ(Ask(fits, "x"), "got [x]\n");
  auto err = Serve(over);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "socket path too long (104 bytes): " + over);
}

TEST_F(ControlSocketTest, PeersOfAnotherUserGetNoAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_TRUE(Serve("c.sock"));
  // Open the file to everyone, so that only the peer check stands in the way.
  ASSERT_EQ(chmod("c.sock", 0666), 0);
  // Search permission on the folder is needed to reach the socket in it; without it the child's
  // connect would fail before any peer check.
  ASSERT_EQ(chmod(vm_.Path().c_str(), 0711), 0);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  std::string path = vm_.Join("c.sock");
  // Only the calling thread exists in the child, so it keeps to plain system calls and leaves
  // through _exit, which runs no destructors or exit handlers of the test binary.
  pid_t child = fork();
  if (child == 0) {
    close(pipefd[0]);
    // Distinct exit codes tell a failed setuid (2) from a failed connect (3).
    if (setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    (void)!send(fd, "status", 6, MSG_NOSIGNAL);  // the helper may have closed already
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) (void)!write(pipefd[1], buf, n);
    _exit(0);
  }
  // The parent's copy of the write end must go, or ReadAll would never see end of file after the
  // child exits.
  close(pipefd[1]);
  std::string got = ReadAll(pipefd[0]);
  close(pipefd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 proves that the child did connect, so the empty output below means a refusal and not
  // a failed dial.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, "");
  // serve logs the refusal before the connection is closed, and the child exits only after seeing
  // that close, so no waiting is needed here.
  EXPECT_TRUE(
      Contains(vm_.Read("helper.log"), " control socket: refused a client running as uid 65534\n"));
  EXPECT_EQ(Ask("c.sock", "still"), "got [still]\n") << "the own user is still served";
}

// The helper itself, on the simulated machine, answering through its socket.
class ControlCommandsTest : public InFolder {
 protected:
  // Also called by hand between cases, so h_ may be null: before the first Make, or after an
  // earlier TearDown. The network is stopped and the Helper destroyed in one block on the main
  // queue, so no other block there runs between the two.
  void TearDown() override {
    if (h_) {
      h_->balloonPolicy.reset();
      main_->sync([&] {
        h_->network->stop();
        h_.reset();
      });
    }
    InFolder::TearDown();
  }

  // extra is spliced into an open JSON object, so it is empty or starts with a comma. arrange runs
  // before makeServices, in time for settings such as respawnDelay.
  void Make(const std::string& extra, const std::function<void(Helper&)>& arrange = {}) {
    h_ = std::make_unique<Helper>(*main_);
    if (arrange) arrange(*h_);
    auto cfg = DecodeVMConfig(R"({"cpus":1,"memoryMiB":1024,"disk":"disk.img",)"
                              R"("controlSocket":"c.sock")" +
                              extra + "}");
    ASSERT_TRUE(cfg) << cfg.error().Text();
    h_->cfg = *cfg;
    h_->guest = guest_;
    h_->nicMACs = nicList(h_->cfg);
    main_->sync([&] {
      h_->chooseMachine({});
      h_->makeServices();
    });
  }
  // The start-up step: the socket, the network process, the machine.
  void StartUp() {
    // Returning from startupStep does not mean that the guest has booted, so the wait for
    // "running" in state.json follows.
    main_->sync([&] { h_->startupStep(); });
    ASSERT_TRUE(WaitForFile(vm_.Join("state.json"),
                            [](const std::string& s) { return Contains(s, "running"); }));
  }
  // Opens the socket without the start-up step, so the Helper answers while its state is still
  // starting.
  void ServeOnly() {
    auto ok = serveControl({.path = "c.sock", .main = main_.get(), .answer = [this](auto& c) {
                              return h_->controlAnswer(c);
                            }});
    ASSERT_TRUE(ok);
  }
  // The whole status line, compared as one string, so key order and the final newline count. The
  // pid is the test's own because the Helper runs in this process.
  std::string Doc(const std::string& state) {
    return R"({"capsulePort":0,"networkGaveUp":false,"pid":)" + std::to_string(getpid()) +
           R"(,"sshPort":0,"state":")" + state + R"(","vmm":"virtualization"})" + "\n";
  }

  std::shared_ptr<vzf::SimulatedGuest> guest_ = std::make_shared<vzf::SimulatedGuest>();
  std::unique_ptr<Helper> h_;
};

TEST_F(ControlCommandsTest, RunningHelperAnswersEveryCommandByteForByte) {
  guest_->ignoresStopRequests = true;  // "stop" must not end the test binary
  // The service's threads may outlive the test: they hold what they fill.
  struct Clock {
    std::mutex mu;
    std::string lines;  // guarded by mu
    std::promise<void> got;
    // Must follow got: members are initialised in declaration order, and this one takes its future
    // from the promise.
    std::future<void> gotten = got.get_future();
  };
  auto clock = std::make_shared<Clock>();
  guest_->serve(5, [clock](base::UniqueFd fd) {
    std::string line = ReadAll(fd.get());
    std::lock_guard lock(clock->mu);
    if (clock->lines.empty()) clock->got.set_value();
    clock->lines += line;
  });
  // The "sleep" mode keeps the fake network process alive, so respawn-network meets one that is
  // already running.
  Make(std::string(R"(,"clockPort":5,"network":{"argv":[")") + QM_VZ_FAKE_NETWORK + R"(",")" +
       vm_.Join("record") + R"(","sleep"]},"macAddress":"02:00:00:00:00:01")");
  StartUp();
  const std::string ok = "{\"ok\":true}\n";
  const std::string unknown = "{\"ok\":false,\"error\":\"unknown command\"}\n";
  auto report = [](int target) {
    return "{\"ok\":true,\"targetMiB\":" + std::to_string(target) +
           ",\"memoryMiB\":1024,\"minimumMiB\":128}\n";
  };
  // The cases run in order against one Helper and build on each other: "balloon 512" changes what
  // the next "balloon" reports, and "stop" changes the next "status".
  struct Case {
    std::optional<std::string> command;
    std::string want;
  } cases[] = {
      {"status", Doc("running")},
      {"status\n", Doc("running")},
      {"Status", unknown},
      {std::nullopt, unknown},
      {"nonsense", unknown},
      {"respawn-network", ok},
      {"sync-time", ok},
      {"balloon", report(1024)},
      {"balloon 0", "{\"ok\":false,\"error\":\"the size must be between 128 and 1024 MiB\"}\n"},
      {"balloon 1.5", "{\"ok\":false,\"error\":\"balloon takes a whole number of MiB\"}\n"},
      {"balloon \t+512 \n", report(512)},
      {"balloon", report(512)},
      {"balloonx", unknown},
      {"stop", ok},
      {"status", Doc("stopping")},
      {"stop", ok},
  };
  pid_t networkPid = 0;
  main_->sync([&] { networkPid = h_->network->pid(); });
  for (const Case& c : cases) {
    EXPECT_EQ(Ask("c.sock", c.command), c.want) << c.command.value_or("<nothing>");
  }
  pid_t after = 0;
  main_->sync([&] { after = h_->network->pid(); });
  EXPECT_EQ(after, networkPid) << "respawn-network left the running process alone";
  // The clock message arrives on the service's own thread, so the test waits for the promise
  // before it reads lines.
  ASSERT_EQ(clock->gotten.wait_for(kNever), std::future_status::ready);
  std::lock_guard lock(clock->mu);
  // FullMatch accepts exactly one line of digits, a dot and nine more digits; a second clock
  // message would fail it.
  EXPECT_TRUE(RE2::FullMatch(clock->lines, R"(\d+\.\d{9}\n)")) << clock->lines;
  std::string log = vm_.Read("helper.log");
  EXPECT_TRUE(Contains(log, " balloon: target 512 MiB\n")) << log;
  EXPECT_TRUE(Contains(log, " state stopping\n")) << log;
}

TEST_F(ControlCommandsTest, GivingUpTheNetworkAndRespawningItReachStateJson) {
  const std::string program = vm_.Join("net");  // missing until the test puts it there
  Make(R"(,"network":{"argv":[")" + program + R"(",")" + vm_.Join("record") +
           R"(","sleep"]},"macAddress":"02:00:00:00:00:01")",
       [](Helper& h) {
         // A short delay and a low bound let the helper give up on the missing program quickly.
         h.networkSettings.respawnDelay = 1ms;
         h.networkSettings.maxRespawns = 2;
       });
  StartUp();
  ASSERT_TRUE(WaitForFile(vm_.Join("state.json"), [](const std::string& s) {
    return Contains(s, "\"networkGaveUp\":true");
  })) << vm_.Read("state.json");
  EXPECT_TRUE(Contains(Ask("c.sock", "status"), "\"networkGaveUp\":true"));

  ASSERT_EQ(symlink(QM_VZ_FAKE_NETWORK, program.c_str()), 0);
  EXPECT_EQ(Ask("c.sock", "respawn-network"), "{\"ok\":true}\n");
  // Read without waiting, so the cleared networkGaveUp must be in the file before the answer to
  // respawn-network goes out.
  EXPECT_EQ(vm_.Read("state.json"), Doc("running"));
  // The new process writes this record itself, after it has started, so here the test has to wait.
  EXPECT_TRUE(WaitForFile(vm_.Join("record"),
                          [](const std::string& r) { return Contains(r, "run pid="); }));
}

// The SIGTERM handler's road, called on the main queue as the signal source
// calls it: the boot can only complete after the handler has run.
TEST_F(ControlCommandsTest, SigtermWhileStartingStopsTheGuestOnceItRuns) {
  guest_->ignoresStopRequests = true;  // the guest's end would end the test binary
  guest_->bootTime = 50ms;
  Make("");
  main_->sync([&] {
    h_->startupStep();
    h_->onTerm();
    h_->onTerm();  // a second one changes nothing
  });
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"), [](const std::string& l) {
    return Contains(l, " state stopping\n");
  })) << vm_.Read("helper.log");
  // Read without waiting: state.json must already say stopping when the log line appears.
  EXPECT_TRUE(Contains(vm_.Read("state.json"), "\"state\":\"stopping\""));
  std::vector<std::string> messages;
  const std::string log = vm_.Read("helper.log");
  for (std::string_view rest = log; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The extra 1 skips the newline; min keeps the cut in range when the last line has none.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    // Drops the prefix up to the first space. In a line without a space find gives npos, npos + 1
    // wraps to 0, and the line is kept whole.
    messages.emplace_back(line.substr(line.find(' ') + 1));
  }
  std::erase_if(messages, [](const std::string& m) {
    return !m.starts_with("state ") && !m.starts_with("SIGTERM");
  });
  // Comparing the full list checks order and count together: a second SIGTERM that logged or acted
  // again would add an entry.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "state starting",
                          "SIGTERM while starting: the guest is asked to stop as soon as it runs",
                          "state running",
                          "SIGTERM: asking the guest to stop now that it runs",
                          "state stopping",
                      }));
}

TEST_F(ControlCommandsTest, CommandsRefusedOutsideRunningOrWithoutTheirService) {
  struct Case {
    // The two sync-time cases show the order of the checks: without a clock port the missing port
    // is named even though the VM is starting, and with one the state is.
    std::string extra;  // more vm.json
    std::string command;
    std::string error;
  } cases[] = {
      {"", "respawn-network", "this VM has no network process"},
      {"", "sync-time", "this VM has no clock port"},
      {R"(,"clockPort":5)", "sync-time", "the VM is starting"},
      {"", "balloon 512", "the VM is starting"},
      {"", "stop", "the VM cannot be asked to stop in state starting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Each case gets a fresh Helper in the same folder. The c.sock left by the previous case is a
    // stale socket to serveControl, which replaces it, so Ask reaches the new Helper.
    TearDown();
    SetUp();
    Make(c.extra);
    ServeOnly();
    EXPECT_EQ(Ask("c.sock", c.command), errorAnswer(c.error));
  }
}

}  // namespace
}  // namespace vz::test
