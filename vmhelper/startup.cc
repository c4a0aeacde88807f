#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/files.h"
#include "platform/dispatch/main_queue.h"
#include "platform/hv/host.h"
#include "vmhelper/args.h"
#include "vmhelper/helper.h"
#include "vmhelper/log.h"
#include "vmhelper/network.h"
#include "vmhelper/nic_sockets.h"
#include "vmhelper/virtio_fs.h"

namespace vz {
namespace {

// The previous run's file becomes name.1 (an older name.1 goes).
void keepPrevious(const std::string& name) {
  if (access(name.c_str(), F_OK) != 0) return;
  std::string older = name + ".1";
  (void)unlink(older.c_str());
  (void)rename(name.c_str(), older.c_str());
}

// The command line with the VM folder argument replaced by absolute, so
// that the image a reboot in place executes (whose working directory is the
// VM folder already) finds the same folder.
std::vector<std::string> withAbsoluteFolder(std::vector<std::string> argv,
                                            const std::string& absolute) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--ssh-port" || argv[i] == "--capsule-port") {
      ++i;
      continue;
    }
    if (!argv[i].starts_with('/')) argv[i] = absolute;
    break;
  }
  return argv;
}

std::string resolveSelf() {
  char path[PATH_MAX];
  if (realpath("/proc/self/exe", path) == nullptr) die("cannot resolve this helper's own path");
  return path;
}

}  // namespace

void runHelper(int argc, char** argv) {
  dispatch::Queue& main = dispatch::MainQueue();
  // Never destroyed: the process ends by exiting, with threads still running.
  Helper& h = *new Helper(main);

  auto args = parseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!args) die(args.error().Text());
  h.sshPort = args->sshPort;
  h.capsulePort = args->capsulePort;
  h.vmDir = args->vmDir;

  h.rebooted = getenv(std::string(kRebootEnv).c_str()) != nullptr;
  unsetenv(std::string(kRebootEnv).c_str());  // no child inherits it

  h.selfExecutable = resolveSelf();

  if (chdir(h.vmDir.c_str()) != 0) {
    die("chdir " + h.vmDir + ": " + std::strerror(errno));
  }
  char cwd[PATH_MAX];
  h.argv = std::vector<std::string>(argv, argv + argc);
  if (getcwd(cwd, sizeof cwd) != nullptr) h.argv = withAbsoluteFolder(std::move(h.argv), cwd);
  if (!h.rebooted) {
    for (const char* name : {"helper.log", "net.log", "serial.log"}) keepPrevious(name);
  }
  (void)openLog("helper.log");

  auto text = base::ReadFile("vm.json");
  if (!text) die("read vm.json: " + text.error().Text());
  auto cfg = DecodeVMConfig(*text);
  if (!cfg) die("read vm.json: " + cfg.error().Text());
  h.cfg = std::move(*cfg);

  if (h.capsulePort != 0 && !h.cfg.capsuleVsockPort) {
    die("--capsule-port needs capsuleVsockPort in vm.json");
  }

  h.nicMACs = nicList(h.cfg);
  if (h.cfg.network && h.nicMACs.empty()) die("vm.json names a network process but no NIC");
  auto nicEnds = nicSockets(h.nicMACs.size(), h.networkEnds, networkFDFloor(h.nicMACs.size()));
  if (!nicEnds) die(nicEnds.error().Text());

  h.hypervisor = hv::HostHypervisor();
  h.fileSystemDevice =
      [](const MountConfig& mount) -> MonitorResult<std::shared_ptr<VirtioDevice>> {
    return VirtioFS::create(mount.tag, mount.path, mount.readOnly);
  };
  h.chooseMachine(std::move(*nicEnds));
  h.makeServices();

  // SIGTERM is taken on the main queue, never by its default action.
  signal(SIGTERM, SIG_IGN);
  auto term = dispatch::SignalSource::Make(SIGTERM, main);
  if (!term) die("SIGTERM source: " + term.error().Text());
  h.term = std::move(*term);
  h.term->setEventHandler([&h] { h.onTerm(); });
  h.term->resume();
  signal(SIGPIPE, SIG_IGN);

  main.async([&h] { h.startupStep(); });
  dispatch::Main();
}

}  // namespace vz
