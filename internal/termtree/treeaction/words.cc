/*
 * Turns marks, phases and session identities into the texts that the tree's users show or compare.
 * Row marks are looked up in a constant table by kind and mark together, while phases go through a
 * chain of cases with the reason used only for a stopped session. Input without an entry is not an
 * error: an unknown mark gives empty words, and an unknown phase is shown as it came.
 */
#include <map>

#include "internal/termtree/treeaction/treeaction.h"

namespace qm::treeaction {

namespace {

using WordTable = std::map<std::pair<std::string, std::string>, Words, std::less<>>;

const WordTable& markerTable() {
  // Built on the first call and kept for the life of the program; C++ makes that first build
  // happen once even with several threads.
  static const WordTable table = {
      {{"session", "…"}, {"Starting, closing, or every process has exited", "neutral"}},
      {{"session", "!"}, {"Failed", "danger"}},
      {{"session", "?"},
       {"Not heard from: its control plane did not answer, or its connection is trying again",
        "warning"}},
      {{"project", "…"}, {"Being removed", "neutral"}},
      {{"workstation", "…"}, {"Being taken off its project", "neutral"}},
      {{"workstation", "!"}, {"Takes no new session", "danger"}},
      {{"workstation", "?"}, {"One of its sessions has not been heard from", "warning"}},
  };
  return table;
}

}  // namespace

Words MarkerWords(std::string_view kind, std::string_view mark) {
  const WordTable& table = markerTable();
  // The key needs both parts, since "!" means "Failed" on a session but "Takes no new session" on
  // a workstation.
  auto it = table.find(std::pair<std::string, std::string>(kind, mark));
  return it == table.end() ? Words{} : it->second;
}

Phase PhaseWords(std::string_view phase, std::string_view reason) {
  if (phase.empty() || phase == "Pending") return {"Waiting for its workstation", "transitive"};
  if (phase == "Running") return {"Running", "running"};
  if (phase == "Failed") return {"Failed", "error"};
  if (phase == "Stopped") {
    if (reason == "LeaseEnded") return {"Lease ended", "stopped"};
    if (reason == "WorkstationRemoved") return {"Workstation deleted", "stopped"};
    return {"Stopped", "stopped"};
  }
  // For example, "Hibernating" gives the label "Hibernating" with the class "stopped".
  return {std::string(phase), "stopped"};
}

std::string SessionID(std::string_view ns, std::string_view name) {
  return "session/" + std::string(ns) + "/" + std::string(name);
}

// The different prefix keeps a local default/x apart from a session of the same namespace and name
// elsewhere.
std::string LocalSessionID(std::string_view ns, std::string_view name) {
  return "localSession/" + std::string(ns) + "/" + std::string(name);
}

bool NamedSessionRow(const api::TerminalTreeRow& row) {
  return row.Kind == "session" && !row.Name.empty();
}

}  // namespace qm::treeaction
