#include "desktop/internal/qm/notices.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace qm {

std::string NoticesPath() {
  // Here the links are resolved on purpose: the notices ship with the real
  // executable, wherever a link to it was started from.
  return noticesPathFor("/proc/self/exe");
}

std::string noticesPathFor(const std::string& exe) {
  if (exe.empty()) return "";
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(exe, ec);
  if (ec) return "";
  const std::filesystem::path folder = resolved.parent_path();
  for (const std::filesystem::path& candidate :
       {folder / "THIRD-PARTY-NOTICES.txt",
        (folder / ".." / "Resources" / "THIRD-PARTY-NOTICES.txt").lexically_normal()}) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate.string();
  }
  return "";
}

}  // namespace qm
