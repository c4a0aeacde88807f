// What the change forwarder watches and how it names a change to the guest:
// the writable shares with their tags and resolved folder prefixes, the
// folders left alone (those the platform guards with a privacy prompt), and
// the identity of a file by which the guest's own changes are recognised.
//
//   vz::ChangeWatch watch = vz::changeWatch(*cfg.mounts, cfg.changesSkip.value_or({}));
//   // watch.roots: folders to watch; watch.shares: {"home", "/Users/me/src/"} ...
//   if (vz::isSkipped(path, watch.skips)) return;
//   std::optional<vz::ChangedFile> now = vz::changedFile(path);
//
// Thread-safety: plain values and functions without state.
#ifndef VMHELPER_PROCESS_CHANGE_SHARES_H_
#define VMHELPER_PROCESS_CHANGE_SHARES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vmhelper/common/config.h"

namespace vz {

struct ChangeShare {
  std::string tag;
  // The share folder's resolved path with one "/" at the end.
  std::string prefix;

  bool operator==(const ChangeShare&) const = default;
};

// A file as the file system reports it, a final symbolic link not followed.
struct ChangedFile {
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtimeSec = 0;
  std::int64_t mtimeNsec = 0;

  bool operator==(const ChangedFile&) const = default;
};

struct ChangeWatch {
  std::vector<ChangeShare> shares;  // in mounts order
  std::vector<std::string> roots;   // their folders, no trailing "/"
  std::vector<std::string> skips;   // folder prefixes, each ending in "/"
  int unwatched = 0;                // writable shares inside a skipped folder
};

// The writable mounts (read-only ones are never watched) and the skip list,
// each skip entry taken both as written and resolved.
ChangeWatch changeWatch(const std::vector<MountConfig>& mounts,
                        const std::vector<std::string>& skip);

// True when path followed by "/" begins with one of the prefixes.
bool isSkipped(std::string_view path, const std::vector<std::string>& prefixes);

// The file's identity, or none when it cannot be examined.
std::optional<ChangedFile> changedFile(const std::string& path);

}  // namespace vz

#endif  // VMHELPER_PROCESS_CHANGE_SHARES_H_
