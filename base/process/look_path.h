// Finding a program by its bare name on a PATH, the way execvp does: the
// folders in order, an empty entry meaning the working folder, the first
// regular file the caller may execute winning.
//
//   auto path = base::LookPath("git");        // the application's PATH
//   if (!path && base::Is(path.error(), base::ErrExecutableNotFound)) ...
//
// Thread-safety: free of shared state; without an explicit PATH it reads the
// process environment, which a concurrent setenv() must not change.
#ifndef BASE_PROCESS_LOOK_PATH_H_
#define BASE_PROCESS_LOOK_PATH_H_

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// No folder on the PATH holds the program. Carries ENOENT.
inline const Error ErrExecutableNotFound =
    Error::FromErrno("executable file not found in $PATH", ENOENT);

// The path to start for name: name itself when it holds a "/" (checked to be
// an executable file), else the first match on path (absent: the application's
// PATH, or the system's default PATH when that is unset). Matches found
// through a relative folder stay relative and are judged from the folder dir
// (empty: the working folder), where the child will start.
//
// Errors: ErrExecutableNotFound; or, when the only matches could not be
// executed, the reason (EACCES) for the first of them.
Expected<std::string> LookPath(std::string_view name,
                               std::optional<std::string_view> path = std::nullopt,
                               std::string_view dir = {});

}  // namespace base

#endif  // BASE_PROCESS_LOOK_PATH_H_
