// Inspection of the include that makes workstations reachable by name from
// the user's own ssh configuration.
//
// The daemon writes an ssh configuration of its own (ssh/config in the home
// folder, with *.conf files beside it naming the workstations' aliases). The
// companion tool puts one Include line for it into a managed block at the
// top of ~/.ssh/config; this package only looks at that block and says
// whether it works:
//
//   base::Expected<std::string> user = sshinclude::UserConfigPath();
//   if (!user) return user.error();
//   base::Expected<sshinclude::Report> r =
//       sshinclude::Inspect(*user, sshinclude::ManagedConfigPath(home));
//   if (r && r->OK()) ShowInstalled();
//
// Nothing here ever writes a file.
//
// Thread-safety: the functions keep no state.
#ifndef INTERNAL_SSHINCLUDE_SSHINCLUDE_H_
#define INTERNAL_SSHINCLUDE_SSHINCLUDE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::sshinclude {

// The state words of a Report.
inline constexpr std::string_view kInstalled = "installed";
inline constexpr std::string_view kMisplaced = "misplaced";
inline constexpr std::string_view kNotInstalled = "not-installed";

// A user Host pattern that a workstation alias also matches.
struct Shadow {
  std::string Alias{};
  std::string Pattern{};

  bool operator==(const Shadow&) const = default;
  static const base::FieldSet<Shadow>& JSONFields();
};

struct Report {
  // The user's ssh configuration file.
  std::string ConfigPath{};
  // The managed configuration the block should include.
  std::string IncludePath{};
  // The line the block should hold.
  std::string IncludeLine{};
  // kInstalled, kMisplaced or kNotInstalled.
  std::string State{};
  // A begin marker exists.
  bool BlockPresent = false;
  // What the block's first Include names.
  std::string IncludedPath{};
  // Another directive precedes the block.
  bool Misordered = false;
  // The block includes another file than IncludePath.
  bool StalePath = false;
  // IncludePath is also included by a line outside the block.
  bool ForeignInclude = false;
  std::vector<Shadow> Shadowed{};
  // What keeps the include from working.
  std::vector<std::string> Problems{};
  // For information.
  std::vector<std::string> Notes{};

  // The include is in place and first.
  bool OK() const { return State == kInstalled; }

  bool operator==(const Report&) const = default;
  static const base::FieldSet<Report>& JSONFields();
};

// The daemon's configuration for the home folder: <home>/ssh/config.
std::string ManagedConfigPath(std::string_view home);

// ~/.ssh/config of the user running this program; fails with "resolve home
// dir: ..." when the user's home folder is unknown.
base::Expected<std::string> UserConfigPath();

// "Include <managed>", the path in double quotes when it holds a space or a
// tab.
std::string IncludeLine(std::string_view managed);

// Inspects userCfg for the block that includes managed. A missing userCfg is
// a "not-installed" report; a file that cannot be read (or is not a regular
// file, or is larger than kMaxConfigBytes) fails with "read <path>: ...".
base::Expected<Report> Inspect(const std::string& userCfg, const std::string& managed);

// The plain Host aliases (no dots, no wildcards, no negation) of the *.conf
// files in managedDir, first occurrence first. Unreadable files are skipped.
std::vector<std::string> ManagedAliases(const std::string& managedDir);

// The lower-cased keyword of one configuration line and its arguments; an
// empty keyword for blank and comment lines.
std::pair<std::string, std::vector<std::string>> Directive(std::string_view line);

// The largest user configuration read. The file is read on every status
// read, so a runaway file must not grow the app.
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;

}  // namespace qm::sshinclude

#endif  // INTERNAL_SSHINCLUDE_SSHINCLUDE_H_
