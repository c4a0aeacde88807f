#include "platform/fsevents/watch_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fsevents {
namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                      IN_ONLYDIR;

// A burst is read a bounded piece at a time (some 16,000 records); the
// descriptor stays readable for the rest.
constexpr int kReadsPerCall = 8;

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

bool isFolderEntry(const std::string& path, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

WatchTree::WatchTree(int fd, std::vector<std::string> roots, AddWatch addWatch)
    : fd_(fd), roots_(std::move(roots)), addWatch_(std::move(addWatch)) {}

void WatchTree::push(std::vector<Event>& out, std::string path, EventFlags flags,
                     std::uint32_t cookie) {
  out.push_back(Event{.path = std::move(path), .flags = flags, .id = ++lastId_, .cookie = cookie});
}

bool WatchTree::isRoot(const std::string& path) const {
  for (const std::string& root : roots_) {
    if (root == path) return true;
  }
  return false;
}

std::size_t WatchTree::watchRoots(std::vector<Event>& out) {
  std::size_t watched = 0;
  for (const std::string& root : roots_) {
    if (watchTree(root, /*reportContents=*/false, out)) ++watched;
  }
  return watched;
}

bool WatchTree::watchOne(const std::string& folder, bool root, std::vector<Event>& out) {
  // Below a root a link to a folder is an entry, not a folder to descend
  // into: the tree never leaves the roots.
  const std::uint32_t mask = root ? kFolderMask : (kFolderMask | IN_DONT_FOLLOW);
  int wd = addWatch_ ? addWatch_(fd_, folder, mask) : inotify_add_watch(fd_, folder.c_str(), mask);
  if (wd < 0) {
    // Gone already, or not a folder after all: nothing to watch.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
    // The watch limit (ENOSPC), a folder we may not read, ...: its changes
    // will not be seen, and the receiver has to know.
    push(out, folder, kEventFlagMustScanSubDirs | kEventFlagUserDropped | kItemIsDir);
    return false;
  }
  if (auto known = folderOf_.find(wd); known != folderOf_.end() && known->second != folder) {
    watchOf_.erase(known->second);
  }
  folderOf_[wd] = folder;
  watchOf_[folder] = wd;
  return true;
}

bool WatchTree::watchTree(const std::string& top, bool reportContents, std::vector<Event>& out) {
  std::vector<std::string> folders = {top};
  bool topWatched = false;
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    const bool isTop = folder == top;
    if (!watchOne(folder, isTop && isRoot(folder), out)) {
      if (isTop) return false;
      continue;
    }
    if (isTop) topWatched = true;
    // Listed after the watch is in place: an entry made in between is seen
    // twice rather than never.
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = join(folder, name);
      const bool isFolder = isFolderEntry(path, *entry);
      if (reportContents) push(out, path, kItemCreated | (isFolder ? kItemIsDir : kItemIsFile));
      if (isFolder) folders.push_back(std::move(path));
    }
    closedir(dir);
  }
  return topWatched;
}

void WatchTree::forgetTree(const std::string& top) {
  const std::string below = join(top, "");
  for (auto it = watchOf_.lower_bound(top); it != watchOf_.end();) {
    if (it->first != top && !it->first.starts_with(below)) break;
    (void)inotify_rm_watch(fd_, it->second);
    folderOf_.erase(it->second);
    it = watchOf_.erase(it);
  }
}

void WatchTree::take(const inotify_event& record, std::string_view name, std::vector<Event>& out) {
  const std::uint32_t mask = record.mask;
  if (mask & IN_Q_OVERFLOW) {
    // Whatever happened meanwhile is lost; folders made meanwhile are
    // watched from now on, and the receiver is told to look again.
    for (const std::string& root : roots_) {
      push(out, root, kEventFlagMustScanSubDirs | kEventFlagKernelDropped);
      (void)watchTree(root, /*reportContents=*/false, out);
    }
    return;
  }
  auto known = folderOf_.find(record.wd);
  if (known == folderOf_.end()) return;  // a watch already let go
  const std::string folder = known->second;
  if (mask & IN_IGNORED) {
    folderOf_.erase(known);
    if (auto w = watchOf_.find(folder); w != watchOf_.end() && w->second == record.wd) {
      watchOf_.erase(w);
    }
    return;
  }
  if (name.empty()) {
    // The watched folder itself: its parent reports its removal and moves,
    // so only a root speaks for itself.
    if ((mask & IN_DELETE_SELF) && isRoot(folder)) push(out, folder, kItemRemoved | kItemIsDir);
    if ((mask & IN_MOVE_SELF) && isRoot(folder)) push(out, folder, kItemRenamed | kItemIsDir);
    if (mask & IN_ATTRIB) push(out, folder, kItemInodeMetaMod | kItemIsDir);
    if (mask & IN_UNMOUNT) push(out, folder, kEventFlagUnmount | kItemIsDir);
    return;
  }
  const std::string path = join(folder, name);
  const bool isFolder = (mask & IN_ISDIR) != 0;
  const EventFlags kind = isFolder ? kItemIsDir : kItemIsFile;
  if (mask & IN_CREATE) {
    push(out, path, kItemCreated | kind);
    if (isFolder) (void)watchTree(path, /*reportContents=*/true, out);
  }
  if (mask & IN_MOVED_FROM) {
    if (isFolder) forgetTree(path);
    push(out, path, kItemRenamed | kind, record.cookie);
  }
  if (mask & IN_MOVED_TO) {
    push(out, path, kItemRenamed | kind, record.cookie);
    if (isFolder) (void)watchTree(path, /*reportContents=*/false, out);
  }
  if (mask & IN_DELETE) push(out, path, kItemRemoved | kind);
  if (mask & IN_MODIFY) push(out, path, kItemModified | kind);
  if (mask & IN_ATTRIB) push(out, path, kItemInodeMetaMod | kind);
}

void WatchTree::readEvents(std::vector<Event>& out) {
  alignas(inotify_event) char buf[64 * 1024];
  for (int reads = 0; reads < kReadsPerCall; ++reads) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
      const auto* record = reinterpret_cast<const inotify_event*>(buf + at);
      std::string_view name;
      if (record->len > 0)
        name = std::string_view(record->name, strnlen(record->name, record->len));
      take(*record, name, out);
      at += sizeof(inotify_event) + record->len;
    }
  }
}

}  // namespace fsevents
