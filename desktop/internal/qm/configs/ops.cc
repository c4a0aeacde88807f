/*
 * Carries out the configuration operations for one store, described by a Who. Those that name an
 * object or namespace settle both locally first and refuse without sending when they do not fit.
 * Reads, dry runs and reviews then pass through askBody, while create, update and delete pass
 * through credentials::SendOnce and are turned by written into the same Outcome shape. Objects
 * found in answers are redacted if they are Secrets before they reach the caller.
 */
#include "desktop/internal/qm/configs/ops.h"

#include <algorithm>

#include "base/json/record.h"
#include "desktop/internal/qm/configs/prepared.h"
#include "desktop/internal/qm/credentials/bodies.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"

namespace qm::configs {

using credentials::noAnswerSentence;
using credentials::notTakenSentence;
using credentials::readTimeout;

namespace {

// prepared pins apiVersion from the same function, so the version in a request and the one in its
// body agree.
const std::string& configsVersion() { return api::WorkstationsGroupVersion(); }
constexpr std::string_view configsResource = "workstationconfigs";

// Orders by namespace, then name, so team/a comes after ops/b. The sort is stable: rows equal in
// both keep the order the store gave them.
void sortByPlace(std::vector<api::Object>& rows) {
  std::ranges::stable_sort(rows, [](const api::Object& a, const api::Object& b) {
    if (a.Metadata.Namespace != b.Metadata.Namespace) {
      return a.Metadata.Namespace < b.Metadata.Namespace;
    }
    return a.Metadata.Name < b.Metadata.Name;
  });
}

Outcome notTaken() { return refusal(notTakenSentence); }

}  // namespace

// Without a filter from the caller, keeps only rows whose origin is the one asked for. A caller's
// filter replaces that check instead of adding to it, so it has to test the origin itself where
// that matters.
credentials::listed list(const base::Context& ctx, const apiread::Exchange& send,
                         std::string_view origin, const credentials::pageOf& page,
                         credentials::keepRow keep) {
  if (!keep) {
    // The filter owns a copy of the origin, so it does not depend on the text behind the view.
    keep = [o = std::string(origin)](const api::Object& row) {
      return credentials::rowOrigin(row) == o;
    };
  }
  return credentials::list(ctx, send, origin, page, keep, credentials::overPages::tooLong);
}

// Ends in one of three ways: no answer gives the fixed sentence, a good answer gives its body, and
// any other answer gives the store's own message, status and reason. The returned text is empty
// unless the outcome is OK.
std::pair<std::string, Outcome> askBody(const base::Context& ctx, const apiread::Exchange& send,
                                        const localapi::Request& req, std::string_view body) {
  auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
  base::Expected<apiread::Answer> got = send(bounded, req, body);
  cancel();
  if (!got) return {"", refusal(noAnswerSentence)};
  if (got->OK()) return {std::move(got->Body), Outcome{.OK = true}};
  return {"", Outcome{.Refusal = got->Message(),
                      .Refused = true,
                      .Status = got->Status,
                      .Reason = got->Reason()}};
}

// Attaching the object is best effort. An empty, undecodable or nameless answer leaves the outcome
// as it was, so a success can come back without Object and callers must test for it before use.
Outcome withObject(std::string_view answer, Outcome outcome) {
  if (answer.empty()) return outcome;
  api::Object obj;
  if (!api::DecodeObject(answer, &obj) || obj.Metadata.Name.empty()) return outcome;
  outcome.Object = credentials::redactedIfSecret(obj);
  return outcome;
}

Outcome ask(const base::Context& ctx, const apiread::Exchange& send, const localapi::Request& req,
            std::string_view body) {
  auto [answer, outcome] = askBody(ctx, send, req, body);
  if (outcome.OK) return withObject(answer, std::move(outcome));
  // Needs both a refusal and status 404; askBody copies a status only from an answer it received,
  // so silence from the store is not reported as a missing object.
  outcome.NotFound = outcome.Refused && outcome.Status == 404;
  return outcome;
}

// Copies the write path's result field by field, Lost included, and reads the answer as an object
// only on success. NotFound is not set here: a delete answered with 404 shows it in Status alone.
Outcome written(std::string_view answer, const credentials::Outcome& sent) {
  Outcome out{.OK = sent.OK,
              .Refusal = sent.Refusal,
              .Refused = sent.Refused,
              .Lost = sent.Lost,
              .Status = sent.Status,
              .Reason = sent.Reason};
  return sent.OK ? withObject(answer, std::move(out)) : out;
}

View List(const base::Context& ctx, const apiread::Exchange& send, const Who& who, bool all,
          std::string_view nsArg) {
  View v{.Subject = who.Subject, .Namespace = who.Namespace, .ConsoleURL = who.ConsoleURL};
  // Records what is really listed, not what was asked: on this device the request for all
  // namespaces is dropped and the listing stays within ns.
  v.AllNamespaces = all && !who.OnThisDevice();
  std::string ns = namespaceOr(who, nsArg);
  // Failures keep the subject, namespace and console address already filled in, so the page can
  // still show whose view it is. OK is set only at the very end.
  auto failed = [&](std::string_view sentence) {
    v.Title = std::string(unreadableTitle);
    v.Sentence = std::string(sentence);
    return v;
  };
  if (!namespaceAllowed(who, ns)) return failed(notTakenSentence);
  // A null filter makes list fall back to its own origin check, which is enough for stores other
  // than this device.
  credentials::keepRow keep = nullptr;
  if (who.OnThisDevice()) {
    // On this device the namespace is checked row by row as well as in the request. The filter
    // holds ns by reference, which works because ns outlives the call to list.
    keep = [&](const api::Object& row) {
      return credentials::rowOrigin(row) == "self" && row.Metadata.Namespace == ns;
    };
  }
  // One deadline covers the whole listing, however many pages it takes.
  auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
  credentials::listed l = list(
      bounded, send, who.Origin,
      [&](int limit, const std::string& cont) {
        return v.AllNamespaces ? localapi::AllWorkstationConfigs(limit, cont)
                               : localapi::WorkstationConfigs(ns, limit, cont);
      },
      keep);
  cancel();
  // Tested before the rows are touched, so rows gathered ahead of a failure are not shown as if
  // they were the full list.
  if (!l.fail.empty()) return failed(l.fail);
  sortByPlace(l.rows);
  for (api::Object& o : l.rows) o = credentials::redactedIfSecret(o);
  v.Items = std::move(l.rows);
  v.Cut = l.cut;
  v.OK = true;
  return v;
}

Outcome Read(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
             std::string_view nsArg, std::string_view name) {
  std::string ns = namespaceOr(who, nsArg);
  // Both checks come before the request is built, so a refusal here costs no exchange.
  if (name.empty() || !namespaceAllowed(who, ns)) return notTaken();
  return ask(ctx, send, localapi::ReadAt(who.Origin, configsVersion(), configsResource, ns, name),
             "");
}

Outcome DryRunCreate(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                     std::string_view object) {
  preparedBody p = prepared(who, object);
  // The name needs its own test: prepared accepts an object whose name is absent or not a string
  // and returns ok with an empty name.
  if (!p.ok || p.name.empty()) return notTaken();
  return ask(ctx, send,
             localapi::DryRunCreateAt(who.Origin, configsVersion(), configsResource, p.ns), p.body);
}

// The target comes out of the object itself. Namespace and name in the request are those prepared
// read from the body, so the two cannot disagree.
Outcome DryRunUpdate(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                     std::string_view object) {
  preparedBody p = prepared(who, object);
  if (!p.ok || p.name.empty()) return notTaken();
  return ask(ctx, send,
             localapi::DryRunUpdateAt(who.Origin, configsVersion(), configsResource, p.ns, p.name),
             p.body);
}

// Sends the prepared body, not the page's text. The context goes to SendOnce without the
// readTimeout bound that askBody puts on reads and dry runs.
Outcome Create(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view object) {
  preparedBody p = prepared(who, object);
  if (!p.ok || p.name.empty()) return notTaken();
  auto [answer, sent] = credentials::SendOnce(
      ctx, send, gate, who, localapi::CreateAt(who.Origin, configsVersion(), configsResource, p.ns),
      p.body);
  return written(answer, sent);
}

Outcome Update(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view object) {
  preparedBody p = prepared(who, object);
  if (!p.ok || p.name.empty()) return notTaken();
  auto [answer, sent] = credentials::SendOnce(
      ctx, send, gate, who,
      localapi::UpdateAt(who.Origin, configsVersion(), configsResource, p.ns, p.name), p.body);
  return written(answer, sent);
}

Outcome Delete(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
               const Who& who, std::string_view nsArg, std::string_view name) {
  std::string ns = namespaceOr(who, nsArg);
  // No object passes through prepared here, so the name and namespace checks it supports for the
  // other writes are made directly.
  if (name.empty() || !namespaceAllowed(who, ns)) return notTaken();
  auto [answer, sent] = credentials::SendOnce(
      ctx, send, gate, who,
      localapi::DeleteAt(who.Origin, configsVersion(), configsResource, ns, name), "");
  return written(answer, sent);
}

AccessReply Access(const base::Context& ctx, const apiread::Exchange& send, const Who& who) {
  auto [answer, outcome] = askBody(ctx, send, localapi::SubjectAccessAt(who.Origin), "");
  if (!outcome.OK) return {.Answer = outcome};
  base::Expected<api::SubjectAccess> access = base::DecodeJSON<api::SubjectAccess>(answer);
  // A successful answer that does not decode, or names no subject, counts as no answer, so callers
  // with an OK reply can rely on a non-empty Subject.
  if (!access || access->Subject.empty()) return {.Answer = refusal(noAnswerSentence)};
  return {.Answer = outcome, .Access = std::move(*access)};
}

// Asks about one Secret for the given subjects. With the single subject user:ana the body sent is
// {"subjects":["user:ana"]}.
ReviewReply ReviewSecret(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                         std::string_view nsArg, std::string_view name,
                         const std::vector<std::string>& subjects) {
  std::string ns = namespaceOr(who, nsArg);
  if (name.empty() || !namespaceAllowed(who, ns)) return {.Answer = notTaken()};
  // An empty list goes out as [], never null.
  std::string body =
      "{\"subjects\":" + base::EncodeJSON(std::optional<std::vector<std::string>>(subjects)) + "}";
  auto [answer, outcome] =
      askBody(ctx, send, localapi::SecretAccessReviewAt(who.Origin, ns, name), body);
  if (!outcome.OK) return {.Answer = outcome};
  base::Expected<api::SecretAccessReview> review =
      base::DecodeJSON<api::SecretAccessReview>(answer);
  // Only decoding is checked here; the contents of the review are passed on as they came.
  if (!review) return {.Answer = refusal(noAnswerSentence)};
  return {.Answer = outcome, .Review = std::move(*review)};
}

}  // namespace qm::configs
