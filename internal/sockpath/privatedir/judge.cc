/*
 * Decides whether a folder is private enough for a socket, and closes the folder that will hold
 * it. checkBase refuses bad names first, then walks the path with resolve and puts the facts of
 * the folders found through judgeDir, strictest on the deepest one. assertLeaf looks at a single
 * folder and, when the owner fits, has narrowToOwner change its mode. CheckBase and AssertLeaf are
 * the same judgements with the real owner functions filled in.
 */
#include "internal/sockpath/privatedir/judge.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"
#include "internal/sockpath/privatedir/clean.h"

namespace qm::privatedir {
namespace {

constexpr std::int64_t kRootUid = 0;

// The permission bits a refusal shows: the nine rwx bits and the sticky bit.
unsigned shownMode(mode_t mode) {
  // Other special bits are dropped: 01777 shows as 1777, but 02775 shows as 0775.
  return static_cast<unsigned>(mode & 0777) | ((mode & S_ISVTX) != 0 ? 01000u : 0u);
}

// chmod 0700 on the folder that was judged, not on whatever a racing rename
// put at its path since: open it without following links and compare.
base::Expected<> narrowToOwner(const std::string& dir, const FileFacts& judged) {
  // fstat and fchmod below both work on this descriptor, so a rename after the open cannot send
  // the chmod to another folder.
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("open " + dir, errno));
  FileFacts now{};
  if (::fstat(fd.get(), &now) != 0) {
    return base::Fail(base::Error::FromErrno("stat " + dir, errno));
  }
  // Inode numbers repeat across file systems, so the device must match too.
  if (now.st_dev != judged.st_dev || now.st_ino != judged.st_ino) {
    return base::Fail(dir + " was replaced while it was checked");
  }
  if (::fchmod(fd.get(), 0700) != 0) {
    return base::Fail(base::Error::FromErrno("chmod " + dir, errno));
  }
  return {};
}

}  // namespace

std::optional<std::string> judgeDir(const FileFacts& facts, bool ownerAllowed,
                                    std::string_view notOwned) {
  if (!S_ISDIR(facts.st_mode)) return "is not a directory";
  if (!ownerAllowed) return std::string(notOwned);
  // 0022 is the write bit of the group and of others: 0755 leaves 0 and passes, 0775 leaves 0020
  // and is refused. A sticky bit does not help, so 01777 is refused as well.
  if ((facts.st_mode & 0022) != 0) {
    return fmt::format("can be written to by other users (mode {:04o})", shownMode(facts.st_mode));
  }
  return std::nullopt;
}

base::Expected<> checkBase(std::string_view dir, std::string_view top, const OwnerFunc& owner,
                           std::int64_t me) {
  if (!dir.starts_with('/')) return base::Fail(fmt::format("{} is not an absolute path", dir));
  const std::vector<std::string> pieces = splitPath(dir);
  // This must look at the raw pieces, since cleanPath below would fold the ".." away. Whole pieces
  // are compared, so a name such as "a..b" passes.
  if (std::find(pieces.begin(), pieces.end(), "..") != pieces.end()) {
    return base::Fail(fmt::format("{} contains \"..\"; name the directory without it", dir));
  }
  // Cleaning drops a trailing slash, with which lstat would follow the link. A failed lookup is no
  // refusal yet: resolve below handles a missing base.
  if (base::Expected<FileFacts> self = lookUp(cleanPath(dir)); self && S_ISLNK(self->st_mode)) {
    return base::Fail(fmt::format("{} is a symlink", dir));
  }

  base::Expected<resolution> walked = resolve(dir);
  if (!walked) return base::Fail(walked.error());

  auto factsOf = [&](const std::string& folder) -> base::Expected<FileFacts> {
    if (auto it = walked->info.find(folder); it != walked->info.end()) return it->second;
    return lookUp(folder);  // a folder reached only through ".."
  };

  base::Expected<FileFacts> anchor = factsOf(walked->anchor);
  if (!anchor) return base::Fail(anchor.error());
  // Only the user's own id will do here; a base owned by root is refused, unlike the folders above
  // it.
  if (auto refusal = judgeDir(*anchor, owner(*anchor) == me, "is owned by another user")) {
    if (walked->exists) return base::Fail(fmt::format("{} {}", dir, *refusal));
    return base::Fail(fmt::format("{} does not exist, and {} {}", dir, walked->anchor, *refusal));
  }

  // Goes from the last folder visited back to the first, so with several bad folders the refusal
  // names the one visited last.
  for (auto it = walked->passed.rbegin(); it != walked->passed.rend(); ++it) {
    const std::string& folder = *it;
    if (folder == walked->anchor) continue;
    // "/" needs its own test, because "/" + "/" is "//", which the prefix test below would not
    // match.
    if (folder == "/" && top != "/") continue;
    // With top "/tmp/t", "/tmp" is skipped because top starts with "/tmp/", while "/tmp/t" itself
    // is judged.
    if (top.starts_with(folder + "/")) continue;
    const FileFacts& facts = walked->info.at(folder);
    const std::int64_t uid = owner(facts);
    if (auto refusal =
            judgeDir(facts, uid == me || uid == kRootUid, "is owned by neither you nor root")) {
      return base::Fail(fmt::format("{} is inside {}, which {}", dir, folder, *refusal));
    }
  }
  return {};
}

base::Expected<> assertLeaf(std::string_view dir, const OwnedFunc& owned) {
  const std::string path(dir);
  FileFacts facts{};
  if (::lstat(path.c_str(), &facts) != 0) {
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    if (err == ENOENT) return base::Fail(path + " does not exist");
    return base::Fail(base::Error::FromErrno("lstat " + path, err));
  }
  if (S_ISLNK(facts.st_mode)) {
    return base::Fail(path + " is a symlink; refusing to put a socket behind it");
  }
  if (S_ISDIR(facts.st_mode)) {
    // The mode is not judged: a 0777 folder of the right owner passes by being narrowed.
    if (owned(facts)) return narrowToOwner(path, facts);
    return base::Fail(path + " is owned by another user; refusing to put a socket in it");
  }
  return base::Fail(path + " exists and is not a directory");
}

std::int64_t ownerOf(const FileFacts& facts) { return static_cast<std::int64_t>(facts.st_uid); }

std::int64_t currentUser() { return static_cast<std::int64_t>(::getuid()); }

bool ownedByCurrentUser(const FileFacts& facts) { return ownerOf(facts) == currentUser(); }

base::Expected<> CheckBase(std::string_view dir) { return checkBase(dir, "/", ownerOf); }

base::Expected<> AssertLeaf(std::string_view dir) { return assertLeaf(dir, ownedByCurrentUser); }

}  // namespace qm::privatedir
