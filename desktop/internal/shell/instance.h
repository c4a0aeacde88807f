// One copy of the application per home folder.
//
// The first copy holds an exclusive lock on "desktop.lock" for its whole life
// and listens on "desktop.sock" beside it. A later copy finds the lock taken,
// asks the first to show its window (or to open the Terminals route) over the
// socket, and exits:
//
//   InstanceClaim claim = ClaimSingleInstance(dir);
//   if (claim.result == Claim::kAnother) {
//     RevealRunningInstance(ctx, dir, "show");
//     return;
//   }
//   auto server = InstanceServer::Serve(dir, [&](std::string_view request) { ... });
//
// Both files live in the data folder, which must belong to this user and be
// writable by no one else; the socket is owner-only, and each side checks the
// other's user with SO_PEERCRED.
//
// Thread-safety: the functions may be called from any thread; an
// InstanceServer calls its handler on its own task, one request at a time.
#ifndef DESKTOP_INTERNAL_SHELL_INSTANCE_H_
#define DESKTOP_INTERNAL_SHELL_INSTANCE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace qm::shell {

inline constexpr char kLockFile[] = "desktop.lock";
inline constexpr char kSocketFile[] = "desktop.sock";
// What a later copy sends.
inline constexpr char kShowRequest[] = "show";
inline constexpr char kTerminalsRequest[] = "terminals";

// QUARRYMINT_HOME made absolute, else ".quarrymint" in the user's home
// folder; nothing when neither is known (a shared temporary folder is no
// place for a fixed-name lock).
std::optional<std::string> DataDir();

enum class Claim {
  // This process is the only copy and holds the lock.
  kOnly,
  // Another process holds the lock.
  kAnother,
  // The lock could not be taken for another reason: run without protection.
  kUnprotected,
};

struct InstanceClaim {
  Claim result = Claim::kUnprotected;
  // Held for the life of the process when result is kOnly.
  base::UniqueFd lock;
  // Why there is no protection (kUnprotected).
  std::string reason;
};

// Creates dir (0700) when missing and takes the lock without waiting.
InstanceClaim ClaimSingleInstance(const std::string& dir);

// Sends request to the copy that serves dir's socket, giving up when ctx
// ends. A socket served by another user is left alone.
base::Expected<> RevealRunningInstance(const base::Context& ctx, const std::string& dir,
                                       std::string_view request);

class InstanceServer {
 public:
  // Calls handler with the request line ("show" when the peer sent nothing
  // or anything else); peers of another user are refused.
  using Handler = std::function<void(std::string_view request)>;

  // Removes a stale socket file (only when it is a socket) and listens.
  // REQUIRES: the caller holds dir's lock, so no other copy listens there.
  static base::Expected<std::unique_ptr<InstanceServer>> Serve(const std::string& dir,
                                                               Handler handler);
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  // Stops listening and waits for the serving task.
  ~InstanceServer();

 private:
  struct Impl;
  explicit InstanceServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_INSTANCE_H_
