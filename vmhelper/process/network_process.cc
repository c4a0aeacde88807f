/*
 * Runs one child program at a time on the main queue and restarts it when it dies. spawn lays out
 * the child's descriptors, starts it and arms an exit watch; the watch calls exited, which reaps
 * the child and passes on to scheduleRespawn, whose timer calls spawn again. Failures inside spawn
 * enter the same path, so they draw on the same budget. A non-zero pid_ marks a child not yet
 * handled by exited and keeps spawn from starting a second one.
 */
#include "vmhelper/process/network_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "vmhelper/common/log.h"

extern char** environ;

namespace vz {
namespace {

// A close-on-exec copy of fd at floor or above; fd itself is closed.
base::UniqueFd keepAboveFloor(base::UniqueFd fd, int floor) {
  // An invalid descriptor passes through unchanged and a failed copy comes back invalid, so
  // callers need only one valid() check.
  if (!fd.valid() || fd.get() >= floor) return fd;
  return base::UniqueFd(fcntl(fd.get(), F_DUPFD_CLOEXEC, floor));
}

// posix_spawn's file actions and attributes, released on every path.
struct SpawnPlan {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

// 3 + nicCount is the first number past the child's own: 13 NICs give 16, 14 give 17.
int networkFDFloor(std::size_t nicCount) { return std::max(16, 3 + static_cast<int>(nicCount)); }

// startedAt_ calls now() through settings_, which is declared earlier and so already holds the
// moved settings. self_ is the only lasting strong reference; when it goes, the weak copies in
// timers expire.
NetworkProcess::NetworkProcess(NetworkSettings settings,
                               const std::vector<base::UniqueFd>* networkEnds)
    : settings_(std::move(settings)),
      networkEnds_(networkEnds),
      startedAt_(settings_.now()),
      self_(std::make_shared<NetworkProcess*>(this)) {}

// The watch goes first so that its handler cannot run on a dying object. A child still running
// gets end of file here, but no signal.
NetworkProcess::~NetworkProcess() {
  watch_.reset();
  closeLifeline();
}

bool NetworkProcess::configured() const { return !settings_.argv.empty(); }

void NetworkProcess::closeLifeline() {
  // -1 marks the lifeline as closed already, so stop, exited and the destructor can each call this
  // in any order.
  if (stdin_ == -1) return;
  close(stdin_);
  stdin_ = -1;
}

void NetworkProcess::spawn() {
  if (pid_ != 0 || !configured()) return;
  const int floor = settings_.fdFloor;

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    log(std::string("network: pipe: ") + std::strerror(errno));
    // Counted like a failed spawn, so the network comes back on its own.
    return scheduleRespawn();
  }
  // Owned here until the child exists, so each early return below closes the write end.
  base::UniqueFd lifeline(ends[1]);
  // Moved above the child's numbering range, so that placing one descriptor
  // never overwrites another that is still to be placed.
  base::UniqueFd readEnd = keepAboveFloor(base::UniqueFd(ends[0]), floor);
  base::UniqueFd netLog =
      keepAboveFloor(base::UniqueFd(open(settings_.logPath.c_str(),
                                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)),
                     floor);
  if (!readEnd.valid()) {
    log(std::string("network: pipe: ") + std::strerror(errno));
    return scheduleRespawn();
  }

  // The child carries out the file actions in the order they are added.
  SpawnPlan plan;
  posix_spawn_file_actions_adddup2(&plan.actions, readEnd.get(), 0);
  if (netLog.valid()) {
    posix_spawn_file_actions_adddup2(&plan.actions, netLog.get(), 1);
    posix_spawn_file_actions_adddup2(&plan.actions, netLog.get(), 2);
  } else {
    posix_spawn_file_actions_addclose(&plan.actions, 1);
    posix_spawn_file_actions_addclose(&plan.actions, 2);
  }
  const auto& nics = *networkEnds_;
  for (std::size_t i = 0; i < nics.size(); ++i) {
    posix_spawn_file_actions_adddup2(&plan.actions, nics[i].get(), 3 + static_cast<int>(i));
  }
  // Must come last: the sources of the copies above lie at or above the floor, inside the range
  // closed here. With 3 NICs, 0 to 5 stay open and 6 upwards are closed.
  posix_spawn_file_actions_addclosefrom_np(&plan.actions, 3 + static_cast<int>(nics.size()));
  // The helper blocks and ignores signals for its own reasons; the child
  // starts with the defaults, so that SIGTERM stops it.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&plan.attr, &none);
  posix_spawnattr_setsigdefault(&plan.attr, &all);
  // Without these flags posix_spawn ignores the mask and the default set given above.
  posix_spawnattr_setflags(&plan.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const std::string& a : settings_.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&child, argv[0], &plan.actions, &plan.attr, argv.data(), environ);
  readEnd.Reset();
  netLog.Reset();
  if (rc != 0) {
    log("network: spawn " + settings_.argv[0] + ": " + std::strerror(rc));
    return scheduleRespawn();
  }

  pid_ = child;
  stdin_ = lifeline.Release();
  startedAt_ = settings_.now();
  log("network: started pid " + std::to_string(child));
  auto watch = dispatch::ProcessSource::Make(child, *settings_.main);
  if (!watch) {
    // Without a watch the exit would go unseen; reap it from a thread and
    // report it on the main queue instead.
    std::weak_ptr<NetworkProcess*> weak = self_;
    dispatch::Queue* main = settings_.main;
    std::thread([weak, main, child] {
      siginfo_t info{};
      // WNOWAIT leaves the child a zombie, so its pid cannot be reused before exited reaps it on
      // the main queue.
      while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      main->async([weak, child] {
        if (auto self = weak.lock()) (*self)->exited(child);
      });
    }).detach();
    return;
  }
  watch_ = std::move(*watch);
  watch_->setEventHandler([this, child] { exited(child); });
  watch_->resume();
}

void NetworkProcess::exited(pid_t pid) {
  int status = 0;
  // The child has already ended when this is called, so the wait only collects its status. That
  // status is logged raw: exit code 1 shows as 256.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (watch_) {
    watch_->cancel();
    watch_.reset();
  }
  closeLifeline();
  pid_ = 0;
  log("network: pid " + std::to_string(pid) + " exited (status " + std::to_string(status) + ")");
  // Cleared before scheduleRespawn counts, so a death after a healthy run counts as the first of a
  // new row.
  if (settings_.now() - startedAt_ >= settings_.healthyRun) respawns_ = 0;
  if (!shuttingDown_) scheduleRespawn();
}

void NetworkProcess::scheduleRespawn() {
  ++respawns_;
  // With maxRespawns 20, calls 1 to 20 each queue a start and call 21 gives up, which makes 21
  // starts in all.
  if (respawns_ > settings_.maxRespawns) {
    gaveUp_ = true;
    log("network: gave up after " + std::to_string(settings_.maxRespawns) +
        " respawns; the box has no network until the provider asks again");
    settings_.gaveUpChanged();
    return;
  }
  std::weak_ptr<NetworkProcess*> weak = self_;
  settings_.main->asyncAfter(settings_.respawnDelay, [weak] {
    auto self = weak.lock();
    // stop may have come during the delay, so the flag is checked again when the timer fires.
    if (!self || (*self)->shuttingDown_) return;
    (*self)->spawn();
  });
}

void NetworkProcess::respawnOnRequest() {
  // Without a give-up, a child is running or a respawn is already queued, and a second start would
  // be too many.
  if (!gaveUp_) return;
  gaveUp_ = false;
  respawns_ = 0;
  log("network: respawning on the provider's request");
  settings_.gaveUpChanged();
  spawn();
}

void NetworkProcess::stop() {
  // Set before the child can end, so that exited does not schedule another start.
  shuttingDown_ = true;
  closeLifeline();
  // The guard matters: kill with pid 0 would signal the helper's own process group.
  if (pid_ > 0) kill(pid_, SIGTERM);
}

void NetworkProcess::stopAndReap() {
  stop();
  if (pid_ <= 0) return;
  // Polls here because exited cannot run while this call occupies the main queue.
  for (int i = 0; i < 40; ++i) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r != 0) break;  // reaped, or an error: either way nothing to wait for
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vz
