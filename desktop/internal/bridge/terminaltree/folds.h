// The rows of the Terminals section the user folded, kept on this device in
// "desktop-terminals-collapsed.json".
//
//   terminaltree::Folds folds;
//   folds.Load();                                // once, when the App is built
//   { std::lock_guard lock(mu); folds.Set(id, true); }
//   folds.Save(mu);                              // App lock released
//
// Thread-safety: ids and the change count are guarded by the App lock (every
// method but Save is called with it held). Save is called with the App lock
// released: it takes the folds' own mutex, then the App lock to read, then
// writes with only its own mutex held. Lock order: folds, then App.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_FOLDS_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_FOLDS_H_

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/qm/terminal_key.h"
#include "pkg/api/terminal_tree.h"

namespace qm::terminaltree {

class Folds {
 public:
  // Fills the folds from the preference file.
  void Load();
  // The page collapsed (folded) or expanded row id.
  void Set(const std::string& id, bool folded);
  // The folded rows of section: only "terminals" keeps folds.
  const std::set<std::string>& For(std::string_view section) const;
  // The folded ids in ascending order; empty for other sections.
  std::vector<std::string> IDs(std::string_view section) const;
  // Forgets folds of rows tree no longer has, unless tree may not be whole
  // (truncated, a control plane unread, or read while held back).
  void Prune(std::string_view section, const api::TerminalTree* t, bool heldBack);
  // Unfolds the rows above session k so that it can be seen; true when
  // anything was unfolded.
  bool Reveal(std::string_view section, const std::vector<api::TerminalTreeRow>& rows,
              const TerminalKey& k);
  // Writes the folds when they changed since the last attempt. A failure is
  // logged once and not retried until the next change.
  // REQUIRES: mu (the App lock) is not held by the caller.
  void Save(std::mutex& mu);

 private:
  std::set<std::string> ids_;
  std::uint64_t changes_ = 0;
  std::mutex saving_;
  std::uint64_t tried_ = 0;  // guarded by saving_
};

}  // namespace qm::terminaltree

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALTREE_FOLDS_H_
