// The quarrymint-vz program, run in temporary VM folders on the simulated
// machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include "vmhelper/process/state.h"
#include "vmhelper/common/vm_folder_test_util.h"

namespace vz::test {
namespace {

// A run without a status, or one that did not exit by itself, gives -1. No test expects that
// value, so such an end fails the comparison.
int ExitCode(const base::RunResult& r) {
  if (!r.status || !r.status->Exited()) return -1;
  return r.status->Code();
}

// Gives an empty word when nothing matches, so a wait for a given state simply goes on while the
// file is empty or missing its state.
std::string StateWord(const std::string& stateJSON) {
  std::string word;
  RE2::PartialMatch(stateJSON, R"re("state":"([a-z]+)")re", &word);
  return word;
}

// The log's messages without their time stamps; every line must carry one.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> out;
  std::string line, message;
  // Stepping past each newline means a final one adds no empty message: "a\nb\n" gives two lines.
  // A last line without a newline is still taken.
  for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
    end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    line = log.substr(start, end - start);
    EXPECT_TRUE(RE2::FullMatch(line, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*))", &message)) << line;
    out.push_back(message);
  }
  return out;
}

// Runs the program once per case, each in a fresh folder. A failure before the folder is entered
// must leave its files alone; a later one must rotate the log, log the fatal text and write a
// failed state.
TEST(HelperFatalTest, BadCommandLinesAndVmJsonGiveTheirTextAndStatusOne) {
  const std::string usage = "usage: quarrymint-vz --ssh-port <port> [--capsule-port <port>] <vm-dir>";
  // The fields come without their braces, so that a case can append its own before closing the
  // object.
  const std::string base = R"("cpus":2,"memoryMiB":1024,"disk":"disk.img","controlSocket":"c")";
  struct Case {
    std::string name;
    std::string vmJSON;  // empty: the folder's default
    std::vector<std::string> args;  // "DIR" stands for the folder
    std::string want;               // the whole standard error, or its start
    bool logged;                    // "fatal: " and the text in helper.log
  } cases[] = {
      {"no arguments", "", {}, usage + "\n", false},
      {"only a folder", "", {"DIR"}, usage + "\n", false},
      {"port 0", "", {"--ssh-port", "0", "DIR"}, "--ssh-port needs a port\n", false},
      {"second folder", "", {"--ssh-port", "22", "DIR", "x"}, "unexpected argument x\n", false},
      {"missing folder", "", {"--ssh-port", "22", "DIR/nope"}, "chdir ", false},
      {"no cpus", R"({"memoryMiB":1,"disk":"disk.img","controlSocket":"c"})",
       {"--ssh-port", "22", "DIR"}, "read vm.json: \"cpus\" is missing\n", true},
      {"not json", "{", {"--ssh-port", "22", "DIR"}, "read vm.json: invalid json", true},
      {"capsule without port", "{" + base + "}", {"--ssh-port", "22", "--capsule-port", "23", "DIR"},
       "--capsule-port needs capsuleVsockPort in vm.json\n", true},
      {"network without nic", "{" + base + R"(,"network":{"argv":["/bin/true"]},"nics":[]})",
       {"--ssh-port", "22", "DIR"}, "vm.json names a network process but no NIC\n", true},
      {"bad mac", "{" + base + R"(,"network":{"argv":[]},"macAddress":"zz"})",
       {"--ssh-port", "22", "DIR"}, "bad macAddress zz\n", true},
      {"missing disk", R"({"cpus":2,"memoryMiB":1024,"disk":"gone.img","controlSocket":"c"})",
       {"--ssh-port", "22", "DIR"}, "attach disks: open disk image gone.img: ", true},
      {"bad tag", "{" + base + R"(,"mounts":[{"tag":"","path":"/","guestPath":"/h","readOnly":true}]})",
       {"--ssh-port", "22", "DIR"}, "share tag : the tag is empty\n", true},
      {"too little memory", R"({"cpus":2,"memoryMiB":64,"disk":"disk.img","controlSocket":"c"})",
       {"--ssh-port", "22", "DIR"}, "validate: the memory size", true},
      // After the first state.json of this run.
      {"control socket taken",
       R"({"cpus":2,"memoryMiB":1024,"disk":"disk.img","controlSocket":"vm.json"})",
       {"--ssh-port", "22", "DIR"}, "control socket: bind vm.json: Address already in use\n", true},
  };
  // Stands for the state an earlier run left behind. Unlogged failures must keep it byte for byte,
  // and logged ones must replace it.
  const std::string previous =
      R"({"capsulePort":0,"networkGaveUp":false,"pid":1,"sshPort":22,"state":"stopped",)"
      R"("vmm":"virtualization"})"
      "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VmFolder vm;
    vm.Write("helper.log", "previous run\n");
    vm.Write("state.json", previous);
    if (!c.vmJSON.empty()) vm.Write("vm.json", c.vmJSON);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      // What follows "DIR" is kept, so "DIR/nope" becomes the folder's path with "/nope" after it.
      args.push_back(a.starts_with("DIR") ? vm.Path() + a.substr(3) : a);
    }
    base::RunResult r = vm.Run(args);
    EXPECT_EQ(ExitCode(r), 1);
    // Only the start is compared, because some texts end in a system or parser message that the
    // case leaves open. Cases that give the whole line include its newline.
    EXPECT_TRUE(r.stderr_text.starts_with(c.want)) << r.stderr_text;
    std::string log = vm.Read("helper.log");
    if (c.logged) {
      // Drops the newline that ends standard error; the log and state.json carry the text without
      // it.
      std::string text = r.stderr_text.substr(0, r.stderr_text.size() - 1);
      EXPECT_TRUE(Contains(log, " fatal: " + text + "\n")) << log;
      EXPECT_EQ(vm.Read("helper.log.1"), "previous run\n");
      // Every logged case passes ssh port 22, and the one that names a capsule port passes 23, so
      // the whole document can be predicted.
      StateDocument failed{
          .capsulePort = static_cast<std::uint16_t>(
              std::find(args.begin(), args.end(), "--capsule-port") != args.end() ? 23 : 0),
          .error = text,
          .pid = r.pid,
          .sshPort = 22,
          .state = "failed",
          .vmm = "virtualization"};
      EXPECT_EQ(vm.Read("state.json"), stateJSON(failed) + "\n");
    } else {
      EXPECT_EQ(log, "previous run\n") << "the folder is not entered yet";
      EXPECT_EQ(vm.Read("state.json"), previous);
    }
  }
}

// Gives each test its own folder and its own host port for ssh.
class HelperRunTest : public ::testing::Test {
 protected:
  std::uint16_t ssh_ = FreePort();
  VmFolder vm_;
};

TEST_F(HelperRunTest, RunningHelperForwardsAndStopsOnSigtermWithStatusZero) {
  // The boot time of 1.5 s leaves room to read the "starting" document before "running" replaces
  // it.
  vm_.Write("guest.json", R"({"bootMs":1500,"services":[{"port":22,"kind":"echo"}]})");
  auto p = vm_.Start({"--ssh-port", std::to_string(ssh_), vm_.Path()});
  ASSERT_TRUE(p) << p.error().Text();
  std::string first;
  // The first content that is not empty is kept and compared whole below, so a half-written
  // document would fail the test as well.
  ASSERT_TRUE(WaitForFile(vm_.Join("state.json"), [&](const std::string& s) {
    first = s;
    return !s.empty();
  }));
  EXPECT_EQ(first, R"({"capsulePort":0,"networkGaveUp":false,"pid":)" + std::to_string(p->Pid()) +
                       R"(,"sshPort":)" + std::to_string(ssh_) +
                       R"(,"state":"starting","vmm":"virtualization"})" + "\n");

  ASSERT_TRUE(WaitForFile(vm_.Join("state.json"),
                          [](const std::string& s) { return StateWord(s) == "running"; }));
  // Forward a connection both ways, with a half-close from the client.
  base::UniqueFd conn = Dial(ssh_);
  ASSERT_TRUE(conn.valid());
  // Three MiB is meant to exceed what the sockets along the way hold, and the extra 17 bytes keep
  // the size from being a multiple of a usual buffer size, so the last read is a partial one.
  std::string payload(3 * 1024 * 1024 + 17, '\0');
  // The values repeat only every 256 bytes, since 7 is odd, so data lost or shifted by other
  // amounts shows up in the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  // Writing needs its own thread: the echo comes back while the payload is still going out, and
  // with nobody reading it the full buffers would stall both directions.
  std::thread writer([&] {
    (void)base::WriteAll(conn.get(), payload);
    // Ends the client's sending side only. The echo service sees the end of input, and the rest of
    // its answer still comes back.
    shutdown(conn.get(), SHUT_WR);
  });
  std::string echoed = ReadAll(conn.get());
  writer.join();
  EXPECT_EQ(echoed.size(), payload.size());
  // Compared as a plain condition, so a failure does not print both payloads.
  EXPECT_TRUE(echoed == payload);

  // Nothing the helper opened would reach a program it executes.
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(p->Pid()) + "/fdinfo")) {
    int fd = std::stoi(entry.path().filename().string());
    // Standard input, output and error are left out, as a program normally hands them on.
    if (fd <= 2) continue;
    std::string info = base::ReadFile(entry.path().string()).value_or("");
    std::string flags;
    if (!RE2::PartialMatch(info, R"(flags:\s*([0-7]+))", &flags)) continue;  // closed meanwhile
    // The kernel prints these flags in octal, hence base 8, and includes the close-on-exec bit
    // among them.
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u)
        << "descriptor " << fd << " -> "
        << std::filesystem::read_symlink("/proc/" + std::to_string(p->Pid()) + "/fd/" +
                                         std::to_string(fd));
  }

  ASSERT_TRUE(p->Signal(SIGTERM));
  base::RunResult r = p->Wait(base::Context::Background());
  EXPECT_EQ(ExitCode(r), 0);
  EXPECT_EQ(StateWord(vm_.Read("state.json")), "stopped");
  // The whole list is compared in order, so an additional message fails the test too; the
  // forwarded connection, for one, must log nothing.
  EXPECT_EQ(Messages(vm_.Read("helper.log")),
            (std::vector<std::string>{
                "starting pid " + std::to_string(r.pid) + " cpus=2 memoryMiB=1024",
                "state starting",
                "state running",
                "ssh: 127.0.0.1:" + std::to_string(ssh_) + " -> vsock:22",
                "state stopping",
                "state stopped",
            }));
  EXPECT_EQ(vm_.Read("serial.log"), "simulated guest: booted\n");
}

// One SIGTERM is enough, whenever it comes: one that the booting guest
// cannot take yet is carried out once it runs.
TEST_F(HelperRunTest, ASigtermWhileStartingStopsTheGuestOnceItRuns) {
  vm_.Write("guest.json", R"({"bootMs":1500})");
  auto p = vm_.Start({"--ssh-port", std::to_string(ssh_), vm_.Path()});
  ASSERT_TRUE(p) << p.error().Text();
  // The signal goes out as soon as "starting" is on disk, with most of the 1.5 s boot normally
  // still ahead.
  ASSERT_TRUE(WaitForFile(vm_.Join("state.json"),
                          [](const std::string& s) { return StateWord(s) == "starting"; }));
  ASSERT_TRUE(p->Signal(SIGTERM));
  // The wait carries a time limit, because a lost SIGTERM would leave the guest running with
  // nothing else to end it.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kNever);
  base::RunResult r = p->Wait(ctx);
  cancel();
  EXPECT_EQ(ExitCode(r), 0) << vm_.Read("helper.log");
  EXPECT_EQ(StateWord(vm_.Read("state.json")), "stopped");
  auto messages = Messages(vm_.Read("helper.log"));
  auto at = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m); };
  // Checked on its own: a missing message gives end(), and the last comparison below would accept
  // that as a later position.
  EXPECT_NE(at("state stopping"), messages.end());
  // Taken up while starting (the usual case), it is logged before the guest runs.
  if (at("SIGTERM while starting: the guest is asked to stop as soon as it runs") !=
      messages.end()) {
    // The iterators belong to one vector, so comparing them compares places in the log. A missing
    // message in the middle of the chain gives end(), which is not less than anything, and the
    // next comparison fails.
    EXPECT_LT(at("SIGTERM while starting: the guest is asked to stop as soon as it runs"),
              at("state running"));
    EXPECT_LT(at("state running"), at("SIGTERM: asking the guest to stop now that it runs"));
    EXPECT_LT(at("SIGTERM: asking the guest to stop now that it runs"), at("state stopping"));
  }
}

// A guest that powers off gives status 0, while one that fails after its start gives 2, which
// keeps it apart from the 1 of a failed start-up.
TEST_F(HelperRunTest, GuestEndsGiveTheirExitStatus) {
  struct Case {
    std::string service;
    int code;
    std::string state;
    std::string line;   // a log line that must be there
    std::string error;  // the cause state.json gives, if any
  } cases[] = {
      {R"({"port":1024,"kind":"poweroff"})", 0, "stopped", "state stopped", ""},
      {R"({"port":1024,"kind":"crash","text":"kernel panic"})", 2, "failed",
       "stopped with error: kernel panic", "kernel panic"},
      // A task on the helper's main queue that throws fails the machine
      // cleanly instead of aborting the process.
      {R"({"port":1024,"kind":"throw","text":"no thread could start"})", 2, "failed",
       "stopped with error: a task on queue main threw: no thread could start",
       "a task on queue main threw: no thread could start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    // A folder for each case, in place of the fixture's, keeps one case's log and state out of the
    // next.
    VmFolder vm;
    std::uint16_t capsule = FreePort();
    vm.Write("vm.json",
             R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c","capsuleVsockPort":1024})");
    vm.Write("guest.json", R"({"services":[)" + c.service + "]}");
    auto p = vm.Start({"--ssh-port", std::to_string(FreePort()), "--capsule-port",
                       std::to_string(capsule), vm.Path()});
    ASSERT_TRUE(p);
    base::UniqueFd conn = Dial(capsule);  // the guest ends itself when reached
    ASSERT_TRUE(conn.valid());
    base::RunResult r = p->Wait(base::Context::Background());
    EXPECT_EQ(ExitCode(r), c.code);
    std::string stateJSON = vm.Read("state.json");
    EXPECT_EQ(StateWord(stateJSON), c.state);
    // The last document still names the forwarded port, although the forward has ended with the
    // guest.
    EXPECT_TRUE(Contains(stateJSON, "\"capsulePort\":" + std::to_string(capsule))) << stateJSON;
    if (c.error.empty()) {
      // Without a cause the key has to be absent, not merely empty.
      EXPECT_FALSE(Contains(stateJSON, "\"error\"")) << stateJSON;
    } else {
      EXPECT_TRUE(Contains(stateJSON, "\"error\":\"" + c.error + "\"")) << stateJSON;
    }
    auto messages = Messages(vm.Read("helper.log"));
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.line), messages.end());
    // The listener's own line shows that the connection went through the capsule forward.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "capsule: 127.0.0.1:" + std::to_string(capsule) + " -> vsock:1024"),
              messages.end());
  }
}

TEST_F(HelperRunTest, FailedStartEndsWithStatusOneAndStateFailed) {
  vm_.Write("guest.json", R"({"startError":"no bootable device"})");
  base::RunResult r = vm_.Run({"--ssh-port", std::to_string(ssh_), vm_.Path()});
  EXPECT_EQ(ExitCode(r), 1);
  EXPECT_EQ(StateWord(vm_.Read("state.json")), "failed");
  auto messages = Messages(vm_.Read("helper.log"));
  ASSERT_GE(messages.size(), 2u);
  // The cause is logged before the state changes, so these are the last two lines, in this order.
  EXPECT_EQ(messages[messages.size() - 2], "start failed: no bootable device");
  EXPECT_EQ(messages.back(), "state failed");
}

TEST_F(HelperRunTest, RefusedAndUnansweredConnectsCloseTheClient) {
  vm_.Write("vm.json",
            R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c","capsuleVsockPort":1024})");
  // ssh answers after the 10 s time-out; nothing listens on the capsule port.
  vm_.Write("guest.json", R"({"services":[{"port":22,"kind":"echo","answerAfterMs":10300}]})");
  std::uint16_t capsule = FreePort();
  auto p = vm_.Start({"--ssh-port", std::to_string(ssh_), "--capsule-port",
                      std::to_string(capsule), vm_.Path()});
  ASSERT_TRUE(p);

  // The helper accepts the client before it knows whether the guest port answers. Dialling
  // therefore succeeds, and the refusal shows only as a stream that ends without a byte.
  base::UniqueFd refused = Dial(capsule);
  ASSERT_TRUE(refused.valid());
  EXPECT_EQ(ReadAll(refused.get()), "");
  base::UniqueFd late = Dial(ssh_);
  ASSERT_TRUE(late.valid());
  EXPECT_EQ(ReadAll(late.get()), "") << "closed by the time-out";
  // The client can see its connection close before the log line is written, so the line is waited
  // for.
  ASSERT_TRUE(WaitForFile(vm_.Join("helper.log"), [](const std::string& log) {
    return Contains(log, "ssh: vsock connect to port 22 not answered in time\n");
  }));
  EXPECT_TRUE(Contains(vm_.Read("helper.log"),
                       "capsule: vsock connect: vsock port 1024: connection refused\n"));
  // The helper has to survive both failed connects and still stop normally.
  ASSERT_TRUE(p->Signal(SIGTERM));
  EXPECT_EQ(ExitCode(p->Wait(base::Context::Background())), 0);
}

TEST_F(HelperRunTest, HostPortInUseIsFatal) {
  // The holder stays open until the test ends, so the port is taken for the helper's whole run.
  base::UniqueFd holder(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(ssh_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder.get(), 1), 0);
  // The ssh port is bound only once the guest runs, so this failure comes after the "running"
  // state and still gives status 1.
  base::RunResult r = vm_.Run({"--ssh-port", std::to_string(ssh_), vm_.Path()});
  EXPECT_EQ(ExitCode(r), 1);
  EXPECT_EQ(r.stderr_text,
            "ssh listener: bind 127.0.0.1:" + std::to_string(ssh_) + ": Address already in use\n");
}

TEST_F(HelperRunTest, LogsRotateUnlessRebootedAndTheMachineKeepsItsIdentity) {
  vm_.Write("guest.json", R"({"runForMs":0})");  // powers off as soon as it booted
  for (const char* name : {"helper.log", "net.log", "serial.log"}) {
    vm_.Write(name, std::string("old ") + name + "\n");
    // With a ".1" file already there, rotation has to replace it: "old helper.log" moves into
    // helper.log.1 and "older" is gone.
    vm_.Write(std::string(name) + ".1", "older\n");
  }
  // Text that is no identifier must be replaced by a new one instead of stopping the run.
  vm_.Write("machine-id", "not an identifier");
  // A folder where the own machine keeps its variable store: it cannot be
  // built, and the guest runs on the virtualization layer.
  std::filesystem::create_directory(vm_.Join("edk2-vars"));
  vm_.Write("vm.json",
            R"({"cpus":1,"memoryMiB":512,"disk":"disk.img","controlSocket":"c","vmm":"hypervisor",
                "mounts":[{"tag":"src","path":")" + vm_.Path() + R"(","guestPath":"/src","readOnly":false}]})");
  // Both runs use the same arguments, as a reboot in place passes its own on unchanged.
  const std::vector<std::string> args = {"--ssh-port", std::to_string(ssh_), vm_.Path()};
  ASSERT_EQ(ExitCode(vm_.Run(args)), 0);
  for (const char* name : {"helper.log", "net.log", "serial.log"}) {
    EXPECT_EQ(vm_.Read(std::string(name) + ".1"), std::string("old ") + name + "\n");
  }
  std::string log = vm_.Read("helper.log");
  auto messages = Messages(log);
  ASSERT_GE(messages.size(), 3u);
  // The machine is chosen before the start-up step, so the fallback is logged ahead of "starting
  // pid".
  EXPECT_EQ(messages[0],
            "vmm: the VM monitor could not run the VM (open edk2-vars: Is a directory); "
            "running it on Apple's Virtualization framework");
  EXPECT_EQ(messages[1], "share " + vm_.Path() + " -> /src (tag src, writable)");
  EXPECT_TRUE(messages[2].starts_with("starting pid "));
  // The state names the layer the guest really ran on, not the "hypervisor" that vm.json asked
  // for.
  EXPECT_TRUE(Contains(vm_.Read("state.json"), "\"vmm\":\"virtualization\""));
  std::string id = vm_.Read("machine-id");
  EXPECT_NE(id, "not an identifier");
  std::string vars = vm_.Read("efi-vars");
  EXPECT_FALSE(vars.empty());

  // The image a reboot in place starts appends to the logs and keeps the rest.
  ASSERT_EQ(ExitCode(vm_.Run(args, {"QUARRYMINT_VZ_REBOOTED="})), 0);
  // Still the file from the first rotation: a second one would have put the first run's log here.
  EXPECT_EQ(vm_.Read("helper.log.1"), "old helper.log\n");
  std::string after = vm_.Read("helper.log");
  // The earlier log as a prefix, together with a greater size, shows that the second run appended
  // to it.
  EXPECT_TRUE(after.starts_with(log)) << after;
  EXPECT_GT(after.size(), log.size());
  EXPECT_EQ(vm_.Read("machine-id"), id);
  EXPECT_EQ(vm_.Read("efi-vars"), vars);
}

}  // namespace
}  // namespace vz::test
