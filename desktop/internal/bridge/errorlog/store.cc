/*
 * Keeps error entries per scope in memory, folds repeated failures into one entry and saves the
 * whole map when its revision has moved. New entries go through addLocked, which prunes with bound
 * and then calls settleLocked; that step raises rev_ and halts runs whose entry has gone. Dismiss,
 * Clear and a Read that expires something end in settleLocked too, so a removed run entry does not
 * come back while its run lasts. flush compares rev_ with written_, encodes under mu_ and writes
 * with only writeMu_ held.
 */
#include "desktop/internal/bridge/errorlog/store.h"

#include <algorithm>
#include <random>

#include "base/crypto/random.h"
#include "base/files/atomic_write.h"
#include "desktop/internal/bridge/errorlog/cut_detail.h"

namespace qm::errorlog {
namespace {

// An unreadable time sorts as the earliest possible one.
base::NanoTime sortTime(const std::string& text) {
  return parseTime(text).value_or(base::NanoTime::min());
}

// Stable, newest first.
void sortNewestFirst(std::vector<Entry>& entries) {
  std::vector<std::pair<base::NanoTime, Entry>> keyed;
  keyed.reserve(entries.size());
  // Each time is parsed once here, not at every comparison. std::move is only a cast, so LastAt is
  // still intact when sortTime reads it.
  for (Entry& e : entries) keyed.emplace_back(sortTime(e.LastAt), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  entries.clear();
  for (auto& [t, e] : keyed) entries.push_back(std::move(e));
}

}  // namespace

std::string randomID() {
  if (auto hex = base::RandomHex(12)) return *hex;
  // The kernel's generator failing is next to impossible; random_device
  // reads the same source another way, and an id only has to be unique.
  std::random_device device;
  std::string bytes;
  for (int i = 0; i < 12; ++i) bytes += static_cast<char>(device() & 0xff);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // High half first: a byte of 0xA7 gives "a7".
    out += kHex[(static_cast<unsigned char>(c) >> 4) & 0x0f];
    out += kHex[static_cast<unsigned char>(c) & 0x0f];
  }
  return out;
}

bool bound(scope& s, Millis now) {
  const std::size_t before = s.Entries.size();
  const base::NanoTime cutoff = now - MaxAge;
  // The comparison is strict, so an entry exactly MaxAge old stays and one a millisecond older
  // goes. An entry whose time cannot be read goes as well.
  std::erase_if(s.Entries, [&](const Entry& e) {
    auto last = parseTime(e.LastAt);
    return !last || *last < cutoff;
  });
  sortNewestFirst(s.Entries);
  // This must follow the sort: resize cuts the tail, which by then holds the oldest entries.
  if (s.Entries.size() > MaxEntries) s.Entries.resize(MaxEntries);
  return s.Entries.size() != before;
}

Store::Store(Options options)
    : path_(std::move(options.Path)),
      now_(options.Now ? std::move(options.Now) : Clock(&std::chrono::system_clock::now)),
      newID_(options.NewID ? std::move(options.NewID) : std::function<std::string()>(&randomID)),
      write_(options.Write ? std::move(options.Write)
                           : [](const std::string& path, std::string_view bytes) {
                               return base::WriteFileAtomic(path, bytes, 0600);
                             }) {}

std::pair<std::shared_ptr<Store>, base::Expected<>> OpenStore(Options options) {
  auto store = std::make_shared<Store>(std::move(options));
  auto loaded = store->load();
  return {std::move(store), std::move(loaded)};
}

base::Expected<> Store::load() {
  auto read = readFile(path_);
  // An unreadable file leaves the store empty at revision 0, which counts
  // as written: the file stays as it is until the first change.
  if (!read) return base::Fail(read.error());
  const Millis now = clockNow(now_);
  const base::NanoTime cutoff = now - MaxAge;
  bool pruned = false;
  std::lock_guard lock(mu_);
  scopes_ = std::move(*read);
  for (auto it = scopes_.begin(); it != scopes_.end();) {
    std::optional<base::NanoTime> latest;
    // A scope without entries lives on its SeenAt alone; otherwise its newest readable LastAt
    // decides.
    if (it->second.Entries.empty()) {
      latest = parseTime(it->second.SeenAt);
    } else {
      for (const Entry& e : it->second.Entries) {
        auto last = parseTime(e.LastAt);
        if (last && (!latest || *last > *latest)) latest = last;
      }
    }
    // No readable time at all counts as expired. A scope that passes with entries has one at or
    // after the cutoff, so bound cannot empty it.
    if (!latest || *latest < cutoff) {
      it = scopes_.erase(it);
      pruned = true;
      continue;
    }
    if (bound(it->second, now)) pruned = true;
    ++it;
  }
  // One step covers all the pruning, and it makes rev_ differ from written_, so the next Flush
  // saves the pruned map.
  if (pruned) ++rev_;
  return {};
}

// The caller holds mu_. PostEntry passes an empty firstAt, which becomes the current stamp;
// PostFailure passes the time its run began. The id comes back even when bound has already dropped
// the new entry.
std::string Store::addLocked(const std::string& scopeName, const Post& post,
                             const std::string& firstAt, std::int64_t count, Millis now) {
  const std::string stamp = formatTime(now);
  std::string id = newID_();
  scope& s = scopes_[scopeName];
  // Inserting at the front puts the newer of two entries with equal stamps first, since the sort
  // in bound is stable.
  s.Entries.insert(s.Entries.begin(), Entry{
                                          .ID = id,
                                          .Source = post.Source,
                                          .Title = post.Title,
                                          .Detail = CutDetail(post.Detail),
                                          .FirstAt = firstAt.empty() ? stamp : firstAt,
                                          .LastAt = stamp,
                                          .Count = count,
                                      });
  bound(s, now);
  settleLocked(scopeName);
  return id;
}

void Store::settleLocked(const std::string& scopeName) {
  ++rev_;
  auto found = scopes_.find(scopeName);
  // Keys order by scope and then source, and the empty source sorts first, so this lands on the
  // scope's first run.
  for (auto it = runs_.lower_bound({scopeName, ""});
       it != runs_.end() && it->first.first == scopeName; ++it) {
    run& r = it->second;
    if (r.entryID.empty()) continue;
    const bool held = found != scopes_.end() &&
                      std::ranges::any_of(found->second.Entries,
                                          [&](const Entry& e) { return e.ID == r.entryID; });
    // Nothing here sets halted back; only PostSuccess, by erasing the run, lets the source make an
    // entry again.
    if (!held) r.halted = true;
  }
}

void Store::PostEntry(std::string_view scopeName, const Post& post) {
  std::lock_guard lock(mu_);
  addLocked(std::string(scopeName), post, "", 1, clockNow(now_));
}

void Store::PostFailure(std::string_view scopeName, const Post& post) {
  std::lock_guard lock(mu_);
  const Millis now = clockNow(now_);
  const std::string name(scopeName);
  auto [it, created] = runs_.try_emplace({name, post.Source});
  run& r = it->second;
  if (created) r.firstAt = formatTime(now);
  ++r.failures;
  // A halted run keeps counting but shows nothing. Failures one and two stop here; the third goes
  // on to make the entry.
  if (r.halted || r.failures < RunPostsAfter) return;

  if (!r.entryID.empty()) {
    auto found = scopes_.find(name);
    if (found == scopes_.end()) {
      r.halted = true;
      return;
    }
    for (Entry& e : found->second.Entries) {
      if (e.ID != r.entryID) continue;
      // LastAt is renewed before bound runs, so an entry that is overdue but not yet dropped
      // survives this failure. Title and Detail keep what the third failure gave.
      e.Count = r.failures;
      e.LastAt = formatTime(now);
    }
    bound(found->second, now);
    settleLocked(name);
    return;
  }

  r.entryID = addLocked(name, post, r.firstAt, r.failures, now);
  const scope& s = scopes_[name];
  // settleLocked ran inside addLocked, before entryID was set, and skipped this run. The check is
  // repeated here because a full scope with later stamps, as after the clock is set back, can drop
  // the new entry at once.
  if (std::ranges::none_of(s.Entries, [&](const Entry& e) { return e.ID == r.entryID; })) {
    r.halted = true;
  }
}

void Store::PostSuccess(std::string_view scopeName, std::string_view source) {
  std::lock_guard lock(mu_);
  runs_.erase({std::string(scopeName), std::string(source)});
}

ReadResult Store::Read(std::span<const std::string> scopeNames) {
  std::lock_guard lock(mu_);
  const Millis now = clockNow(now_);
  ReadResult out;
  for (const std::string& name : scopeNames) {
    auto found = scopes_.find(name);
    if (found == scopes_.end()) continue;
    scope& s = found->second;
    // A read can change the store: expiry raises the revision and halts runs, which is why
    // Revision is taken last.
    if (bound(s, now)) settleLocked(name);
    const std::optional<base::NanoTime> seen = parseTime(s.SeenAt);
    for (const Entry& e : s.Entries) {
      if (!seen) {
        ++out.Unseen;
      } else if (auto last = parseTime(e.LastAt); last && *last > *seen) {
        ++out.Unseen;
      }
      out.Entries.push_back(Scoped{.Scope = name, .Entry = e});
    }
  }
  // Sorting times with indexes leaves the entries in place until each is moved once. Equal times
  // keep the order of scopeNames.
  std::vector<std::pair<base::NanoTime, std::size_t>> order;
  order.reserve(out.Entries.size());
  for (std::size_t i = 0; i < out.Entries.size(); ++i) {
    order.emplace_back(sortTime(out.Entries[i].Entry.LastAt), i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Scoped> sorted;
  sorted.reserve(order.size());
  for (const auto& [t, i] : order) sorted.push_back(std::move(out.Entries[i]));
  out.Entries = std::move(sorted);
  out.Revision = rev_;
  return out;
}

void Store::Dismiss(std::span<const std::string> scopeNames, std::string_view id) {
  std::lock_guard lock(mu_);
  for (const std::string& name : scopeNames) {
    auto found = scopes_.find(name);
    if (found == scopes_.end()) continue;
    if (std::erase_if(found->second.Entries, [&](const Entry& e) { return e.ID == id; }) > 0) {
      settleLocked(name);
    }
  }
}

void Store::Clear(std::span<const std::string> scopeNames) {
  std::lock_guard lock(mu_);
  for (const std::string& name : scopeNames) {
    auto found = scopes_.find(name);
    if (found == scopes_.end() || found->second.Entries.empty()) continue;
    // The scope itself stays, and with it SeenAt.
    found->second.Entries.clear();
    settleLocked(name);
  }
}

void Store::MarkSeen(std::span<const std::string> scopeNames) {
  std::lock_guard lock(mu_);
  const std::string stamp = formatTime(clockNow(now_));
  for (const std::string& name : scopeNames) {
    scope& s = scopes_[name];
    // A new scope has an empty SeenAt, which differs from the stamp, so creating one always raises
    // the revision.
    if (s.SeenAt == stamp) continue;
    s.SeenAt = stamp;
    ++rev_;
  }
}

std::uint64_t Store::Revision() const {
  std::lock_guard lock(mu_);
  return rev_;
}

base::Expected<> Store::Flush() { return flush(/*spaced=*/true); }

base::Expected<> Store::FinalFlush() {
  auto first = flush(/*spaced=*/false);
  if (first) return first;
  return flush(/*spaced=*/false);
}

base::Expected<> Store::flush(bool spaced) {
  // Taken before mu_ and kept through the write, so a second flush waits here and then looks at
  // the revision afresh.
  std::lock_guard writing(writeMu_);
  std::unique_lock lock(mu_);
  const std::uint64_t r = rev_;
  if (r == written_) return {};
  // A skipped retry reports success. After a failure at second 10, tries before second 15 are
  // skipped and one at 15 goes ahead; a newer revision does not wait.
  if (spaced && failed_ == r && clockNow(now_) < failedAt_ + flushRetryInterval) return {};
  const std::string bytes = encodeScopes(scopes_);
  lock.unlock();

  auto wrote = write_(path_, bytes);

  lock.lock();
  if (wrote) {
    // This records the revision that was encoded, not rev_, which may have moved while mu_ was
    // free; those later changes stay due.
    written_ = r;
    failed_.reset();
  } else {
    failed_ = r;
    failedAt_ = clockNow(now_);
  }
  return wrote;
}

}  // namespace qm::errorlog
