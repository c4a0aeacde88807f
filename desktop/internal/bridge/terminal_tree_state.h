// What the App keeps about the terminal tree: the stored answers by
// section, the selection, the shown session, the pane visits, the actions
// in flight and the folds.
//
// Thread-safety: every field is guarded by the App lock; the folds save
// under their own lock first (see terminaltree/folds.h).
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINAL_TREE_STATE_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINAL_TREE_STATE_H_

#include <cstdint>
#include <map>
#include <string>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "desktop/internal/bridge/terminaltree/folds.h"
#include "desktop/internal/bridge/terminaltree/records.h"
#include "desktop/internal/qm/terminal_key.h"
#include "pkg/api/terminal_tree.h"

namespace qm::bridge {

struct terminalTreeState {
  // The last applied answer of each section ("terminals", "projects").
  std::map<std::string, api::TerminalTree, std::less<>> answers{};
  // The daemon does not serve the tree route.
  bool missing = false;
  std::uint64_t readGen = 0;
  std::uint64_t appliedGen = 0;
  bool localSessions = false;
  bool projects = false;
  std::map<std::string, std::string, std::less<>> selected{};
  TerminalKey shown{};
  terminaltree::Visits visits{};
  terminaltree::Actions actions{};
  bool onScreen = false;
  terminaltree::Folds folds{};

  std::string section() const { return projects ? "projects" : "terminals"; }
  // The answer in use: none while the route is missing.
  const api::TerminalTree* answer() const {
    if (missing) return nullptr;
    auto it = answers.find(section());
    return it == answers.end() ? nullptr : &it->second;
  }
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINAL_TREE_STATE_H_
