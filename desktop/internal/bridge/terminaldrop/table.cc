// The table of drops in progress: filing under random ids, and the ways a
// drop leaves it.
#include <utility>

#include "base/crypto/random.h"
#include "desktop/internal/bridge/terminaldrop/terminaldrop.h"

namespace qm::terminaldrop {

std::chrono::nanoseconds Table::idle() const {
  return IdleFor > std::chrono::nanoseconds::zero() ? IdleFor : std::chrono::nanoseconds(Idle);
}

// With the default of 120 s this gives 30 s, so a sweeper keeping this period finds a silent drop
// at most about 30 s after it went stale.
std::chrono::nanoseconds Table::SweepEvery() const { return idle() / 4; }

std::chrono::system_clock::time_point Table::now() const {
  return Now ? Now() : std::chrono::system_clock::now();
}

// The refusals that need no disk come first. Plan's error is passed on unwrapped, and each failure
// after the copy was begun removes the folder or relies on makeDrop having done so.
base::Expected<Table::Begun> Table::Begin(const base::Context& admission, const Target& target,
                                          const Manifest& m) {
  if (target.Local) return std::unexpected(Refusal{m.Words().Local}.Err());
  base::Expected<std::vector<std::string>> items = Plan(m);
  if (!items) return std::unexpected(items.error());

  Clock clock = Now ? Now : Clock([] { return std::chrono::system_clock::now(); });
  // The constructor is private and open to Table as a friend, so std::make_shared could not call
  // it.
  std::shared_ptr<terminaldrop::Drop> d(new terminaldrop::Drop(target, m.Pasted, admission, clock));
  base::Expected<> made = makeDrop(admission, *items, m, *d);
  // Tested before made, so that an ended admission is reported as such even when makeDrop failed
  // as well.
  if (admission.Done()) {
    (void)d->Remove();
    return std::unexpected(*admission.Err());
  }
  if (!made) return base::Fail("make the drop's temporary copy", made.error());
  {
    // Idle time starts once the copy is laid out; a slow makeDrop does not count against the page.
    std::lock_guard lock(d->mu_);
    d->lastChunk_ = clock();
  }
  base::Expected<std::string> id = base::RandomHex(8);
  if (!id) {
    (void)d->Remove();
    return std::unexpected(id.error());
  }
  std::unique_lock lock(mu_);
  // Checked again under the lock that TakeEnded needs: if the admission ends after this test, a
  // TakeEnded called for it waits and then finds the drop filed.
  if (admission.Done()) {
    lock.unlock();
    (void)d->Remove();
    return std::unexpected(*admission.Err());
  }
  drops_[*id] = std::move(d);
  // Read and set under one lock, so of several concurrent calls just one is told to start the
  // sweeper.
  Begun begun{.id = std::move(*id), .startSweep = !sweeping_};
  sweeping_ = true;
  return begun;
}

std::shared_ptr<Drop> Table::Get(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = drops_.find(id);
  return it == drops_.end() ? nullptr : it->second;
}

std::shared_ptr<Drop> Table::Take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = drops_.find(id);
  if (it == drops_.end()) return nullptr;
  std::shared_ptr<terminaldrop::Drop> d = std::move(it->second);
  drops_.erase(it);
  return d;
}

// Comparing the pointer keeps a caller from removing an entry that another already took. The
// folder is left in place.
bool Table::Drop(const std::string& id, const std::shared_ptr<terminaldrop::Drop>& d) {
  std::lock_guard lock(mu_);
  auto it = drops_.find(id);
  if (it == drops_.end() || it->second != d) return false;
  drops_.erase(it);
  return true;
}

Table::StaleDrops Table::Stale() {
  StaleDrops out;
  const auto at = now();
  const auto limit = idle();
  std::lock_guard lock(mu_);
  for (auto it = drops_.begin(); it != drops_.end();) {
    std::chrono::system_clock::time_point last;
    {
      std::lock_guard dropLock(it->second->mu_);
      last = it->second->lastChunk_;
    }
    // Strictly longer: a drop silent for exactly the limit stays.
    if (at - last > limit) {
      out.drops.push_back(std::move(it->second));
      it = drops_.erase(it);
    } else {
      ++it;
    }
  }
  // Clearing the mark under the same lock as the emptiness test leaves no gap: the next Begin sees
  // it cleared and asks for a new sweeper.
  if (drops_.empty()) {
    sweeping_ = false;
    out.empty = true;
  }
  return out;
}

// Leaves sweeping_ set even when the table empties; the next Stale clears it.
std::vector<std::shared_ptr<Drop>> Table::TakeEnded() {
  std::vector<std::shared_ptr<terminaldrop::Drop>> out;
  std::lock_guard lock(mu_);
  for (auto it = drops_.begin(); it != drops_.end();) {
    if (it->second->admission_.Done()) {
      out.push_back(std::move(it->second));
      it = drops_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

base::Expected<> Table::RemoveAll() {
  std::map<std::string, std::shared_ptr<terminaldrop::Drop>> all;
  {
    std::lock_guard lock(mu_);
    // Swapping the map out lets the folders be deleted without holding the table's lock.
    all.swap(drops_);
  }
  std::optional<base::Error> failed;
  for (auto& [id, d] : all) {
    base::Expected<> ok = d->Remove();
    if (ok) continue;
    // One failure does not stop the rest; the texts are joined, one per line.
    failed = failed ? base::Error(failed->Text() + "\n" + ok.error().Text()) : ok.error();
  }
  if (failed) return std::unexpected(*failed);
  return {};
}

// Without this reset, later Begin calls would believe a sweeper is running and no drop would go
// stale.
void Table::SweepRefused() {
  std::lock_guard lock(mu_);
  sweeping_ = false;
}

}  // namespace qm::terminaldrop
