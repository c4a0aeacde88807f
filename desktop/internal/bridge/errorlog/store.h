// The store behind the Errors page: entries per scope, kept in memory and
// written to desktop-errors.json by Flush.
//
//   auto [store, err] = errorlog::OpenStore({.Path = home + "/desktop-errors.json"});
//   store->PostFailure(errorlog::SelfScope, {.Source = "desktop.fleetRead",
//                                            .Title = "...", .Detail = reason});
//   store->PostSuccess(errorlog::SelfScope, "desktop.fleetRead");
//   auto read = store->Read({std::string(errorlog::SelfScope)});
//   if (auto flushed = store->Flush(); !flushed) ...
//
// A background read that fails is recorded only at its third failure in a
// row (a run), so a blip never reaches the page; later failures of the same
// run update that one entry, and a success ends the run. Runs live only in
// memory. Entries older than MaxAge go, and a scope keeps its MaxEntries
// newest.
//
// Every change the page can see raises the revision; Flush writes the file
// when the revision moved since the last good write. A write that failed is
// tried again by a later Flush even at the same revision (no sooner than
// flushRetryInterval after the failure, so a broken disk is not hammered at
// every push), and FinalFlush tries twice, so a transient failure does not
// lose the last entries at exit.
//
// Thread-safety: every method may be called from any thread. mu guards the
// entries and is never held while calling out, except to the Now and NewID
// functions, so callers may hold their own locks around any call. writeMu
// serialises writers and is held alone while the file is written.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_STORE_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_STORE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/internal/bridge/errorlog/entry.h"
#include "desktop/internal/bridge/errorlog/time_text.h"

namespace qm::errorlog {

// Entries whose last time is older than this go.
inline constexpr std::chrono::milliseconds MaxAge = std::chrono::days(15);
// Entries kept per scope.
inline constexpr std::size_t MaxEntries = 100;
// The failure of a run that first makes an entry.
inline constexpr std::int64_t RunPostsAfter = 3;
// The least time between two tries to write the same failed revision.
inline constexpr std::chrono::seconds flushRetryInterval{5};

struct Options {
  // The file.
  std::string Path{};
  // The wall clock; empty means the system clock.
  Clock Now{};
  // The id maker; empty means randomID.
  std::function<std::string()> NewID{};
  // Stores bytes at a path; empty means an atomic replace, mode 0600.
  std::function<base::Expected<>(const std::string& path, std::string_view bytes)> Write{};
};

// One report.
struct Post {
  std::string Source{};
  std::string Title{};
  std::string Detail{};
};

// An entry with the scope it lives in.
struct Scoped {
  std::string Scope{};
  errorlog::Entry Entry{};

  bool operator==(const Scoped&) const = default;
};

// What Store::Read gives.
struct ReadResult {
  // Newest first.
  std::vector<Scoped> Entries{};
  // Entries whose last time is after their scope's seenAt.
  int Unseen = 0;
  // The revision after the read.
  std::uint64_t Revision = 0;
};

class Store {
 public:
  // Use OpenStore.
  explicit Store(Options options);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds an entry with count 1 at once.
  void PostEntry(std::string_view scopeName, const Post& post);
  // Counts one failure of the run (scope, post.Source); from the third in a
  // row makes or refreshes the run's entry.
  void PostFailure(std::string_view scopeName, const Post& post);
  // Ends the run (scope, source); its entry stays.
  void PostSuccess(std::string_view scopeName, std::string_view source);

  // The entries of the named scopes, newest first, the unseen count and the
  // revision after dropping what expired.
  ReadResult Read(std::span<const std::string> scopeNames);
  // Removes the entry with id from the named scopes; a run whose entry it
  // was makes no new one until it ends.
  void Dismiss(std::span<const std::string> scopeNames, std::string_view id);
  // Empties the named scopes.
  void Clear(std::span<const std::string> scopeNames);
  // Marks the named scopes seen now (creating missing ones).
  void MarkSeen(std::span<const std::string> scopeNames);

  std::uint64_t Revision() const;

  // Writes the file when the revision moved since the last good write; see
  // the top of this file for when a failed write is tried again.
  base::Expected<> Flush();
  // Flush for the end of the process: no retry spacing, and one more try
  // when the first fails.
  base::Expected<> FinalFlush();

 private:
  friend std::pair<std::shared_ptr<Store>, base::Expected<>> OpenStore(Options options);

  struct run {
    std::int64_t failures = 0;
    std::string firstAt;
    std::string entryID;
    bool halted = false;
  };
  // {scope name, source}; ordered so the runs of one scope are adjacent.
  using runKey = std::pair<std::string, std::string>;

  // The first read of the file, with its pruning; returns the read's error.
  base::Expected<> load();

  std::string addLocked(const std::string& scopeName, const Post& post, const std::string& firstAt,
                        std::int64_t count, Millis now);
  void settleLocked(const std::string& scopeName);
  base::Expected<> flush(bool spaced);

  const std::string path_;
  const Clock now_;
  const std::function<std::string()> newID_;
  const std::function<base::Expected<>(const std::string&, std::string_view)> write_;

  std::mutex writeMu_;  // held across a whole Flush; taken before mu_
  mutable std::mutex mu_;
  scopeMap scopes_;
  std::map<runKey, run> runs_;
  std::uint64_t rev_ = 0;
  std::uint64_t written_ = 0;
  // The revision of the last failed write, when it failed.
  std::optional<std::uint64_t> failed_;
  Millis failedAt_{};
};

// Reads the file, prunes it and gives the store. The store comes back also
// with an error, which only says the file could not be read; the store then
// starts empty and leaves the file alone until its first change.
std::pair<std::shared_ptr<Store>, base::Expected<>> OpenStore(Options options);

// 12 random bytes as 24 lower-case hex digits.
std::string randomID();

// Keeps the entries not older than MaxAge at now, newest first (a stable
// sort, unreadable times last), at most MaxEntries; whether any went.
bool bound(scope& s, Millis now);

}  // namespace qm::errorlog

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_STORE_H_
