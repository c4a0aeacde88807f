#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/files.h"
#include "platform/dispatch/main_queue.h"
#include "platform/hv/host.h"
#include "vmhelper/process/args.h"
#include "vmhelper/process/descriptor_limit.h"
#include "vmhelper/process/helper_process.h"
#include "vmhelper/common/log.h"
#include "vmhelper/process/network_process.h"
#include "vmhelper/process/nic_sockets.h"
#include "vmhelper/virtiofs/virtio_fs.h"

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

// SIGTERM waits, blocked in every thread, until the signal source on the
// main queue reads it. Blocked before any thread starts (threads take the
// mask of the thread that starts them), no thread can take it and lose it,
// and one that came during a reboot in place, before the exec, is still
// pending in the new image.
void holdTerm() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

void runHelper(int argc, char** argv) {
  holdTerm();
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
  h.failOnFatal();
  char cwd[PATH_MAX];
  h.argv = std::vector<std::string>(argv, argv + argc);
  if (getcwd(cwd, sizeof cwd) != nullptr) h.argv = withAbsoluteFolder(std::move(h.argv), cwd);
  if (!h.rebooted) {
    for (const char* name : {"helper.log", "net.log", "serial.log"}) keepPrevious(name);
  }
  (void)openLog("helper.log");
  rlim_t descriptorLimit = raiseDescriptorLimit();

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
  std::size_t openFiles =
      openFilesPerShare(descriptorLimit, h.cfg.mounts ? h.cfg.mounts->size() : std::size_t{1});
  h.fileSystemDevice =
      [openFiles](const MountConfig& mount) -> MonitorResult<std::shared_ptr<VirtioDevice>> {
    return VirtioFS::create(mount.tag, mount.path, mount.readOnly, nullptr, openFiles);
  };
  h.chooseMachine(std::move(*nicEnds));
  h.makeServices();
  h.rememberState();

  // SIGTERM is taken on the main queue, never by its default action: it is
  // blocked (holdTerm), not ignored, since ignoring it would throw away one
  // that is pending already.
  auto term = dispatch::SignalSource::Make(SIGTERM, main);
  if (!term) die("SIGTERM source: " + term.error().Text());
  h.term = std::move(*term);
  h.term->setEventHandler([&h] { h.onTerm(); });
  h.term->resume();
  signal(SIGPIPE, SIG_IGN);
  // A task that throws, on any queue, ends the machine as failed with its
  // cause logged, instead of taking the process down with no state written.
  main.setFailureHandler([&h, &main](const std::string& cause) {
    main.async([&h, cause] { h.taskFailed(cause); });
  });

  main.async([&h] { h.startupStep(); });
  dispatch::Main();
}

}  // namespace vz
