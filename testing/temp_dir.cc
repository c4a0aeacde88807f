/*
 * Owns a folder through its path: an empty path means nothing is owned, which is how a moved-from
 * object skips the cleanup. Removal goes depth first and works on links themselves, not their
 * targets.
 */
#include "testing/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/error.h"
#include "base/files/files.h"

namespace qmtest {

TempDir::TempDir(std::string_view prefix) {
  base::Expected<std::string> path = base::MakeTempDir(prefix);
  if (!path) {
    std::fprintf(stderr, "qmtest::TempDir: %s\n", path.error().Text().c_str());
    std::abort();
  }
  path_ = std::move(*path);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first, since its path is about to be overwritten and nothing
    // else would remove it.
    if (!path_.empty()) RemoveTree(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string TempDir::Join(std::string_view name) const {
  std::string out = path_;
  out += '/';
  out += name;
  return out;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // With lstat a link to a folder is not a directory, so it is unlinked below and its target is
  // never entered.
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Must precede opendir: listing needs read permission, and removing entries needs write and
  // search.
  chmod(path.c_str(), 0700);
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      RemoveTree(path + "/" + std::string(name));
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

}  // namespace qmtest
