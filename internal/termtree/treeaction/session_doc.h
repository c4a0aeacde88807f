// The part of a terminal-session object the terminal tree depends on, read
// from the object's generic spec and status maps.
//
// Thread-safety: value types and pure functions.
#ifndef INTERNAL_TERMTREE_TREEACTION_SESSION_DOC_H_
#define INTERNAL_TERMTREE_TREEACTION_SESSION_DOC_H_

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::treeaction {

struct declaredPane {
  std::string name;
  std::string title;
  bool operator==(const declaredPane&) const = default;
};

struct sessionSpec {
  std::string displayName;
  std::string workstationRef;
  std::string worktreeSetRef;
  // Absent (or null) differs from an empty list.
  std::optional<std::vector<declaredPane>> panes;
  bool operator==(const sessionSpec&) const = default;
};

struct reportedPane {
  std::string name;
  std::optional<std::int64_t> id;
  bool exited = false;
  bool operator==(const reportedPane&) const = default;
};

struct sessionStatus {
  std::string phase;
  std::string reason;
  std::string message;
  bool startingPanes = false;
  std::int64_t serverPID = 0;
  std::string serverStartedAt;
  std::optional<std::vector<reportedPane>> panes;
  bool operator==(const sessionStatus&) const = default;
};

// Fields of the wrong type are left empty, as are maps that are not
// objects.
sessionSpec readSessionSpec(const nlohmann::json& spec);
sessionStatus readSessionStatus(const nlohmann::json& status);

}  // namespace qm::treeaction

#endif  // INTERNAL_TERMTREE_TREEACTION_SESSION_DOC_H_
