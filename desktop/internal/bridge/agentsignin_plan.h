// Planning an agent sign-in: the workstation check and the plan answered to
// the page's sign-in drawer.
//
//   auto ws = checkSignInWorkstation(ctx, send, agent, target);
//   if (!ws) return Reject(ws.error());   // errSignInRead
//
// Thread-safety: free functions; the sender decides where requests go.
#ifndef DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_PLAN_H_
#define DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_PLAN_H_

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/bridge/agentsignin_records.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "pkg/api/object.h"

namespace qm::bridge {

// The answer of "planAgentSignIn".
struct agentSignInPlan {
  std::string command{};
  std::string flow{};
};
std::string planJSON(const agentSignInPlan& p);

// What a creation answers: the session's name (empty when none may exist)
// and, when it failed, why.
struct signInCreated {
  std::string name{};
  std::optional<base::Error> err{};
};

// The target the page sent, its keys matched to the field names whatever
// their case; anything else reads as empty.
agentSignInTarget signInTargetOf(const nlohmann::json& v);

// Reads the target's workstation at its origin (5 s) and answers it when it
// is that very workstation (its uid) and not being deleted; else
// errSignInRead, with the failure logged.
base::Expected<api::Object> checkSignInWorkstation(const base::Context& ctx,
                                                   const apiread::Exchange& send,
                                                   const signInAgent& agent,
                                                   const agentSignInTarget& target);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_AGENTSIGNIN_PLAN_H_
