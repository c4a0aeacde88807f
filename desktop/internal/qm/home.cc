#include "desktop/internal/qm/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qm {
namespace {

std::string UserHomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // Without HOME, ask the user database, as a login shell would.
  struct passwd entry;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &entry, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return "";
}

// The path with "." and ".." resolved, doubled and trailing "/" dropped:
// the one spelling other programs compute for the same folder, so that
// names derived from it (the moved socket folder's digest) agree.
std::string cleaned(const std::filesystem::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

}  // namespace

std::string Home() {
  if (const char* set = std::getenv("QUARRYMINT_HOME"); set != nullptr && *set != '\0') {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(set, ec);
    if (ec) return set;
    return cleaned(absolute);
  }
  const std::string user_home = UserHomeFolder();
  if (user_home.empty()) return ".quarrymint";
  return cleaned(std::filesystem::path(user_home) / ".quarrymint");
}

}  // namespace qm
