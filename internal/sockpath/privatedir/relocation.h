// Where sockets whose natural path is too long for a unix socket address are
// moved: a base folder that only the user can write to.
//
//   base::Expected<std::string> dir = RelocationBase();
//   if (!dir) Keep(long_path);  // dir.error() says why each candidate failed
//   else Use(*dir + "/qmd-0123456789ab/api.sock");
//
// The candidates come from the environment: XDG_RUNTIME_DIR, then the user's
// cache folder (XDG_CACHE_HOME when it is absolute, else $HOME/.cache).
//
// Thread-safety: reads the environment, which no other thread may change
// meanwhile; otherwise free of shared state.
#ifndef INTERNAL_SOCKPATH_PRIVATEDIR_RELOCATION_H_
#define INTERNAL_SOCKPATH_PRIVATEDIR_RELOCATION_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::privatedir {

// The user's cache folder, or nullopt when neither an absolute
// XDG_CACHE_HOME nor HOME is set.
std::optional<std::string> userCacheDir();

// The candidate bases in order: XDG_RUNTIME_DIR when set and not empty, then
// the user's cache folder when there is one.
std::vector<std::string> RelocationBases();

// The first of RelocationBases() that CheckBase accepts; otherwise "no
// directory only you can write to was found: " and every refusal, joined
// by "; ".
base::Expected<std::string> RelocationBase();

// RelocationBase over the given candidates and judgement.
base::Expected<std::string> pickBase(
    const std::vector<std::string>& candidates,
    const std::function<base::Expected<>(std::string_view)>& check);

// LOCALAPPDATA without trailing slashes and backslashes, then
// "\Quarrymint\run"; empty when LOCALAPPDATA is unset or empty. Only the
// Windows build of the product puts sockets there.
std::string WindowsRunDir();

}  // namespace qm::privatedir

#endif  // INTERNAL_SOCKPATH_PRIVATEDIR_RELOCATION_H_
