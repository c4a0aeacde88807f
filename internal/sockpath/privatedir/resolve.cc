/*
 * Walks a path from "/" one piece at a time, following links as the kernel does, and records the
 * folders it goes through. resolve keeps the folder reached so far and a queue of pieces still to
 * walk; a link's target goes to the front of that queue. The result holds the folders in the order
 * of their first visit, their facts, and the anchor, which is the last folder reached.
 */
#include "internal/sockpath/privatedir/resolve.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <system_error>
#include <utility>

#include "internal/sockpath/privatedir/clean.h"

namespace qm::privatedir {
namespace {

// Without the case for "/" the first piece would give "//run", a different key in info than
// "/run".
std::string joinPiece(const std::string& dir, const std::string& piece) {
  return dir == "/" ? "/" + piece : dir + "/" + piece;
}

base::Expected<std::string> readLink(const std::string& path) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(path, ec);
  if (ec) return base::Fail(base::Error::FromErrno("readlink " + path, ec.value()));
  return target.string();
}

}  // namespace

base::Expected<FileFacts> lookUp(const std::string& path) {
  FileFacts facts{};
  if (::lstat(path.c_str(), &facts) != 0) {
    return base::Fail(base::Error::FromErrno("lstat " + path, errno));
  }
  return facts;
}

base::Expected<resolution> resolve(std::string_view path) {
  resolution r;
  base::Expected<FileFacts> root = lookUp("/");
  if (!root) return base::Fail(root.error());
  // "/" never turns up as a piece, so it is recorded before the walk starts.
  r.passed.push_back("/");
  r.info.emplace("/", *root);

  std::string current = "/";
  std::vector<std::string> first = splitPath(path);
  std::deque<std::string> pending(first.begin(), first.end());
  int links = 0;
  while (!pending.empty()) {
    std::string piece = std::move(pending.front());
    pending.pop_front();
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // Taking the parent as text is right here, because links are replaced by their targets and
      // current never contains one.
      current = parentDir(current);
      continue;
    }
    std::string next = joinPiece(current, piece);
    FileFacts facts{};
    if (::lstat(next.c_str(), &facts) != 0) {
      const int err = errno;
      if (err == ENOENT) {
        // The pieces left over are not looked at. A link to a missing target ends here as well.
        r.anchor = std::move(current);
        r.exists = false;
        return r;
      }
      return base::Fail(base::Error::FromErrno("lstat " + next, err));
    }
    if (S_ISLNK(facts.st_mode)) {
      // Counted over the whole walk; a link to itself would otherwise refill the queue forever.
      if (++links > maxLinks) {
        return base::Fail(fmt::format("{}: too many levels of symbolic links", path));
      }
      base::Expected<std::string> target = readLink(next);
      if (!target) return base::Fail(target.error());
      // assign(1, ...) rather than = "/": GCC 12 warns falsely on the latter.
      if (target->starts_with('/')) current.assign(1, '/');
      // A relative target starts from the folder holding the link: "../x" found in "/run" leads to
      // "/x".
      std::vector<std::string> pieces = splitPath(*target);
      pending.insert(pending.begin(), pieces.begin(), pieces.end());
      continue;
    }
    if (!S_ISDIR(facts.st_mode)) return base::Fail(next + " is not a directory");
    // A link can lead back through a folder already seen; emplace then adds nothing, so passed
    // lists it once.
    if (r.info.emplace(next, facts).second) r.passed.push_back(next);
    current = std::move(next);
  }
  r.anchor = std::move(current);
  r.exists = true;
  return r;
}

}  // namespace qm::privatedir
