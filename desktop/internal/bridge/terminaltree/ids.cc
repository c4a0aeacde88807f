// Row ids, refusals and the daemon's prompt reasons.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "desktop/internal/bridge/terminaltree/actions.h"
#include "internal/termtree/treeaction/treeaction.h"

namespace qm::terminaltree {

std::string SessionID(std::string_view ns, std::string_view name) {
  return treeaction::SessionID(ns, name);
}

// A local and a workstation session may share namespace and name, so Local picks which id builder
// is used.
std::string RowID(const TerminalKey& k) {
  return k.Local ? treeaction::LocalSessionID(k.Namespace, k.Name) : SessionID(k.Namespace, k.Name);
}

// The string is a function-local static, so the returned reference stays valid for later callers.
const std::string& newProjectID() {
  static const std::string id = "newProject/";
  return id;
}

base::Error refusal(std::string_view sentence) { return base::Error(std::string(sentence)); }

// The sentence is the error's text; the reason travels beside it as a separate value.
callreply::CallError daemonRefusal(std::string sentence, std::string reason) {
  return callreply::CallError(base::Error(std::move(sentence)), std::move(reason));
}

// Matches the whole reason, case included; an empty or unlisted one gives false.
bool promptReason(std::string_view reason) {
  static constexpr std::array<std::string_view, 6> kReasons{
      "TerminalActionInvalid",      "TerminalTreeRowNotVisible",  "TerminalActionNotOffered",
      "TerminalSessionNameRefused", "TerminalWorktreeSetRefused", "TerminalDirectoryRefused",
  };
  return std::find(kReasons.begin(), kReasons.end(), reason) != kReasons.end();
}

}  // namespace qm::terminaltree
