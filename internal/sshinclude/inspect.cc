// The inspection of the user's ssh configuration.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "base/unique_fd.h"
#include "internal/sshinclude/parse.h"

namespace qm::sshinclude {

namespace {

// An empty dir yields name alone, so a relative result never turns into an absolute path by
// gaining a leading slash.
std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
  return out;
}

// Cut purely as text, without asking the file system: "/a/b" gives "/a", "/config" gives "/", and
// a bare "config" gives ".". The result is a view into path, so path must outlive it.
std::string_view dirOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The user's configuration, read without ever blocking on what sits at the
// path: a FIFO or a device there must not hold up the status read, and a
// runaway file must not grow the app. The errno of a failed open is kept,
// so a missing file is told apart.
base::Expected<std::string> readConfig(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO return at once when no writer is there, and O_NOCTTY keeps
  // a terminal at this path from becoming the controlling one.
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("open " + path, errno));
  struct stat st;
  // The check runs on the open descriptor, not on the path, so the file judged here is the very
  // one read below even if the path is replaced meanwhile.
  if (fstat(fd.get(), &st) != 0) return base::Fail(base::Error::FromErrno("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail("not a regular file");
  // This turns an oversized file away before a byte is read. The size is only a snapshot, so the
  // loop checks the limit again.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxConfigBytes) {
    return base::Fail(fmt::format("larger than {} bytes", kMaxConfigBytes));
  }
  std::string out;
  char buf[1 << 14];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is simply tried again.
      if (errno == EINTR) continue;
      return base::Fail(base::Error::FromErrno("read " + path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // The file grew while it was read.
    if (out.size() > kMaxConfigBytes) {
      return base::Fail(fmt::format("larger than {} bytes", kMaxConfigBytes));
    }
  }
}

// The user's home folder: $HOME, else the password database.
base::Expected<std::string> userHome() {
  // An empty $HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  // sysconf returns -1 when the system names no limit, and the buffer is then 16384 bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  const int err = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  // getpwuid_r hands back its error number as the result, so err is used here and not errno. A
  // user without an entry is no error: err is 0 and found stays null.
  if (err != 0) return base::Fail(base::Error::FromErrno("look up the user", err));
  if (!found || !pw.pw_dir || !*pw.pw_dir) return base::Fail("$HOME is not defined");
  // pw_dir points into buf, which ends with this function, so the text is copied out.
  return std::string(pw.pw_dir);
}

}  // namespace

const base::FieldSet<Shadow>& Shadow::JSONFields() {
  // Built once, on the first call, and kept for the life of the process, so the returned reference
  // stays valid.
  static const base::FieldSet<Shadow> fields{
      {"alias", &Shadow::Alias},
      {"pattern", &Shadow::Pattern},
  };
  return fields;
}

const base::FieldSet<Report>& Report::JSONFields() {
  using T = Report;
  constexpr auto omit = base::kOmitEmpty;
  static const base::FieldSet<T> fields{
      {"configPath", &T::ConfigPath},         {"includePath", &T::IncludePath},
      {"includeLine", &T::IncludeLine},       {"state", &T::State},
      {"blockPresent", &T::BlockPresent},     {"includedPath", &T::IncludedPath, omit},
      {"misordered", &T::Misordered},         {"stalePath", &T::StalePath},
      {"foreignInclude", &T::ForeignInclude}, {"shadowed", &T::Shadowed, omit},
      {"problems", &T::Problems, omit},       {"notes", &T::Notes, omit},
  };
  return fields;
}

// A home of "/data" gives "/data/ssh/config". There is no dot before "ssh" here, unlike in the
// user's own path below.
std::string ManagedConfigPath(std::string_view home) { return join(join(home, "ssh"), "config"); }

base::Expected<std::string> UserConfigPath() {
  base::Expected<std::string> home = userHome();
  if (!home) return base::Fail("resolve home dir", home.error());
  return join(join(*home, ".ssh"), "config");
}

// Without quotes a path such as "/a b/config" would be split into two arguments. Directive drops
// the quotes again, so the path read back equals managed and Inspect can compare the two as plain
// text.
std::string IncludeLine(std::string_view managed) {
  const bool quote = managed.find_first_of(" \t") != std::string_view::npos;
  return quote ? fmt::format("Include \"{}\"", managed) : fmt::format("Include {}", managed);
}

// Gathers the plain aliases from the Host lines of every *.conf file in the folder. A folder that
// cannot be opened gives an empty list, and a file that cannot be read is passed over, so neither
// makes Inspect fail.
std::vector<std::string> ManagedAliases(const std::string& managedDir) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(managedDir.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.ends_with(".conf")) names.emplace_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting the names keeps the alias order, and with it the report,
  // the same from run to run.
  std::ranges::sort(names);

  std::vector<std::string> aliases;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    base::Expected<std::string> text = readConfig(join(managedDir, name));
    if (!text) continue;
    for (const std::string_view line : splitLines(*text)) {
      auto [key, args] = Directive(line);
      if (key != "host") continue;
      for (std::string& arg : args) {
        // Patterns, negations and dotted names are left out: "Host dev dev.ns.quarrymint"
        // contributes only "dev".
        if (arg.empty() || arg.find_first_of(".*?!") != std::string::npos) continue;
        // The set takes its own copy first, so arg can then be moved into the list. The first
        // sighting fixes an alias's place.
        if (seen.insert(arg).second) aliases.push_back(std::move(arg));
      }
    }
  }
  return aliases;
}

// Combines the parsed user file with the aliases found beside the managed config. The state starts
// as not installed and changes only when a managed block is found.
base::Expected<Report> Inspect(const std::string& userCfg, const std::string& managed) {
  Report r{
      .ConfigPath = userCfg,
      .IncludePath = managed,
      .IncludeLine = IncludeLine(managed),
      .State = std::string(kNotInstalled),
  };
  base::Expected<std::string> text = readConfig(userCfg);
  if (!text) {
    // A missing file is an ordinary finding, reported with the initial state and no notes. Any
    // other read failure is returned as an error, since nothing can be said about the contents.
    if (text.error().Errno() == ENOENT) {
      r.Problems.push_back(fmt::format(
          "{} does not exist \u2014 run `qm ssh-config install` to create it", userCfg));
      return r;
    }
    return base::Fail("read " + userCfg, text.error());
  }

  const parsed p = parse(splitLines(*text));
  r.BlockPresent = p.blockStart >= 0;
  // The comparison is by exact text, so an include that reaches the same file through another
  // spelling is not noticed.
  r.ForeignInclude = std::ranges::find(p.includesOutside, managed) != p.includesOutside.end();
  if (r.BlockPresent) {
    r.IncludedPath = p.includedPath;
    r.StalePath = p.includedPath != managed;
    // Both are zero-based line indexes. A directive at 0 with the block at 1 is misordered;
    // directives after the block are fine, and -1 means there are none outside it.
    r.Misordered = p.firstDirective >= 0 && p.firstDirective < p.blockStart;
    // Misplacement is tested first, so a block that is both too low and stale gets only this
    // problem text, while StalePath is still set in the report.
    if (r.Misordered) {
      r.State = std::string(kMisplaced);
      r.Problems.push_back(fmt::format(
          "the quarrymint-managed block sits below other directives in {} (first is {} on line "
          "{}). OpenSSH takes the FIRST value for each parameter, so an earlier IdentityFile/Host "
          "block can override ours and break key auth. Run `qm ssh-config install` to move it "
          "back to the top",
          userCfg, base::Quote(p.firstDirectiveKey), p.firstDirective + 1));
    } else if (r.StalePath) {
      r.State = std::string(kMisplaced);
      r.Problems.push_back(
          fmt::format("the quarrymint-managed block includes {}, but this data dir's config is "
                      "{}. Run `qm ssh-config install` to point it at the active $QUARRYMINT_HOME",
                      base::Quote(p.includedPath), base::Quote(managed)));
    } else {
      r.State = std::string(kInstalled);
    }
  } else {
    r.Problems.push_back(fmt::format(
        "no quarrymint-managed block in {} \u2014 run `qm ssh-config install`", userCfg));
  }
  if (r.ForeignInclude) {
    r.Notes.push_back(fmt::format(
        "{} also includes {} outside the quarrymint-managed block. That is harmless (duplicate "
        "Host blocks resolve to the same values) but `qm ssh-config uninstall` will not remove "
        "your hand-written line",
        userCfg, managed));
  }

  // This runs whether or not a block is present, so the user also learns of clashes before
  // installing. Only patterns outside the block are compared.
  r.Shadowed = shadows(ManagedAliases(std::string(dirOf(managed))), p.hostPatternsOutside);
  for (const Shadow& s : r.Shadowed) {
    r.Notes.push_back(fmt::format(
        "workstation {} shadows your own `Host {}` in {} \u2014 with the include at the top, `ssh "
        "{}` reaches the workstation. Address your host explicitly, or use the collision-proof "
        "`{}.<namespace>.quarrymint` spelling for the box",
        base::Quote(s.Alias), s.Pattern, userCfg, s.Alias, s.Alias));
  }
  r.Notes.push_back(
      "the included config is regenerated by `qm daemon`; with the daemon stopped it freezes, and "
      "OpenSSH's ControlPersist can hold a master open against a stale address for ~5 minutes "
      "after a box moves");
  return r;
}

}  // namespace qm::sshinclude
