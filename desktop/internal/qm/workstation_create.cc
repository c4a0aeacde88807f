/*
 * Turns workstation text into a file under the home folder and hands it to the tool, then trims
 * the tool's output or turns its failure into an error. Create, update and copy share one save
 * step, which checks the names and the declarations before it touches the disk. Create first asks
 * the tool whether the name is free, and copy saves a file only when it was given one. The saved
 * path then goes to the tool as an argument, so the save has to succeed before the run that reads
 * it. Nothing is kept in memory between calls.
 */
#include "desktop/internal/qm/workstation_create.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/workstation_actions.h"

namespace qm {
namespace {

std::string trimmed(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  // For "  uid-1\n" the first kept index is 2 and the last is 6, so five characters remain. Input
  // of blanks alone returns early, because npos must not enter the length calculation.
  const std::size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(kBlank) - first + 1));
}

// Replaces the file whole: a failed write (a full disk, a file-size limit)
// leaves the previous workstation file as it was. An existing file keeps its
// mode; a symbolic link in its place is replaced, never followed.
base::Expected<> writeFile(const std::string& path, std::string_view text) {
  // 0600 applies to a new file and to anything at the path that is not a regular file. lstat looks
  // at a link itself, so the mode of a link's target is not taken over.
  mode_t mode = 0600;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  return base::WriteFileAtomic(path, text, mode);
}

// The version after the fourth ":" of "generation:<a>:<b>:<c>:<version>",
// when sourceVersion has that shape with no part empty.
std::optional<std::string> retryVersion(std::string_view v) {
  std::vector<std::string_view> parts;
  // Cuts off four parts at most and leaves the rest in v, further colons included.
  // "generation:7:abc:def:h:2" gives the parts generation, 7, abc and def and returns "h:2". With
  // fewer than four colons the loop stops early and the count check below refuses the text.
  while (parts.size() < 4) {
    const std::size_t colon = v.find(':');
    if (colon == std::string_view::npos) break;
    parts.push_back(v.substr(0, colon));
    v.remove_prefix(colon + 1);
  }
  if (parts.size() != 4 || parts[0] != "generation") return std::nullopt;
  for (std::string_view p : parts) {
    if (p.empty()) return std::nullopt;
  }
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

}  // namespace

base::Expected<std::string> SaveWorkstationFile(std::string_view ns, std::string_view name,
                                                std::string_view file) {
  // ValidName admits neither "/" nor "." so the path stays in workstations/.
  if (!ValidName(ns) || !ValidName(name)) return base::Fail(notWorkstationName(name, ns));
  // The line breaks on both sides make this a match of a whole line. Without the last one "name:
  // devx" would pass for "dev", and without the first one a deeper indent would pass too. A
  // declaration on the last line therefore needs its closing line break.
  const std::string name_line = "\n  name: " + std::string(name) + "\n";
  const std::string ns_line = "\n  namespace: " + std::string(ns) + "\n";
  if (file.find(name_line) == std::string_view::npos ||
      file.find(ns_line) == std::string_view::npos) {
    return base::Fail("the workstation file does not declare " + std::string(name) + " in " +
                      std::string(ns));
  }
  // The folder is made before the write, since the first file of a namespace has no folder yet.
  const std::string dir = Home() + "/workstations/" + std::string(ns);
  if (auto made = base::MakeDirs(dir, 0700); !made) return base::Fail(made.error());
  const std::string path = dir + "/" + std::string(name) + ".yaml";
  if (auto wrote = writeFile(path, file); !wrote) return base::Fail(wrote.error());
  return path;
}

Result ApplyFile(const base::Context& ctx, const std::string& path, const Launcher& launcher) {
  return RunContext(ctx, applyTimeout, {"apply", "--filename=" + path}, launcher);
}

base::Expected<Created> CreateWorkstation(const base::Context& ctx, std::string_view ns,
                                          std::string_view name, std::string_view file,
                                          bool returnUID, const Launcher& launcher) {
  // SaveWorkstationFile checks the names again, but the lookup below comes before it and passes
  // the name as an argument of its own, where a leading "-" could be read as an option.
  if (!ValidName(ns) || !ValidName(name)) return base::Fail(notWorkstationName(name, ns));
  const Result check = RunContext(
      ctx, nameCheckTimeout,
      {"get", "workstation", std::string(name), "--namespace=" + std::string(ns), "-o", "json"},
      launcher);
  if (check.OK()) {
    return base::Fail("You already have a workstation named " + std::string(name) + " in " +
                      std::string(ns) + ". Choose another name.");
  }
  // Only this phrase proves that the name is free. Any other failure, such as "connection
  // refused", says nothing about the name, so the create stops before a file is written.
  if (check.Stderr.find("not found in namespace") == std::string::npos) {
    return base::Fail("Couldn't check whether the name " + std::string(name) +
                      " is free: " + check.Reason());
  }
  // Saving after the lookup keeps a taken name from overwriting the file already saved for that
  // workstation.
  base::Expected<std::string> path = SaveWorkstationFile(ns, name, file);
  if (!path) return base::Fail(path.error());
  std::vector<std::string> args = {"apply", "--filename=" + *path};
  if (returnUID) args.push_back("--output=jsonpath={.metadata.uid}");
  const Result applied = RunContext(ctx, applyTimeout, std::move(args), launcher);
  if (!applied.OK()) return base::Fail(createRefusal(applied.Reason()));
  return Created{.Path = *path, .Output = trimmed(applied.Output)};
}

std::string createRefusal(std::string_view reason) {
  // Both phrases are required, because either one alone can belong to a different failure, whose
  // own text is more useful to the user.
  if (reason.find("refused to register this device's node") != std::string_view::npos &&
      reason.find("is owned by another subject") != std::string_view::npos) {
    return "Another Quarrymint account registered this computer, so workstations for your "
           "account can't run on it. Sign in with that account to use this computer, or create "
           "the workstation in your team's cloud.";
  }
  return std::string(reason);
}

base::Expected<std::string> UpdateWorkstation(const base::Context& ctx, std::string_view ns,
                                              std::string_view name, std::string_view file,
                                              const Launcher& launcher) {
  // No lookup comes first, since an update may meet an existing workstation. The name check inside
  // the save also guards the apply.
  base::Expected<std::string> path = SaveWorkstationFile(ns, name, file);
  if (!path) return base::Fail(path.error());
  const Result applied = ApplyFile(ctx, *path, launcher);
  if (!applied.OK()) return base::Fail(applied.Reason());
  return trimmed(applied.Output);
}

base::Expected<std::string> CopyWorkstation(const base::Context& ctx, std::string_view ns,
                                            std::string_view source, std::string_view name,
                                            std::string_view file, std::string_view sourceVersion,
                                            std::optional<bool> browserPreview,
                                            const Launcher& launcher) {
  if (!ValidName(ns) || !ValidName(source) || !ValidName(name)) {
    return base::Fail(notWorkstationName(name, ns));
  }
  // The version follows its option as the next argument, so it must not
  // look like an option itself.
  if (sourceVersion.starts_with('-')) {
    return base::Fail(
        base::Error("the source version " + std::string(sourceVersion) + " is not a version"));
  }
  std::optional<std::string> config;
  if (!file.empty()) {
    base::Expected<std::string> path = SaveWorkstationFile(ns, name, file);
    if (!path) return base::Fail(path.error());
    config = *path;
  }
  // browserPreview counts here by being set, not by its value, so an explicit false pins the
  // version as well. An empty version is never pinned.
  const bool pinned = (config || browserPreview) && !sourceVersion.empty();
  // Builds the arguments anew for each run, so that the retry differs from the first run in the
  // version alone.
  auto args = [&](std::string_view version) {
    std::vector<std::string> a = {"copy", "workstation",  std::string(source), std::string(name),
                                  "-n",   std::string(ns)};
    if (config) {
      a.push_back("--provider-config-file");
      a.push_back(*config);
    }
    if (browserPreview)
      a.push_back(*browserPreview ? "--browser-preview=true" : "--browser-preview=false");
    if (pinned) {
      a.push_back("--source-version");
      a.push_back(std::string(version));
    }
    return a;
  };
  Result r = RunContext(ctx, copyTimeout, args(sourceVersion), launcher);
  // The retry happens once, and only when the tool reports a changed source for a pinned version
  // of the long shape. "generation:7:abc:def:hash1" is tried first, then "hash1". A second failure
  // of the same kind goes to the caller. Each run gets its own copyTimeout.
  if (pinned && !r.OK() &&
      r.Reason().find("source workstation changed; read it again") != std::string::npos) {
    if (std::optional<std::string> again = retryVersion(sourceVersion)) {
      r = RunContext(ctx, copyTimeout, args(*again), launcher);
    }
  }
  if (!r.OK()) return base::Fail(r.Reason());
  return trimmed(r.Output);
}

}  // namespace qm
