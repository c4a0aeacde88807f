/*
 * Turns the page's JSON into a sign-in target, checks the workstation it names, and picks the
 * command and flow for the agent. planAgentSignIn drives the sequence: it looks up the agent,
 * reads the workstation through the sender it was given, then asks whether the agent's callback
 * port is forwarded. The forwarding question reads App state under its mutex, and that lock is
 * taken only after the workstation read has finished. A failed step returns its error and no plan.
 */
#include "desktop/internal/bridge/agentsignin_plan.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/bindings/forwards.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"

namespace qm::bridge {
namespace {

// The cast to unsigned char matters because std::tolower is undefined for negative values, which
// bytes above 0x7F can be where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string planJSON(const agentSignInPlan& p) {
  return nlohmann::ordered_json{{"command", p.command}, {"flow", p.flow}}.dump();
}

// Keys are visited in byte order, upper case before lower, so when two differ only by case the
// later one wins: {"NAME":"a","name":"b"} gives Name "b". A non-object gives an empty target,
// which checkSignInWorkstation then refuses.
agentSignInTarget signInTargetOf(const nlohmann::json& v) {
  agentSignInTarget t;
  if (!v.is_object()) return t;
  for (const auto& [key, value] : v.items()) {
    const std::string k = lower(key);
    if (k == "checkcredential") {
      if (value.is_boolean()) t.CheckCredential = value.get<bool>();
      continue;
    }
    if (!value.is_string()) continue;
    std::string text = value.get<std::string>();
    if (k == "agent") t.Agent = text;
    if (k == "origin") t.Origin = text;
    if (k == "namespace") t.Namespace = text;
    if (k == "name") t.Name = text;
    if (k == "uid") t.UID = text;
    if (k == "flow") t.Flow = text;
  }
  return t;
}

base::Expected<api::Object> checkSignInWorkstation(const base::Context& ctx,
                                                   const apiread::Exchange& send,
                                                   const signInAgent& agent,
                                                   const agentSignInTarget& target) {
  // Refusing an empty uid here also keeps it from matching an object that carries no uid in the
  // comparison below. This path returns before anything is sent or logged.
  if (target.Origin.empty() || target.Namespace.empty() || target.Name.empty() ||
      target.UID.empty()) {
    return base::Fail(errSignInRead);
  }
  const localapi::Request req = localapi::ReadAt(target.Origin, api::WorkstationsGroupVersion(),
                                                 "workstations", target.Namespace, target.Name);
  auto [c, cancel] = base::WithTimeout(ctx, std::chrono::seconds(5));
  base::Expected<apiread::Answer> answer = send(c, req, "");
  cancel();
  api::Object ws;
  // The order matters: answer must hold a value before it is dereferenced, and the body is decoded
  // only after a successful status.
  if (!answer || answer->NotSent || !answer->OK() || !api::DecodeObject(answer->Body, &ws)) {
    agent.logStep("read the workstation", req, answer);
    return base::Fail(errSignInRead);
  }
  // The uid tells apart a workstation that was deleted and recreated under the same name, which
  // the namespace and name alone would accept.
  if (ws.Kind != "Workstation" || ws.Metadata.UID != target.UID ||
      ws.Metadata.DeletionTimestamp.has_value()) {
    agent.logf(fmt::format(
        "couldn't read the workstation: {} {} answered {} for a different or deleted workstation",
        req.Method, req.Target, answer->Status));
    return base::Fail(errSignInRead);
  }
  return ws;
}

bool App::forwardsSignInCallback(const agentSignInTarget& target, const api::Object& ws,
                                 std::int64_t port) {
  std::lock_guard lock(mu_);
  // Until the bindings have loaded without an error, the port counts as not forwarded, which
  // steers an agent that has a code way to it.
  if (!binds_.loaded || !binds_.err.empty()) return false;
  return bindings::CallbackForwarded(binds_.list, remoteWorkstationNamespaces_, subjects_, ownNode_,
                                     target.Origin, target.Namespace, target.Name, ws, port);
}

base::Expected<agentSignInPlan> App::planAgentSignIn(const base::Context& ctx,
                                                     const apiread::Exchange& send,
                                                     const agentSignInTarget& target,
                                                     bool embedded) {
  auto [agent, ok] = signInAgentFor(target.Agent);
  if (!ok) return base::Fail(errSignInAgent);
  auto ws = checkSignInWorkstation(ctx, send, agent, target);
  if (!ws) return std::unexpected(ws.error());
  // An agent with callback 0 skips the forwarding check. With codex, port 1455 forwarded gives
  // "browser", otherwise "code"; claude gives "browser" either way, having no code way.
  const bool forwarded = agent.callback != 0 && forwardsSignInCallback(target, *ws, agent.callback);
  agentSignInPlan plan{.flow = agent.flowFor(forwarded)};
  const signInLogin login = agent.login(plan.flow);
  plan.command = embedded ? login.shown : login.command;
  return plan;
}

}  // namespace qm::bridge
