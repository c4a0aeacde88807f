// An agent sign-in terminal: its creation, the watch on its screen for the
// agent's success text, and the opening of its pane through the ordinary
// terminal relay, pinned to the very session the creation made.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/bridge/agentsignin_session.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/wsstatus/phase.h"
#include "pkg/api/domain.h"
#include "pkg/api/route_docs.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;

// One budget shared by everything a creation does under ctx: retiring the held attempt, removing
// earlier sessions, the credential reads and up to two creates. Time spent on removal is therefore
// taken from the create.
constexpr auto kCreateTimeout = 15s;
// Counted from the answer to the create. While an attempt's uid is unknown, a session that isn't
// found counts as pending until this has passed.
constexpr auto kCreateUntil = 120s;
constexpr auto kSearchTimeout = 10s;
// Used for both the screen watch and the pane, each measured from the watch's start, so the two
// agree on how long a terminal counts as starting.
constexpr auto kStartingFor = 60s;
// Consecutive failures, since a good read sets the count back to 0. The first four still answer
// "waiting" and the fifth answers "manual".
constexpr int kFailedReadsAllowed = 5;

// The flow word as the log shows it: at most 16 bytes, cut at a character
// boundary, "…" after a cut.
std::string flowWord(std::string_view flow) {
  constexpr std::size_t kMax = 16;
  if (flow.size() <= kMax) return std::string(flow);
  // flow[n] is the first byte to be dropped. If it continues a character, the cut would split that
  // character, so n moves back to its first byte: with 15 ASCII bytes and then a two-byte "é",
  // flow[16] is a continuation byte, n becomes 15 and the whole "é" goes.
  std::size_t n = kMax;
  while (n > 0 && (static_cast<unsigned char>(flow[n]) & 0xC0) == 0x80) --n;
  return std::string(flow.substr(0, n)) + "\u2026";
}

// A success status alone isn't enough. The body must decode to the session that was asked for and
// carry a uid, because the watch and the pane's fence depend on that uid. obj is meaningful only
// when this returns true.
bool createdAsAsked(const base::Expected<apiread::Answer>& got, const std::string& name,
                    const std::string& ns, api::Object& obj) {
  return got && !got->NotSent && got->OK() && api::DecodeObject(got->Body, &obj) &&
         obj.Kind == "TerminalSession" && obj.Metadata.Name == name &&
         obj.Metadata.Namespace == ns && !obj.Metadata.UID.empty();
}

// Whether a failed create is known to have made nothing.
bool knownNotCreated(const base::Expected<apiread::Answer>& got) {
  // Any error other than ErrNotSent, such as a connection lost after the request, leaves it open
  // whether the session exists.
  if (!got) return got.error().Is(apiread::ErrNotSent);
  if (got->NotSent) return true;
  // A server error may come after the session was stored, so it proves nothing, except with this
  // one reason.
  if (got->Status >= 500) return got->Reason() == "OriginSignInRefused";
  // A 403 or 409 counts as a refusal that made nothing, while a 408 leaves the outcome open.
  // Success statuses don't get here, as the caller handles them first.
  return got->Status != 408;
}

// Only this refusal earns a second create without recording; other failures are final.
bool answeredPolicyRefused(const base::Expected<apiread::Answer>& got) {
  return got && !got->NotSent && got->Status == 403 && got->Reason() == "PolicyRefused";
}

// A call without arguments gets a default target instead of an index past the end.
agentSignInTarget signInTargetArg(const Args& args) {
  return args.size() > 0 ? signInTargetOf(args.at(0)) : agentSignInTarget{};
}

}  // namespace

// The result has three forms: a name alone for a session that was made, a name with an error when
// one may exist and must still be closed, and an error alone when there is nothing to close. The
// checks run from local ones to daemon reads to removals, so that a refusal comes before anything
// is changed where possible.
signInCreated App::createAgentSignIn(const base::Context& admission, const apiread::Exchange& send,
                                     const agentSignInTarget& target, int cols, int rows) {
  auto [agent, known] = signInAgentFor(target.Agent);
  if (!known) return {.err = errSignInAgent};
  const signInLogin login = agent.login(target.Flow);
  // The agent has no login for this flow, as with "claude" and "code". The flow is the caller's
  // own text, so it is shortened and quoted before it reaches the log.
  if (login.empty()) {
    agent.logf(fmt::format(
        "didn't start: the drawer named no way this agent's login finishes ({})",
        base::Quote(flowWord(target.Flow))));
    return {.err = errSignInAgent};
  }
  // Held to the end, across the daemon calls, so two creations can't interleave and leave a
  // session nobody tracks. mu_ is taken inside this lock, here and in openAgentSignIn; keep that
  // order, or the two can deadlock.
  std::lock_guard signInLock(agentSignInMu_);
  // Looked at after the lock is taken, because waiting for another creation can outlast the
  // admission.
  if (admission.Done() || !writeGate().Open()) return {.err = agent.errStart};

  const apiread::Exchange guarded = agentSignInExchange(send);
  const apiread::OriginWrite write = apiread::ReadOriginWrite(admission, guarded, target.Origin);
  base::Expected<api::Object> ws = checkSignInWorkstation(admission, guarded, agent, target);
  if (!ws) return {.err = ws.error()};
  if (wsstatus::WorkstationControlPhase(&*ws) == "Starting") {
    agent.logf("didn't start: the workstation is still starting");
    return {.err = errSignInStarting};
  }
  if (signInSettingUp(*ws)) {
    agent.logf("didn't start: the workstation is still setting up");
    return {.err = errSignInSettingUp};
  }
  // Forwarding matters only to a browser login whose agent has a callback port; otherwise the
  // workstation isn't asked about it.
  const bool forwarded = target.Flow == "browser" && agent.callback != 0 &&
                         forwardsSignInCallback(target, *ws, agent.callback);
  // The flow was chosen earlier, and the forward may have ended since. If the flow that fits now
  // differs from the one asked for, the login couldn't finish, so nothing is started.
  if (agent.flowFor(forwarded) != target.Flow) {
    agent.logf("didn't start: this computer no longer forwards the browser login's callback port");
    return {.err = errSignInForwardChanged};
  }
  std::string node;
  std::string subject;
  {
    // The values are copied out so that mu_ isn't held during the daemon calls below. An empty
    // origin and "self" both mean the local user.
    std::lock_guard lock(mu_);
    node = ownNode_;
    subject = target.Origin.empty() || target.Origin == "self" ? "user:local"
                                                               : subjects_.SubjectFor(target.Origin);
  }
  if (node.empty() || subject.empty()) return {.err = errSignInInspect};
  // Ties a session to this node and this workstation, for example "node-1/ws-uid". Removal relies
  // on it to tell its own sessions from those of another computer.
  const std::string marker = node + "/" + target.UID;

  // The creation keeps going when the route is hidden meanwhile: a session
  // half made must still be known, so that it can be removed.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCreateTimeout);
  base::Defer cancelCreate(cancel);
  // Only one attempt is held at a time. It is dropped only after its retirement succeeded; on
  // failure it stays, so a later close or creation can still find it.
  if (agentSignIn_) {
    base::Expected<> retired = retireAgentSignIn(ctx, *agentSignIn_, guarded);
    if (!retired) return {.err = retired.error()};
    agentSignIn_.reset();
  }
  // Covers sessions this app no longer holds as its attempt. If they can't be checked or removed,
  // no new one is made.
  base::Expected<> previous =
      removePreviousAgentSignIns(ctx, guarded, agent, target, write, marker, subject);
  if (!previous) return {.err = previous.error()};
  // The last look at the admission. Nothing new exists yet, so stopping here leaves nothing
  // behind; from here on only ctx limits the work.
  if (admission.Done()) return {.err = agent.errStart};

  // The name is chosen here and not by the daemon, so it is known even if the create's answer is
  // lost.
  base::Expected<std::string> name = newSignInName(agent);
  if (!name) return {.err = agent.errStart};
  // Filled in before the request goes out. An empty uid means that the outcome isn't known, and it
  // stays so unless the answer proves the session.
  agentSignInAttempt attempt{.agent = agent,
                             .key = TerminalKey{.Namespace = target.Namespace, .Name = *name},
                             .origin = target.Origin,
                             .write = write,
                             .uid = "",
                             .workstationUID = target.UID,
                             .marker = marker};
  const localapi::Request req = localapi::CreateAt(target.Origin, api::WorkstationsGroupVersion(),
                                                   "terminalsessions", target.Namespace);
  // Runs before each create, because the answer may have changed by the time of the second one. It
  // passes at once when the target asks for no credential check.
  auto allowed = [&] {
    return !target.CheckCredential ||
           apiread::AllowsSubscription(ctx, guarded, target.Origin, target.Namespace, target.Name,
                                       target.UID, agent.name);
  };
  bool records = true;
  if (!allowed()) return {.err = errSignInCredential};
  base::Expected<apiread::Answer> got = write.Send(
      ctx, guarded, req,
      agentSignInSessionSpec(agent, login, target, marker, *name, cols, rows, records));
  // The refusal means that nothing was made, so the same name and request can be used again, this
  // time with recording off.
  if (answeredPolicyRefused(got)) {
    agent.logStep("create a recorded sign-in terminal", req, got);
    records = false;
    if (!allowed()) return {.err = errSignInCredential};
    got = write.Send(ctx, guarded, req,
                     agentSignInSessionSpec(agent, login, target, marker, *name, cols, rows, records));
  }
  attempt.createUntil = now() + kCreateUntil;

  api::Object obj;
  // The uid must be set before the attempt is moved into place. The watch keeps whether recording
  // was allowed, since without a recording agentSignInState has no screen to search.
  if (createdAsAsked(got, *name, target.Namespace, obj)) {
    attempt.uid = obj.Metadata.UID;
    agentSignIn_ = std::move(attempt);
    agentSignInWatch_ = agentSignInWatch{.name = *name, .records = records, .started = now()};
    // openAgentSignIn refuses until the new session is among the listed rows, so a refresh is
    // started without making the caller wait for it.
    spawn([this] { refreshTerminalsFirst(); });
    return {.name = *name};
  }
  agent.logStep("create the sign-in terminal", req, got);
  // The daemon reported success but the body isn't the session asked for. The attempt is kept
  // without a uid: it can be closed, but no pane opens for it.
  if (got && !got->NotSent && got->OK()) {
    agentSignIn_ = std::move(attempt);
    return {.name = *name, .err = agent.errStart};
  }
  if (knownNotCreated(got)) return {.err = agent.errStart};
  // The daemon may have made it: keep the name, so that a close or the
  // next creation removes it.
  agentSignIn_ = std::move(attempt);
  return {.name = *name, .err = agent.errStart};
}

// Copies the attempt and watch, searches the screen without the lock, then locks again to count
// the result. "manual" is the answer whenever the app can't tell from the screen, including for a
// name that isn't the current attempt's.
std::string App::agentSignInState(const std::string& name, const apiread::Exchange& send) {
  std::optional<agentSignInAttempt> attempt;
  std::optional<agentSignInWatch> watch;
  {
    std::lock_guard lock(agentSignInMu_);
    attempt = agentSignIn_;
    watch = agentSignInWatch_;
  }
  if (!attempt || name.empty() || attempt->key.Name != name || attempt->uid.empty() || !watch ||
      watch->name != name || !watch->records) {
    return "manual";
  }
  // Refers to the local copy, so it stays valid while the lock is released and the attempt is
  // replaced.
  const signInAgent& agent = attempt->agent;
  const std::string body =
      base::EncodeJSON(api::TerminalPaneSearch{.Pane = agent.pane, .Text = agent.signedIn});
  const localapi::Request req =
      localapi::TerminalPaneSearchAt(attempt->origin, attempt->key.Namespace, attempt->key.Name);
  auto [ctx, cancel] = base::WithTimeout(ctx_, kSearchTimeout);
  const base::Expected<apiread::Answer> got = send(ctx, req, body);
  cancel();
  // Taken after the answer, so a search that began within the starting time but ended after it is
  // judged as late.
  const bool starting = now() - watch->started < kStartingFor;
  auto [word, failed] = signInSearchState(got, starting);
  if (failed || word == "manual") agent.logStep("read the sign-in terminal's screen", req, got);

  // The attempt may have been closed or replaced during the search. Without this second comparison
  // an old answer could be reported for, or counted against, another session.
  std::lock_guard lock(agentSignInMu_);
  if (!agentSignIn_ || agentSignIn_->key.Name != name || agentSignIn_->uid != attempt->uid ||
      !agentSignInWatch_ || agentSignInWatch_->name != name) {
    return "manual";
  }
  if (!failed) {
    agentSignInWatch_->failed = 0;
    return word;
  }
  // The count isn't cleared after the limit, so further failures keep answering "manual" until a
  // read succeeds.
  if (++agentSignInWatch_->failed < kFailedReadsAllowed) return "waiting";
  agent.logf(fmt::format("stopped reading the sign-in terminal after {} failed reads",
                         agentSignInWatch_->failed));
  return "manual";
}

// Opens a pane only when the held attempt has a uid and the listed row of the same key carries
// that uid and origin. The name alone isn't proof, since another session may have taken it.
base::Expected<terminalOpen> App::openAgentSignIn(const base::Context& admission,
                                                  const std::string& name, bool reconnect,
                                                  const std::string& agentWord) {
  std::lock_guard signInLock(agentSignInMu_);
  if (!agentSignIn_ || name.empty() || agentSignIn_->key.Name != name) {
    // agentWord only chooses the wording of the refusal here; with an attempt at hand, the
    // attempt's own agent supplies it.
    auto [agent, known] = signInAgentFor(agentWord);
    return base::Fail(known ? agent.errStart : errSignInAgent);
  }
  const agentSignInAttempt& a = *agentSignIn_;
  if (a.uid.empty() || a.finish) return base::Fail(a.agent.errStart);
  bool counts = false;
  {
    std::lock_guard lock(mu_);
    for (const TerminalSession& row : terminalRows_) {
      // The first row with this namespace and name decides. A row with an empty origin counts as
      // "self".
      if (row.Key() != a.key) continue;
      counts = row.UID == a.uid && (row.Origin.empty() ? "self" : row.Origin) == a.origin;
      break;
    }
  }
  if (!counts) return base::Fail(a.agent.errStart);
  // Without a matching watch this stays at the clock's epoch, which is long past, so the pane gets
  // no starting time.
  Clock::time_point startingUntil{};
  if (agentSignInWatch_ && agentSignInWatch_->name == name) {
    startingUntil = agentSignInWatch_->started + kStartingFor;
  }
  const base::Context admissions[] = {admission};
  return openTerminalPaneWithFence(
      a.key, a.agent.pane, reconnect,
      TerminalFence{.UID = a.uid, .Origin = a.origin, .WorkstationUID = a.workstationUID},
      startingUntil, admissions);
}

void App::registerSignInCalls(CallTable& table) {
  table.Add("planAgentSignIn", [this](const Call& c) -> CallResult {
    bool embedded = false;
    {
      std::lock_guard lock(mu_);
      embedded = state_.Routes.Terminals;
    }
    auto plan = planAgentSignIn(ctx_, qm::Exchange, signInTargetArg(c.args), embedded);
    if (!plan) return std::unexpected(callreply::CallError(plan.error()));
    return planJSON(*plan);
  });
  table.Add("createAgentSignIn", [this](const Call& c) -> CallResult {
    // The sizes arrive as 64-bit numbers, and the clamp to -1..100000 keeps the casts to int from
    // overflowing. The session spec narrows them further.
    const signInCreated made =
        createAgentSignIn(c.terminalAdmission, qm::Exchange, signInTargetArg(c.args),
                          static_cast<int>(std::clamp<std::int64_t>(argInt(c.args, 1), -1, 100000)),
                          static_cast<int>(std::clamp<std::int64_t>(argInt(c.args, 2), -1, 100000)));
    nlohmann::ordered_json out = {{"name", made.name}};
    // A failed creation is still a successful call, because the page may need the name that comes
    // with the failure in order to close the session.
    if (made.err) out["failure"] = made.err->Text();
    return out.dump();
  });
  table.Add("openAgentSignIn", [this](const Call& c) -> CallResult {
    base::Expected<terminalOpen> open = openAgentSignIn(
        c.terminalAdmission, argStr(c.args, 0), argBool(c.args, 1), argStr(c.args, 2));
    if (!open) return std::unexpected(callreply::CallError(open.error()));
    return base::EncodeJSON(*open);
  });
  table.Add("agentSignInState", [this](const Call& c) -> CallResult {
    return nlohmann::json(agentSignInState(argStr(c.args, 0), qm::Exchange)).dump();
  });
  table.Add("closeAgentSignIn", [this](const Call& c) -> CallResult {
    const std::string name = argStr(c.args, 0);
    // With no name there is nothing to close, so the answer is a plain false and the daemon isn't
    // asked.
    if (name.empty()) return std::string("false");
    base::Expected<> closed = closeAgentSignIn(name, qm::Exchange, argBool(c.args, 1));
    if (!closed) return std::unexpected(callreply::CallError(closed.error()));
    return std::string(kAnswerTrue);
  });
}

}  // namespace qm::bridge
