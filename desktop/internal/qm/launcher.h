// Where the companion tool is found and the environment its runs get.
//
// The tool ships in the application's own folders; the application's PATH
// is only a fallback. Nothing is cached: the executable's place, the files
// and the environment are looked at anew for every run.
//
//   std::string qm_path = qm::Path();            // the tool to start
//   std::vector<std::string> env = qm::childEnv({"NO_COLOR=1"});
//
// Every function takes a Launcher last, defaulting to the running process.
// Tests pass one of their own, so that an executable placed in a temporary
// folder and an environment of their choosing stand in for the real ones:
//
//   qm::Launcher l{.Executable = [&] { return dir + "/app/quarrymint-desktop"; },
//                  .Env = {"PATH=" + other_dir}};
//   EXPECT_EQ(qm::Path(l), dir + "/app/bin/qm");
//
// Thread-safety: a Launcher is a plain value; every function may be called
// from any number of threads at once.
#ifndef DESKTOP_INTERNAL_QM_LAUNCHER_H_
#define DESKTOP_INTERNAL_QM_LAUNCHER_H_

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The companion tool's file names, in the order they are searched.
inline constexpr std::array<std::string_view, 2> cliNames = {"qm", "quarrymint"};
// Appended to every searched file name; only Windows has one.
inline constexpr std::string_view exeSuffix = "";

// The process whose tool is looked for.
struct Launcher {
  // The running executable's path as the system reports it (symbolic links
  // not resolved), absolute; empty when it is not known.
  std::function<std::string()> Executable;
  // The application's environment, as "KEY=value" entries.
  std::vector<std::string> Env;

  // The running process: executablePath() and its environment as it is now.
  static Launcher System();
};

// The path the running executable was started by, made absolute against
// the folder the application started in and cleaned; empty when the system
// does not say.
std::string executablePath();

// The companion tool to start: the first of cliNames found in
// <exe folder>/bin, <exe folder>/../Resources/bin or <exe folder> (any file
// that is not a folder, executable or not), then on the application's PATH
// (executables only), never the running executable itself; when none is
// found, the bare name "qm", whose start then fails as not found.
std::string Path(const Launcher& launcher = Launcher::System());

// The first of names found in the application's folders, as Path searches
// them (not on PATH); nothing when none qualifies.
std::optional<std::string> findBundled(std::span<const std::string_view> names,
                                       const Launcher& launcher = Launcher::System());

// The first of names found as an executable on the application's PATH,
// skipping the running executable and hits through relative PATH entries;
// nothing when none is found or PATH is empty.
std::optional<std::string> findOnPath(std::span<const std::string_view> names,
                                      const Launcher& launcher = Launcher::System());

// The application's environment, then "PATH=" with the application's tool
// folders (those that exist) put in front of its PATH, then extra. Later
// entries win, so the new PATH and the extras override inherited values.
std::vector<std::string> childEnv(std::span<const std::string> extra = {},
                                  const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_LAUNCHER_H_
