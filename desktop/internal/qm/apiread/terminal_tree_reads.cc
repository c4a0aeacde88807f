/*
 * Reads the daemon's terminal tree and posts actions to it, one exchange per call. The two reads
 * share read(), which bounds the exchange by a timeout and sorts its outcome into a transport
 * error, a missing route, a refusal or an answer; the caller then decodes the body. The action
 * does its own exchange, because it judges a missing route and an undecodable answer differently.
 * Failures are built by failed, which leaves Refused unset, or by refused, which fills it.
 */
#include "desktop/internal/qm/apiread/terminal_tree_reads.h"

#include <nlohmann/json.hpp>

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/paths.h"

namespace qm::apiread {

namespace {

std::unexpected<TreeFailure> failed(base::Error err) {
  return std::unexpected(TreeFailure{.Err = std::move(err)});
}

std::unexpected<TreeFailure> refused(int status, std::string reason, std::string message) {
  // Built from message before message is moved into the Refusal below; the other order would leave
  // the error without its text.
  base::Error err(message);
  return std::unexpected(TreeFailure{
      .Err = std::move(err),
      .Refused = Refusal{.Status = status, .Reason = std::move(reason), .Message = std::move(message)}});
}

std::unexpected<TreeFailure> refusedBy(const answer& a) {
  return refused(a.status, a.reason(), a.message());
}

// One exchange under its own deadline; the tree reads take 404 and 405 as
// a missing route whatever the body.
TreeExpected<answer> read(const base::Context& ctx, const std::string& socket,
                          std::chrono::nanoseconds timeout, const localapi::Request& req,
                          const Dialer& dial) {
  auto [bounded, cancel] = base::WithTimeout(ctx, timeout);
  // Cancels the bounded context on every return, so its timer does not run on after the exchange.
  base::Defer end(cancel);
  auto got = exchange(bounded, socket, req, {}, dial);
  if (!got) return failed(got.error());
  // Tested before ok(), which would otherwise turn a 404 or 405 into a refusal. The body is
  // dropped, so a 404 about a missing workstation also comes out as ErrNoRoute.
  if (got->status == 404 || got->status == 405) return failed(ErrNoRoute);
  if (!got->ok()) return refusedBy(*got);
  return std::move(*got);
}

}  // namespace

TreeExpected<api::TerminalTree> TerminalTree(const base::Context& ctx, const std::string& socket,
                                             std::chrono::nanoseconds timeout,
                                             std::string_view section, const Dialer& dial) {
  auto got = read(ctx, socket, timeout, localapi::TerminalTreeSection(section), dial);
  if (!got) return std::unexpected(got.error());
  auto tree = base::DecodeJSON<api::TerminalTree>(got->body);
  if (!tree) {
    // The answer passed ok(), so this refusal carries a success status and an empty reason;
    // callers cannot take Refused to mean an error status.
    return refused(got->status, "",
                   "the daemon's terminal tree did not decode: " + tree.error().Text());
  }
  return std::move(*tree);
}

TreeExpected<std::vector<std::string>> TerminalTreeSources(const base::Context& ctx,
                                                           const std::string& socket,
                                                           std::chrono::nanoseconds timeout,
                                                           std::string_view ns,
                                                           std::string_view name,
                                                           const Dialer& dial) {
  auto got = read(ctx, socket, timeout, localapi::TerminalTreeSources(ns, name), dial);
  if (!got) return std::unexpected(got.error());
  auto undecodable = [&] {
    return refused(got->status, "",
                   "the daemon's answer naming the workstation's sources did not decode");
  };
  // An absent or null list is no answer; an empty one is.
  const nlohmann::json doc = nlohmann::json::parse(got->body, nullptr, false);
  // With exceptions off, a failed parse gives a discarded value, which is not an object, so bad
  // JSON stops at the first test. contains must come before the lookup, because indexing a const
  // object with a missing key is undefined.
  if (!doc.is_object() || !doc.contains("sources") || doc["sources"].is_null()) {
    return undecodable();
  }
  auto sources = base::DecodeJSON<api::TerminalTreeSources>(got->body);
  if (!sources) return undecodable();
  return std::move(sources->Sources);
}

TreeExpected<api::TerminalTreeActionResult> TerminalTreeAction(
    const base::Context& ctx, const std::string& socket, std::chrono::nanoseconds timeout,
    const api::TerminalTreeActionRequest& req, const Dialer& dial) {
  const std::string body = base::EncodeJSON(req);
  auto [bounded, cancel] = base::WithTimeout(ctx, timeout);
  base::Defer end(cancel);
  const localapi::Request post{.Method = "POST", .Target = localapi::internal::wsPath() + "/terminaltree/actions"};
  auto got = exchange(bounded, socket, post, body, dial);
  if (!got) return failed(got.error());
  // Asks missingRoute() instead of comparing the status, so that a 404 or 405 explaining itself in
  // a status document falls through to refusedBy.
  if (got->missingRoute()) return failed(ErrNoRoute);
  if (!got->ok()) return refusedBy(*got);
  auto result = base::DecodeJSON<api::TerminalTreeActionResult>(got->body);
  if (!result) {
    // Unlike the reads, this is not reported as a refusal: the daemon accepted the post, so the
    // action may have taken effect. Also lets base::Is match ErrAnswerLost behind the longer text.
    return failed(base::Error(ErrAnswerLost.Sentence() +
                              ": the answer did not decode: " + result.error().Text())
                      .Also(ErrAnswerLost));
  }
  return std::move(*result);
}

}  // namespace qm::apiread
