// Starting a child from a Command with posix_spawn: program lookup, argv and
// environment, the working folder, a new session, and the standard streams
// wired to /dev/null, the application's own, or fresh pipes. Internal to
// base/process; callers use process.h.
//
//   auto child = SpawnChild(cmd);
//   if (!child) return child.error();          // nothing left to reap
//   ... poll child->stdout_read, reap child->pid ...
//
// Thread-safety: SpawnChild may run on many threads at once.
#ifndef BASE_PROCESS_SPAWN_H_
#define BASE_PROCESS_SPAWN_H_

#include <sys/types.h>

#include "base/error.h"
#include "base/process/command.h"
#include "base/process/fd.h"

namespace base::process_internal {

struct Child {
  pid_t pid = -1;
  // The child leads a session (and process group) of its own, numbered pid.
  bool own_group = false;
  // The application's ends of the pipes the command asked for (every stream
  // that is not empty, discarded or inherited); non-blocking.
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// Starts the child. On failure no process is left behind and the error says
// `start "<program>"` with the cause and its errno.
Expected<Child> SpawnChild(const Command& cmd);

}  // namespace base::process_internal

#endif  // BASE_PROCESS_SPAWN_H_
