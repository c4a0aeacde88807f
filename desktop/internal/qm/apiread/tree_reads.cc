/*
 * Sends one request per call to the daemon's terminal tree routes and sorts the outcome into a
 * decoded value or a RouteError. Both reads pass through treeGet, which owns the deadline and the
 * status rules, and then decode the body themselves. The action has its own path because it sends
 * a body, reads a 404 differently and treats an undecodable answer as lost rather than refused.
 */
#include "desktop/internal/qm/apiread/tree_reads.h"

#include <optional>
#include <utility>

#include "base/json/record.h"
#include "internal/cli/localapi/objects.h"

namespace qm::apiread {
namespace {

// The sources answer as sent, telling an absent or null list from an empty
// one.
struct sourcesAnswer {
  // Empty for an absent or null list, while [] gives a list that is present with no elements.
  // TerminalTreeSources relies on that difference.
  std::optional<std::vector<std::string>> Sources{};
  // The table is built on the first call and shared afterwards; initialising a local static is
  // thread-safe in C++.
  static const base::FieldSet<sourcesAnswer>& JSONFields() {
    static const base::FieldSet<sourcesAnswer> fields{{"sources", &sourcesAnswer::Sources}};
    return fields;
  }
};

// One read of the tree routes, classified: a transport failure, any 404 or
// 405 as a missing route, another status outside 200 to 299 as a refusal.
RouteResult<answer> treeGet(const base::Context& ctx, const std::string& socket,
                            std::chrono::nanoseconds timeout, const localapi::Request& req,
                            const Dialer& dial) {
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  // The deadline covers the exchange alone; decoding happens in the callers after it has been
  // released.
  base::Defer released(release);
  base::Expected<answer> got = get(read_ctx, socket, req, dial);
  if (!got) return std::unexpected(RouteError(got.error()));
  // Must come before the ok() test, which would turn these two statuses into refusals. It applies
  // even when a 404 carries a status document.
  if (got->status == 404 || got->status == 405) return std::unexpected(RouteError(ErrNoRoute));
  if (!got->ok()) return std::unexpected(RouteError(refusalOf(*got)));
  return std::move(*got);
}

}  // namespace

RouteResult<api::TerminalTree> TerminalTree(const base::Context& ctx, const std::string& socket,
                                            std::chrono::nanoseconds timeout,
                                            std::string_view section, const Dialer& dial) {
  RouteResult<answer> got =
      treeGet(ctx, socket, timeout, localapi::TerminalTreeSection(section), dial);
  if (!got) return std::unexpected(got.error());
  base::Expected<api::TerminalTree> tree = base::DecodeJSON<api::TerminalTree>(got->body);
  if (!tree) {
    // The status here is a successful one, such as 200, so callers cannot take a Refusal to mean a
    // failing status; the message tells what went wrong.
    return std::unexpected(RouteError(
        Refusal{.Status = got->status,
                .Message = "the daemon's terminal tree did not decode: " + tree.error().Text()}));
  }
  return std::move(*tree);
}

RouteResult<std::vector<std::string>> TerminalTreeSources(const base::Context& ctx,
                                                          const std::string& socket,
                                                          std::chrono::nanoseconds timeout,
                                                          std::string_view ns,
                                                          std::string_view name,
                                                          const Dialer& dial) {
  RouteResult<answer> got =
      treeGet(ctx, socket, timeout, localapi::TerminalTreeSources(ns, name), dial);
  if (!got) return std::unexpected(got.error());
  base::Expected<sourcesAnswer> sources = base::DecodeJSON<sourcesAnswer>(got->body);
  // The order matters: Sources may be looked at only once decoding succeeded. Broken JSON, {} and
  // {"sources":null} all end in the same refusal, while {"sources":[]} passes.
  if (!sources || !sources->Sources) {
    return std::unexpected(RouteError(
        Refusal{.Status = got->status,
                .Message = "the daemon's answer naming the workstation's sources did not decode"}));
  }
  return std::move(*sources->Sources);
}

// Sends the action once and does not retry.
RouteResult<api::TerminalTreeActionResult> TerminalTreeAction(
    const base::Context& ctx, const std::string& socket, std::chrono::nanoseconds timeout,
    const api::TerminalTreeActionRequest& req, const Dialer& dial) {
  // Written before the deadline starts; the encoder does not fail (text that
  // is not UTF-8 is written with replacement characters).
  const std::string body = base::EncodeJSON(req);
  auto [write_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  base::Expected<answer> got = exchange(write_ctx, socket, localapi::TerminalTreeActions(), body, dial);
  if (!got) return std::unexpected(RouteError(got.error()));
  // Tested before ok() so that a plain 404 becomes ErrNoRoute. A 404 with a status document falls
  // through to the refusal below and keeps the daemon's message.
  if (got->missingRoute()) return std::unexpected(RouteError(ErrNoRoute));
  if (!got->ok()) return std::unexpected(RouteError(refusalOf(*got)));
  base::Expected<api::TerminalTreeActionResult> result =
      base::DecodeJSON<api::TerminalTreeActionResult>(got->body);
  if (!result) {
    // The text adds the decoder's complaint, and Also keeps the error matching ErrAnswerLost, so
    // callers learn that the action may have been carried out.
    return std::unexpected(RouteError(
        base::Error(ErrAnswerLost.Sentence() + ": the answer did not decode: " +
                    result.error().Text())
            .Also(ErrAnswerLost)));
  }
  return std::move(*result);
}

}  // namespace qm::apiread
