// Reading a file that another process may be holding open.
//
// Settings and snapshot files are rewritten by other programs (the daemon,
// the companion tool, an editor) while we read them. Where the operating
// system locks a file that another process has open, a read must be retried
// for a short while; every read of such shared files goes through
// RetryWhileHeld so that rule lives in one place:
//
//   base::Expected<std::string> bytes = qm::heldfile::ReadFile(path);
//   if (!bytes && bytes.error().Errno() == ENOENT) return Defaults();
//
// Linux locks are advisory: an open or a read never fails because another
// process holds the file, so no failure counts as a held file here and the
// operation runs exactly once.
//
// Thread-safety: the functions keep no state.
#ifndef INTERNAL_HELDFILE_HELDFILE_H_
#define INTERNAL_HELDFILE_HELDFILE_H_

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"

namespace qm::heldfile {

// How long a held file is retried where holding one makes reads fail. No
// failure counts as a held file on this system, so the window is never
// waited out.
inline constexpr std::chrono::nanoseconds heldFor = std::chrono::seconds(2);

// Runs op and returns its outcome; op runs exactly once (see above).
base::Expected<> RetryWhileHeld(const std::function<base::Expected<>()>& op);

// The whole content of path, read as base::ReadFile reads (no wait on a
// FIFO, regular files only, size capped). Failures name the path and keep
// the errno, so a missing file is told apart with Errno() == ENOENT.
base::Expected<std::string> ReadFile(const std::string& path);

}  // namespace qm::heldfile

#endif  // INTERNAL_HELDFILE_HELDFILE_H_
