/*
 * Sends terminal tree requests to the daemon through the apiread routes and turns their failures
 * into flags and sentences for the user. The sorting follows one pattern: a missing route first,
 * then a refusal sent by the daemon, then whatever is left. The leftover case differs by request:
 * a read can say that it got no answer, while an action has to admit that it may have taken
 * effect.
 */
#include "desktop/internal/qm/terminal_tree.h"

#include "desktop/internal/qm/apiread/errors.h"

namespace qm {

namespace {

// Used both for a closed write gate and for a request that never left; either way the promise that
// nothing was changed has to hold.
constexpr std::string_view kNotTaken =
    "Quarrymint's background service did not take the request, so nothing was changed. Check "
    "that it is running, then try again.";
constexpr std::string_view kActionsOlder =
    "Quarrymint's background service is older than this app, so it cannot show your terminal "
    "sessions. It restarts on this app's version within a minute or two. If this message stays, "
    "open Account. Under Local daemon, click Restart.";
constexpr std::string_view kAnswerLost =
    "The daemon received this request but its answer was lost, so the next refresh shows whether "
    "it took effect.";
constexpr std::string_view kSourcesOlder =
    "Quarrymint's background service is older than this app, so it cannot list this "
    "workstation's sources. It restarts on this app's version within a minute or two.";
constexpr std::string_view kSourcesUnread = "Quarrymint could not read this workstation's sources.";
constexpr std::string_view kSourcesNoAnswer =
    "Quarrymint's background service did not answer, so this workstation's sources were not "
    "read. Check that it is running, then try again.";

// The reason word of a refusal whose answer was lost on the daemon's side.
constexpr std::string_view kActionAnswerLost = "TerminalActionAnswerLost";

}  // namespace

apiread::RouteResult<api::TerminalTree> ReadTerminalTree(const base::Context& ctx,
                                                          std::string_view section,
                                                          const std::string& socket) {
  return apiread::TerminalTree(ctx, socket, treeReadTimeout, section);
}

// A missing route leaves the sentence empty, so the caller has to supply the words. With neither
// flag nor sentence set, the failure was of another kind, or a refusal without a message.
TreeReadFailureWords TreeReadFailure(const apiread::RouteError& err) {
  if (base::Is(err.Err(), apiread::ErrNoRoute)) return {.missing = true, .sentence = {}};
  if (const apiread::Refusal* r = err.AsRefusal()) return {.missing = false, .sentence = r->Message};
  return {};
}

WorktreeSources ReadWorktreeSources(const base::Context& ctx, std::string_view ns,
                                    std::string_view name, const std::string& socket) {
  auto got = apiread::TerminalTreeSources(ctx, socket, treeReadTimeout, ns, name);
  if (got) return {.Sources = std::move(*got), .Sentence = {}};
  const apiread::RouteError& err = got.error();
  if (base::Is(err.Err(), apiread::ErrNoRoute)) {
    return {.Sources = {}, .Sentence = std::string(kSourcesOlder)};
  }
  if (const apiread::Refusal* refusal = err.AsRefusal()) {
    const apiread::Refusal& r = *refusal;
    // The daemon's own words are shown only for a 4xx refusal that has some. A 409 with a message
    // is passed on as it is; a 500 with a message, or a 409 without one, gets the general sentence
    // below.
    if (r.Status >= 400 && r.Status <= 499 && !r.Message.empty()) {
      return {.Sources = {}, .Sentence = r.Message};
    }
    return {.Sources = {}, .Sentence = std::string(kSourcesUnread)};
  }
  // Neither a missing route nor a refusal, so it is told as a daemon that did not answer.
  return {.Sources = {}, .Sentence = std::string(kSourcesNoAnswer)};
}

TreeOutcome PostTreeAction(const base::Context& ctx, const WriteGate& gate,
                           const api::TerminalTreeActionRequest& req, const std::string& socket) {
  // Checked before the request is made, so a closed gate costs no connection and gives the same
  // outcome as a request that could not be sent.
  if (!gate.Open()) return {.Sentence = std::string(kNotTaken), .NotSent = true};
  auto got = apiread::TerminalTreeAction(ctx, socket, treeActionTimeout, req);
  if (got) return {.Result = std::move(*got)};
  const apiread::RouteError& err = got.error();
  if (base::Is(err.Err(), apiread::ErrNoRoute)) {
    // NotSent is set along with NoRoute, as a daemon without the route cannot have acted on the
    // request.
    return {.Sentence = std::string(kActionsOlder), .NotSent = true, .NoRoute = true};
  }
  if (base::Is(err.Err(), apiread::ErrNotSent)) {
    return {.Sentence = std::string(kNotTaken), .NotSent = true};
  }
  if (const apiread::Refusal* refusal = err.AsRefusal()) {
    const apiread::Refusal& r = *refusal;
    // A refusal normally counts as a definite no, with Lost false. The one exception is the reason
    // word that says the daemon lost the answer, after which the action may have happened.
    return {.Reason = r.Reason, .Sentence = r.Message, .Lost = r.Reason == kActionAnswerLost};
  }
  // The request may have arrived, so the outcome is unknown: Lost is set and NotSent stays false,
  // and a caller must not assume that nothing changed.
  return {.Sentence = std::string(kAnswerLost), .Lost = true};
}

}  // namespace qm
