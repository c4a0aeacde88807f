#include "desktop/internal/qm/launcher.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/process/environment.h"
#include "base/process/look_path.h"

namespace qm {
namespace {

// The working folder as the application started: a relative executable
// path counts from there even if the application changes folder later.
// Taken at first use, which the initializer below puts before main runs
// (or earlier, when another initializer asks first); never changed after.
const std::string& StartFolder() {
  static const auto* const folder = [] {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return new std::string(ec ? std::string() : cwd.string());
  }();
  return *folder;
}
[[maybe_unused]] const bool kStartFolderTaken = !StartFolder().empty();

// p with "." and ".." resolved by text and no trailing slash.
std::string Clean(const std::string& p) {
  std::string out = std::filesystem::path(p).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The application's tool folders, in search order; none when its place is
// unknown.
std::vector<std::string> ToolFolders(const std::string& exe) {
  if (exe.empty()) return {};
  const std::string dir = std::filesystem::path(exe).parent_path().string();
  return {Clean(dir + "/bin"), Clean(dir + "/../Resources/bin")};
}

// Identifies the running executable's file, links followed.
struct FileID {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;

  static FileID Of(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
  }
  bool Same(const struct stat& st) const { return known && st.st_dev == dev && st.st_ino == ino; }
};

bool IsSelf(const std::string& path, const FileID& self) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && self.Same(st);
}

std::optional<std::string> SearchFolders(std::span<const std::string_view> names,
                                         const std::string& exe, const FileID& self) {
  if (exe.empty()) return std::nullopt;
  std::vector<std::string> folders = ToolFolders(exe);
  folders.push_back(std::filesystem::path(exe).parent_path().string());
  for (const std::string& folder : folders) {
    for (std::string_view name : names) {
      std::string candidate = folder + "/" + std::string(name) + std::string(exeSuffix);
      struct stat st;
      if (::stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || self.Same(st)) continue;
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> SearchPath(std::span<const std::string_view> names,
                                      const Launcher& launcher, const FileID& self) {
  const std::optional<std::string> path = base::EnvValue(launcher.Env, "PATH");
  // An empty PATH names no folder at all, not the working folder.
  if (!path || path->empty()) return std::nullopt;
  for (std::string_view name : names) {
    base::Expected<std::string> hit =
        base::LookPath(std::string(name) + std::string(exeSuffix), *path);
    // A hit through a relative PATH entry lies in whatever folder the
    // application happens to be in: not a tool to trust.
    if (!hit || !hit->starts_with('/') || IsSelf(*hit, self)) continue;
    return *hit;
  }
  return std::nullopt;
}

std::string ExecutableOf(const Launcher& launcher) {
  return launcher.Executable ? launcher.Executable() : std::string();
}

}  // namespace

Launcher Launcher::System() {
  return Launcher{.Executable = executablePath, .Env = base::Environ()};
}

std::string executablePath() {
  // The path given to execve, as the kernel recorded it; /proc/self/exe
  // would have resolved the links an installation may rely on.
  const auto* fn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (fn == nullptr || *fn == '\0') return "";
  std::string path = fn;
  if (path.front() != '/') {
    if (StartFolder().empty()) return "";
    path = StartFolder() + "/" + path;
  }
  return Clean(path);
}

std::string Path(const Launcher& launcher) {
  const std::string exe = ExecutableOf(launcher);
  const FileID self = FileID::Of(exe);
  if (auto found = SearchFolders(cliNames, exe, self)) return *found;
  if (auto found = SearchPath(cliNames, launcher, self)) return *found;
  return std::string(cliNames[0]) + std::string(exeSuffix);
}

std::optional<std::string> findBundled(std::span<const std::string_view> names,
                                       const Launcher& launcher) {
  const std::string exe = ExecutableOf(launcher);
  return SearchFolders(names, exe, FileID::Of(exe));
}

std::optional<std::string> findOnPath(std::span<const std::string_view> names,
                                      const Launcher& launcher) {
  return SearchPath(names, launcher, FileID::Of(ExecutableOf(launcher)));
}

std::vector<std::string> childEnv(std::span<const std::string> extra, const Launcher& launcher) {
  std::string tool_path;
  for (const std::string& folder : ToolFolders(ExecutableOf(launcher))) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!tool_path.empty()) tool_path += ':';
    tool_path += folder;
  }
  const std::string app_path = base::EnvValue(launcher.Env, "PATH").value_or("");
  if (!app_path.empty()) {
    if (!tool_path.empty()) tool_path += ':';
    tool_path += app_path;
  }
  std::vector<std::string> env = launcher.Env;
  env.reserve(env.size() + 1 + extra.size());
  env.push_back("PATH=" + tool_path);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace qm
