// Folded rows and their preference file.
#include "desktop/internal/bridge/terminaltree/folds.h"

#include <algorithm>

#include "base/log/log.h"
#include "desktop/internal/qm/prefs.h"
#include "internal/termtree/treeaction/treeaction.h"

namespace qm::terminaltree {
namespace {

constexpr std::string_view kTerminals = "terminals";
const std::string kComputerRow = "computer/";

}  // namespace

// Replaces the set without raising changes_, as what was just read needs no saving.
void Folds::Load() {
  std::vector<std::string> ids = LoadTerminalsCollapsed();
  ids_ = std::set<std::string>(ids.begin(), ids.end());
}

void Folds::Set(const std::string& id, bool folded) {
  // Setting the state a row already has is no change, so it causes no write later.
  if (folded == ids_.contains(id)) return;
  if (folded) {
    ids_.insert(id);
  } else {
    ids_.erase(id);
  }
  ++changes_;
}

// The terminals section gets a reference to the live set, so later calls to Set or Prune show
// through it.
const std::set<std::string>& Folds::For(std::string_view section) const {
  static const std::set<std::string> none;
  return section == kTerminals ? ids_ : none;
}

std::vector<std::string> Folds::IDs(std::string_view section) const {
  if (section != kTerminals) return {};
  return {ids_.begin(), ids_.end()};
}

void Folds::Prune(std::string_view section, const api::TerminalTree* t, bool heldBack) {
  // A tree that may not be whole says nothing about the rows it lacks.
  if (section != kTerminals || t == nullptr || t->Truncated || !t->Unread.empty() || heldBack ||
      ids_.empty()) {
    return;
  }
  std::set<std::string> present;
  for (const api::TerminalTreeRow& row : t->Rows) present.insert(row.ID);
  const std::size_t before = ids_.size();
  // Ids missing from a whole tree are dropped, so folds of removed rows don't pile up.
  std::erase_if(ids_, [&](const std::string& id) {
    if (present.contains(id)) return false;
    // The computer row comes and goes with this computer's sessions.
    return id != kComputerRow || t->LocalSessions;
  });
  if (ids_.size() != before) ++changes_;
}

// Unfolds the ancestors that hide a session. True means that folds were changed.
bool Folds::Reveal(std::string_view section, const std::vector<api::TerminalTreeRow>& rows,
                   const TerminalKey& k) {
  if (section != kTerminals || ids_.empty()) return false;
  auto at = std::find_if(rows.begin(), rows.end(), [&](const api::TerminalTreeRow& row) {
    return treeaction::NamedSessionRow(row) && row.Namespace == k.Namespace && row.Name == k.Name &&
           row.Local == k.Local;
  });
  if (at == rows.end()) return false;
  const auto i = static_cast<std::size_t>(at - rows.begin());
  if (!treeaction::Hidden(rows, ids_)[i]) return false;
  int lowest = rows[i].Level;
  // Walks back to each nearest row of a lower level, which is the parent. From level 2 it unfolds
  // the level 1 row above, then the level 0 one, and skips siblings between them.
  for (std::size_t j = i; j-- > 0 && lowest > 0;) {
    if (rows[j].Level >= lowest) continue;
    ids_.erase(rows[j].ID);
    lowest = rows[j].Level;
  }
  ++changes_;
  return true;
}

// The caller must not hold mu, which is locked here after saving_. The ids are copied under mu and
// written after it is released, so a slow disk doesn't hold up the app, while saving_ keeps writes
// in order.
void Folds::Save(std::mutex& mu) {
  std::lock_guard saving(saving_);
  std::vector<std::string> ids;
  std::uint64_t changes = 0;
  {
    std::lock_guard app(mu);
    ids = IDs(kTerminals);
    changes = changes_;
  }
  if (changes == tried_) return;
  // Set before the write, so a failed save is not tried again until the folds change.
  tried_ = changes;
  if (auto saved = SaveTerminalsCollapsed(ids); !saved) {
    base::Logf("bridge: couldn't keep the Terminals route's folded rows on this device: {}",
               saved.error().Text());
  }
}

}  // namespace qm::terminaltree
