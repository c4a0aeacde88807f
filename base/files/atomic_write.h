// Replacing a file so that readers see either the old content or the new,
// never a mix, and a crash never leaves a half-written file in its place.
//
//   if (auto ok = base::WriteFileAtomic(home + "/state.json", doc, 0600); !ok)
//     return base::Fail("save state", ok.error());
//
// The new content goes into a temporary file "<name>.<random>.tmp" beside the
// target, created exclusively, written, flushed to disk and given its mode
// before it is renamed over the target. The temporary file never outlives a
// failure.
//
// Thread-safety: may be called from any thread; concurrent writers of one
// path each replace it whole, the last rename winning.
#ifndef BASE_FILES_ATOMIC_WRITE_H_
#define BASE_FILES_ATOMIC_WRITE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Writes bytes to path with mode (exactly, regardless of the umask), creating
// missing parent folders with mode 0755, or 0700 when mode gives the group and
// others nothing. Errors carry errno and name the path.
Expected<> WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace base

#endif  // BASE_FILES_ATOMIC_WRITE_H_
