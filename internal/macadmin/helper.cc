// Where the helper scripts are, and the check that only root can change
// them.
#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/macadmin/macadmin.h"

namespace qm::macadmin {

namespace {

// The platform word of this build.
constexpr std::string_view kGOOS = "linux";

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".". "/" gives itself,
// so a walk upwards has to stop there on its own.
std::string_view dirOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view baseOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Uses lstat so that a link shows up as a link; stat would describe its target, and rootOnly could
// not refuse it.
base::Expected<Item> lstatItem(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return base::Fail(base::Error::FromErrno("lstat " + path, errno));
  const Ownership o = Owner(st);
  Item item{.Mode = st.st_mode};
  // Without an owner UID and GID stay empty instead of 0, which would read as root.
  if (o.OK) {
    item.UID = o.UID;
    item.GID = o.GID;
  }
  return item;
}

// path made absolute and without trailing slashes, so that walking up
// reaches "/".
std::string absolute(const std::string& path) {
  // In /srv, "tools/x/" becomes "/srv/tools/x". A lone "/" keeps its slash because of the length
  // test below.
  std::string out = path;
  if (!out.starts_with('/')) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) out = std::string(cwd) + "/" + out;
  }
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

}  // namespace

Ownership Owner(const struct stat& st) { return {.UID = st.st_uid, .GID = st.st_gid, .OK = true}; }

std::vector<gid_t> TrustedGroups(std::string_view goos) {
  if (goos == "darwin") return {0, 80};
  return {0};
}

base::Expected<std::string> BundleHelper(std::string_view name) {
  // Follows links to the real executable, so a qm started through a link elsewhere is still placed
  // in its bundle. Given a null buffer, realpath allocates the result, which is copied and then
  // freed.
  char* resolved = realpath("/proc/self/exe", nullptr);
  if (!resolved) {
    return base::Fail("cannot find this qm",
                      base::Error::FromErrno("resolve /proc/self/exe", errno));
  }
  const std::string exe(resolved);
  free(resolved);
  return HelperBeside(exe, name);
}

base::Expected<std::string> HelperBeside(std::string_view exe, std::string_view name) {
  // For /opt/App/Contents/Resources/bin/qm these are the paths ending in bin, Resources and
  // Contents. They are views into exe, so path is built as a string of its own before it is
  // returned.
  const std::string_view bin = dirOf(exe);
  const std::string_view resources = dirOf(bin);
  const std::string_view contents = dirOf(resources);
  if (baseOf(bin) != "bin" || baseOf(resources) != "Resources" || baseOf(contents) != "Contents") {
    return base::Fail(fmt::format(
        "{} is not the qm inside the Quarrymint app, which carries the script {}", exe, name));
  }
  const std::string path = std::string(resources) + "/" + std::string(name);
  if (base::Expected<> ok = RootOnly(path); !ok) {
    // Also attaches the first error, so that callers can still recognise it behind the longer
    // text.
    return base::Fail(base::Error(ok.error().Text() +
                                  ". The system runs that script as root, so Quarrymint runs it "
                                  "only where root alone can change it, as the installer puts it")
                          .Also(ok.error()));
  }
  return path;
}

base::Expected<> RootOnly(const std::string& path) {
  return rootOnly(path, lstatItem, TrustedGroups(kGOOS));
}

// Climbs from the script to "/" and stops at the first item that fails. The folders count as much
// as the file, since whoever can write to a folder can replace what is in it.
base::Expected<> rootOnly(const std::string& path, const LookFunc& look,
                          const std::vector<gid_t>& trustedGroups) {
  const std::string start = absolute(path);
  // The script is looked at once here for its kind, so a missing one gets its own message, and
  // again in the loop for its owner and mode.
  base::Expected<Item> first = look(start);
  if (!first) return base::Fail(fmt::format("the script {} is missing", path), first.error());
  if (!S_ISREG(first->Mode)) return base::Fail(fmt::format("{} is not a plain file", path));

  for (std::string p = start;;) {
    base::Expected<Item> item = look(p);
    if (!item) return base::Fail(item.error());
    if (S_ISLNK(item->Mode)) return base::Fail(fmt::format("{} is a link", p));
    if (!item->UID || !item->GID) return base::Fail(fmt::format("cannot read the owner of {}", p));
    if (*item->UID != 0)
      return base::Fail(fmt::format("{} belongs to uid {}, not root", p, *item->UID));
    if (item->Mode & S_IWOTH) return base::Fail(fmt::format("every user can write to {}", p));
    // Group write is accepted only for a trusted group: mode 0775 with group 80 passes with {0,
    // 80} and fails with {0}.
    if ((item->Mode & S_IWGRP) &&
        std::ranges::find(trustedGroups, *item->GID) == trustedGroups.end()) {
      return base::Fail(fmt::format("group {} can write to {}", *item->GID, p));
    }
    // Stands after the checks so that "/" is examined too, and before dirOf, which would return
    // "/" again without end.
    if (p == "/") return {};
    p = std::string(dirOf(p));
  }
}

}  // namespace qm::macadmin
