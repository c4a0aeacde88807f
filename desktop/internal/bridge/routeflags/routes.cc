/*
 * Gates page calls by looking their names up in three fixed tables, each tied to one condition. A
 * name in a table is refused while that condition is false, and a name in no table is allowed. The
 * list functions return views of the same arrays the gate searches, so callers see exactly what is
 * enforced.
 */
#include "desktop/internal/bridge/routeflags/routes.h"

#include <algorithm>
#include <array>

#include "base/json/record.h"

namespace qm::routeflags {
namespace {

// The length is part of the type: an extra name fails to compile, but removing one without
// lowering 36 leaves an empty last entry, which would match the empty name.
constexpr std::array<std::string_view, 36> kSessionCalls = {
    "openSession",
    "stopSession",
    "closeSession",
    "sessionNotes",
    "shareSession",
    "resumeSession",
    "sessionPeople",
    "createSession",
    "deleteSession",
    "sessionOutline",
    "sessionTargets",
    "markSessionDone",
    "sessionPresence",
    "setSessionScope",
    "loadMoreSessions",
    "sendSessionInput",
    "setSessionSearch",
    "sessionCopyInputs",
    "sessionCopySource",
    "sessionStreamState",
    "setSessionShowMode",
    "setSessionToolLevel",
    "reloadSessionHistory",
    "setSessionDrawerDock",
    "setSessionTimestamps",
    "setSessionDisplayName",
    "setSessionDrawerWidth",
    "loadOlderSessionHistory",
    "chooseSessionAttachments",
    "discardSessionAttachment",
    "sessionAttachmentDropEnd",
    "setSessionCollapsedGroups",
    "sessionAttachmentDropBegin",
    "sessionAttachmentDropChunk",
    "sessionTargetConfiguration",
    "setSessionConversationWidth",
};

// Project calls sit here too, so turning Projects on does not open removeProject while Terminals
// is off.
constexpr std::array<std::string_view, 27> kTerminalCalls = {
    "removeProject",         "terminalClient",         "addTerminalPane",
    "openAgentSignIn",       "terminalDropEnd",        "openTerminalLink",
    "openTerminalPane",      "showTerminalPane",       "agentSignInState",
    "moveTerminalPane",      "terminalDropBegin",      "terminalDropChunk",
    "terminalPaneEvent",     "createAgentSignIn",      "selectTerminalRow",
    "newTerminalSession",    "removeTerminalPane",     "collapseTerminalRow",
    "moveTerminalSession",   "closeTerminalSession",   "retryTerminalSession",
    "setTerminalPaneTitle",  "addProjectWorkstation",  "renameTerminalSession",
    "terminalDropNotPasted", "dismissTerminalSession", "removeProjectWorkstation",
};

constexpr std::array<std::string_view, 7> kFileCalls = {
    "openFiles",          "lookUpFile",         "chooseFileSave",       "chooseFileUpload",
    "fileTransferAction", "fileTransferChoice", "fileRelayUnreachable",
};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view fn) {
  return std::find(names.begin(), names.end(), fn) != names.end();
}

}  // namespace

// Built once, on first use, and shared by reference afterwards. A new switch needs an entry here
// as well as a member, or it is not carried in the JSON.
const base::FieldSet<Routes>& Routes::JSONFields() {
  static const base::FieldSet<Routes> fields{
      {"sessions", &Routes::Sessions}, {"terminals", &Routes::Terminals},
      {"projects", &Routes::Projects}, {"files", &Routes::Files},
      {"sharing", &Routes::Sharing},
  };
  return fields;
}

// A new page call is open until its name is added to a table. With Files off, "openFiles" passes
// the first two checks and is refused by the third.
bool Allows(std::string_view fn, bool sessionsInstalled, const Routes& routes) {
  if (!sessionsInstalled && Contains(kSessionCalls, fn)) return false;
  if (!routes.Terminals && Contains(kTerminalCalls, fn)) return false;
  if (!routes.Files && Contains(kFileCalls, fn)) return false;
  return true;
}

// The views point into static arrays, so they stay valid for the whole run.
std::span<const std::string_view> SessionCalls() { return kSessionCalls; }
std::span<const std::string_view> TerminalCalls() { return kTerminalCalls; }
std::span<const std::string_view> FileCalls() { return kFileCalls; }

}  // namespace qm::routeflags
