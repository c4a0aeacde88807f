// The pure parts of an agent sign-in: the terminal session it creates, its
// generated name, whether a workstation is still setting up, and how an
// answer of the pane search reads.
//
//   auto name = newSignInName(agent);          // "codex-sign-in-<24 hex>"
//   std::string body = agentSignInSessionSpec(agent, login, target, marker, *name,
//                                             cols, rows, /*records=*/true);
//
// Thread-safety: pure functions (newSignInName reads the system's random
// source).
#ifndef DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_SESSION_H_
#define DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_SESSION_H_

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "desktop/internal/bridge/agentsignin_records.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "pkg/api/object.h"

namespace qm::bridge {

// Phases during which sign-in cannot start.
inline constexpr std::array<std::string_view, 4> signInBuildPhases = {"Pending", "Provisioning",
                                                                      "PostInstall", "Unknown"};

// The agent's prefix and 24 lower-case hex digits of 12 random bytes.
base::Expected<std::string> newSignInName(const signInAgent& agent);

// The TerminalSession object as JSON text. cols and rows are held within
// 2 to 1000; records chooses recording "box" with a retention of "1h", or
// "off".
std::string agentSignInSessionSpec(const signInAgent& agent, const signInLogin& login,
                                   const agentSignInTarget& target, std::string_view marker,
                                   std::string_view name, int cols, int rows, bool records);

// The workstation is still building or configuring itself.
bool signInSettingUp(const api::Object& workstation);

// The word of one pane search answer ("signed-in", "waiting" or "manual")
// and whether it counts as a failed read. starting: the terminal was
// created less than 60 s ago.
std::pair<std::string, bool> signInSearchState(const base::Expected<apiread::Answer>& answer,
                                               bool starting);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_SESSION_H_
