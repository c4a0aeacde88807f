#include "base/process/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace base {

namespace {

// As the child would see path, which is relative to its folder dir.
std::string FromFolder(std::string_view dir, const std::string& path) {
  if (dir.empty() || path.starts_with('/')) return path;
  std::string joined(dir);
  if (!joined.ends_with('/')) joined += '/';
  return joined + path;
}

// 0 when path is a file the caller may execute, else the errno that says why
// not.
int CheckExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::access(path.c_str(), X_OK) != 0) return errno;
  return 0;
}

std::string DefaultPath() {
  if (const char* env = std::getenv("PATH"); env != nullptr) return env;
  const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string path(n, '\0');
  ::confstr(_CS_PATH, path.data(), n);
  path.resize(n - 1);
  return path;
}

}  // namespace

Expected<std::string> LookPath(std::string_view name, std::optional<std::string_view> path,
                               std::string_view dir) {
  const std::string file(name);
  if (file.empty()) return Fail(ErrExecutableNotFound);
  if (file.find('/') != std::string::npos) {
    if (const int err = CheckExecutable(FromFolder(dir, file)); err != 0) {
      return Fail(Error::FromErrno(file, err));
    }
    return file;
  }
  const std::string search = path ? std::string(*path) : DefaultPath();
  std::optional<Error> denied;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = search.find(':', start);
    std::string_view folder =
        std::string_view(search).substr(start, colon == std::string::npos ? colon : colon - start);
    if (folder.empty()) folder = ".";
    std::string candidate(folder);
    if (!candidate.ends_with('/')) candidate += '/';
    candidate += file;
    const int err = CheckExecutable(FromFolder(dir, candidate));
    if (err == 0) return candidate;
    // Like execvp: a file we may not run is reported only when nothing
    // better turns up further on.
    if (err == EACCES && !denied) denied = Error::FromErrno(candidate, err);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (denied) return Fail(*denied);
  return Fail(ErrExecutableNotFound);
}

}  // namespace base
