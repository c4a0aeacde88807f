// The recursive watch behind an event stream: every folder below the
// stream's paths watched on one inotify descriptor, folders that appear
// watched as they appear, and each inotify record turned into the event the
// stream delivers.
//
//   fsevents::WatchTree tree(fd, {"/srv/share"});
//   std::vector<fsevents::Event> events;
//   tree.watchRoots(events);  // events: folders that could not be watched
//   ...                       // fd readable
//   tree.readEvents(events);
//
// inotify masks become event flags: a creation kItemCreated, a deletion
// kItemRemoved, each half of a move kItemRenamed (the pair sharing the move's
// cookie), a write kItemModified, an attribute change kItemInodeMetaMod, an
// unmount kEventFlagUnmount. A queue overflow becomes one
// kEventFlagMustScanSubDirs | kEventFlagKernelDropped event per root, after
// the trees are walked again so that folders made meanwhile are watched. A
// folder that cannot be watched, the system's watch limit reached included,
// becomes a kEventFlagMustScanSubDirs | kEventFlagUserDropped event on that
// folder: its changes will not be seen.
//
// A folder that appears is listed once its watch is in place, and what it
// already holds is reported as created: files made in it before the watch
// existed are not lost.
//
// Thread-safety: not thread-safe; the stream uses it on its queue only.
#ifndef PLATFORM_FSEVENTS_WATCH_TREE_H_
#define PLATFORM_FSEVENTS_WATCH_TREE_H_

#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fsevents/event.h"

namespace fsevents {

// inotify_add_watch, or a stand-in that fails the way the system does.
using AddWatch = std::function<int(int fd, const std::string& path, std::uint32_t mask)>;

class WatchTree {
 public:
  // REQUIRES: fd is a non-blocking inotify descriptor that outlives the tree.
  WatchTree(int fd, std::vector<std::string> roots, AddWatch addWatch = {});
  WatchTree(const WatchTree&) = delete;
  WatchTree& operator=(const WatchTree&) = delete;

  // Watches each root and every folder below it. The count of roots watched.
  std::size_t watchRoots(std::vector<Event>& out);

  // Reads what the descriptor holds now and appends the events.
  void readEvents(std::vector<Event>& out);

  // One inotify record (name is empty for the watched folder itself).
  void take(const inotify_event& record, std::string_view name, std::vector<Event>& out);

  std::size_t watchCount() const { return folderOf_.size(); }

 private:
  void push(std::vector<Event>& out, std::string path, EventFlags flags, std::uint32_t cookie = 0);
  // Watches folder and the folders below it; reports what it finds inside as
  // created when reportContents is set. False when folder itself could not
  // be watched.
  bool watchTree(const std::string& folder, bool reportContents, std::vector<Event>& out);
  bool watchOne(const std::string& folder, bool isRoot, std::vector<Event>& out);
  void forgetTree(const std::string& folder);
  bool isRoot(const std::string& path) const;

  const int fd_;
  const std::vector<std::string> roots_;
  const AddWatch addWatch_;
  std::unordered_map<int, std::string> folderOf_;  // watch descriptor -> folder
  std::map<std::string, int> watchOf_;             // folder -> watch descriptor
  std::uint64_t lastId_ = 0;
};

}  // namespace fsevents

#endif  // PLATFORM_FSEVENTS_WATCH_TREE_H_
