// The network helper process: the separate program vm.json names that carries
// the guest's frames to the outside, started with the NIC wires, watched,
// started again when it dies and stopped when the helper ends.
//
//   vz::NetworkProcess net({.argv = cfg.network->argv, .main = &main}, &networkEnds);
//   net.spawn();        // start-up, the respawn timer, "respawn-network"
//   ...
//   net.stop();         // the helper ends: end of file on its stdin, SIGTERM
//
// The child gets exactly these descriptors: 0 the read end of a pipe whose
// write end only the helper holds (the lifeline: end of file when the helper
// lets go of it or ends), 1 and 2 net.log opened for appending (not open when
// net.log cannot be opened), and 3 + i the network end of NIC i. Nothing else
// is open in it, its signal mask is empty and every signal has its default
// action (the helper itself ignores SIGTERM and SIGPIPE).
//
// A child that exits while the helper is not shutting down is started again
// after respawnDelay; after maxRespawns respawns in a row without a run of
// healthyRun the helper gives up ("networkGaveUp" in the state document)
// until respawnOnRequest(). A failed pipe or spawn counts as a respawn.
//
// Thread-safety: made, used and destroyed on the main queue only (the exit
// watch and the respawn timer run there too).
#ifndef VMHELPER_PROCESS_NETWORK_PROCESS_H_
#define VMHELPER_PROCESS_NETWORK_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/dispatch/process_source.h"
#include "platform/dispatch/queue.h"

namespace vz {

struct NetworkSettings {
  // argv[0] is the program's path, used as it stands; empty: no process.
  std::vector<std::string> argv{};
  dispatch::Queue* main = nullptr;
  std::string logPath = "net.log";
  // Descriptors the spawn moves out of the child's numbering range are kept
  // at or above this floor (see networkFDFloor).
  int fdFloor = 16;
  std::chrono::milliseconds respawnDelay{1000};
  std::chrono::milliseconds healthyRun{60000};
  int maxRespawns = 20;
  // Runs on the main queue whenever gaveUp() changes, so that state.json
  // can follow it.
  std::function<void()> gaveUpChanged = [] {};
  std::function<dispatch::Clock::time_point()> now = [] { return dispatch::Clock::now(); };
};

// The lowest number the network ends may have: above every descriptor the
// child is given by number (0 to 2 + nicCount), and never below 16.
int networkFDFloor(std::size_t nicCount);

class NetworkProcess {
 public:
  // REQUIRES: networkEnds outlives the process object and stays unchanged.
  NetworkProcess(NetworkSettings settings, const std::vector<base::UniqueFd>* networkEnds);
  NetworkProcess(const NetworkProcess&) = delete;
  NetworkProcess& operator=(const NetworkProcess&) = delete;
  ~NetworkProcess();

  // Whether vm.json names a network process.
  bool configured() const;
  // Starts the process unless one runs or none is configured.
  void spawn();
  // The control socket's "respawn-network": after a give-up, a fresh budget
  // and a spawn; otherwise nothing.
  void respawnOnRequest();
  // The helper ends: no more respawns, end of file on the child's stdin and
  // SIGTERM. Does not wait.
  void stop();
  // As stop, then waits up to about 2 s (40 tries 50 ms apart) for the child
  // to end, for a reboot in place.
  void stopAndReap();

  pid_t pid() const { return pid_; }
  bool gaveUp() const { return gaveUp_; }
  int respawns() const { return respawns_; }

 private:
  void scheduleRespawn();
  void exited(pid_t pid);
  void closeLifeline();

  NetworkSettings settings_;
  const std::vector<base::UniqueFd>* networkEnds_;
  pid_t pid_ = 0;
  int stdin_ = -1;  // the lifeline's write end
  int respawns_ = 0;
  bool gaveUp_ = false;
  bool shuttingDown_ = false;
  dispatch::Clock::time_point startedAt_;
  std::unique_ptr<dispatch::ProcessSource> watch_;
  // Timers queued on the main queue hold a weak reference: they do nothing
  // once the object is gone.
  std::shared_ptr<NetworkProcess*> self_;
};

}  // namespace vz

#endif  // VMHELPER_PROCESS_NETWORK_PROCESS_H_
