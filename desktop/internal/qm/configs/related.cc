// The objects a configuration works with: workstations, Secrets, Grants and
// Groups, read and created for the configuration editor.
#include <algorithm>

#include "desktop/internal/qm/configs/ops.h"
#include "desktop/internal/qm/configs/prepared.h"
#include "desktop/internal/qm/credentials/bodies.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"

namespace qm::configs {

using credentials::notTakenSentence;
using credentials::readTimeout;
using credentials::rowOrigin;

namespace {

// The refusal in list form, for requests turned down before any exchange.
Rows notTakenRows() { return rowsRead({}, false, notTakenSentence); }

}  // namespace

// The common end of the list reads here. A non-empty fail wins and drops the items; otherwise they
// are redacted where they are Secrets, sorted by namespace and name, and returned as OK. An empty
// list without a failure is a success.
Rows rowsRead(std::vector<api::Object> items, bool cut, std::string_view fail) {
  if (!fail.empty()) return Rows{.Answer = refusal(fail)};
  for (api::Object& item : items) item = credentials::redactedIfSecret(item);
  std::ranges::stable_sort(items, [](const api::Object& a, const api::Object& b) {
    if (a.Metadata.Namespace != b.Metadata.Namespace) {
      return a.Metadata.Namespace < b.Metadata.Namespace;
    }
    return a.Metadata.Name < b.Metadata.Name;
  });
  return Rows{.Answer = {.OK = true}, .Items = std::move(items), .Cut = cut};
}

Rows Workstations(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                  std::string_view nsArg, bool all) {
  std::string ns = namespaceOr(who, nsArg);
  if (!namespaceAllowed(who, ns)) return notTakenRows();
  auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
  credentials::listed l;
  // Asking for all namespaces has no effect on this device, which takes the narrower branch below.
  if (all && !who.OnThisDevice()) {
    // No filter is given, so list keeps the rows of this origin from whatever namespace they come.
    l = list(bounded, send, who.Origin, [](int limit, const std::string& cont) {
      return localapi::Workstations(limit, cont);
    });
  } else {
    l = list(
        bounded, send, who.Origin,
        [&](int limit, const std::string& cont) {
          return localapi::WorkstationsIn(ns, limit, cont);
        },
        [&](const api::Object& row) {
          return rowOrigin(row) == who.Origin && row.Metadata.Namespace == ns;
        });
  }
  cancel();
  return rowsRead(std::move(l.rows), l.cut, l.fail);
}

// Works in two passes. The listing keeps rows of the asked origin and notes the names of rows from
// elsewhere; each noted name is then read singly from who.Origin, and what comes back joins the
// list.
Rows Secrets(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
             std::string_view nsArg) {
  std::string ns = namespaceOr(who, nsArg);
  if (!namespaceAllowed(who, ns)) return notTakenRows();
  std::vector<std::string> others;
  auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
  credentials::listed l = list(
      bounded, send, who.Origin,
      [&](int limit, const std::string& cont) { return localapi::Secrets(ns, limit, cont); },
      [&](const api::Object& row) {
        // This device returns before the names are noted, so it has no second pass.
        if (who.OnThisDevice()) return rowOrigin(row) == "self" && row.Metadata.Namespace == ns;
        if (rowOrigin(row) == who.Origin) return true;
        others.push_back(row.Metadata.Name);
        return false;
      });
  if (l.fail.empty()) {
    // Bounds the extra exchanges, one for each name: with 70 noted names, the first 50 are read
    // again.
    std::size_t reread = std::min(others.size(), maxSecretRereads);
    for (std::size_t i = 0; i < reread; ++i) {
      // These reads run under the same bounded context as the listing, so together they cannot
      // outlast its deadline. That is also why cancel waits until after the loop.
      Outcome again =
          ask(bounded, send,
              localapi::ReadAt(who.Origin, api::CoreGroupVersion(), "secrets", ns, others[i]), "");
      // A name that cannot be read again is left out without failing the list. Object is tested as
      // well because ask can succeed with an answer that holds no usable object.
      if (again.OK && again.Object) l.rows.push_back(std::move(*again.Object));
    }
  }
  cancel();
  // Redacts each row outright, without relying on the conditional redaction in rowsRead.
  for (api::Object& row : l.rows) row = credentials::Redacted(row);
  return rowsRead(std::move(l.rows), l.cut, l.fail);
}

Rows Grants(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
            std::string_view nsArg) {
  // This device is turned away first, and namespaceAllowed accepts any namespace for other stores,
  // so it needs no call here.
  if (who.OnThisDevice()) return notTakenRows();
  std::string ns = namespaceOr(who, nsArg);
  auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
  credentials::listed l = list(bounded, send, who.Origin, [&](int limit, const std::string& cont) {
    return localapi::Grants(ns, limit, cont);
  });
  cancel();
  return rowsRead(std::move(l.rows), l.cut, l.fail);
}

// Groups are listed without a namespace, so the origin is the only thing that narrows the rows.
Rows Groups(const base::Context& ctx, const apiread::Exchange& send, const Who& who) {
  if (who.OnThisDevice()) return notTakenRows();
  auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
  credentials::listed l = list(bounded, send, who.Origin, [](int limit, const std::string& cont) {
    return localapi::Groups(limit, cont);
  });
  cancel();
  return rowsRead(std::move(l.rows), l.cut, l.fail);
}

Outcome ReadGrant(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                  std::string_view nsArg, std::string_view name) {
  // Both conditions are settled before the request is built; an empty namespace then falls back to
  // the store's.
  if (!who.SignedIn() || name.empty()) return refusal(notTakenSentence);
  std::string ns = namespaceOr(who, nsArg);
  return ask(ctx, send, localapi::ReadAt(who.Origin, api::CoreGroupVersion(), "grants", ns, name),
             "");
}

// Follows the same path as Create in ops.cc, with the kind pinned to Secret: an object that names
// another kind is refused, and one that names none is given it.
Outcome CreateSecret(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                     const Who& who, std::string_view object) {
  if (!who.HasStore()) return refusal(notTakenSentence);
  preparedBody p = preparedAs(who, object, api::CoreGroupVersion(), "Secret");
  if (!p.ok || p.name.empty()) return refusal(notTakenSentence);
  auto [answer, sent] = credentials::SendOnce(
      ctx, send, gate, who,
      localapi::CreateAt(who.Origin, api::CoreGroupVersion(), "secrets", p.ns), p.body);
  Outcome out = written(answer, sent);
  // Object is absent after a failed write or an unreadable answer. When present it is redacted
  // outright, so the values just sent do not come back to the page.
  if (out.Object) out.Object = credentials::Redacted(*out.Object);
  return out;
}

Outcome CreateGrant(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
                    const Who& who, std::string_view object) {
  // Asks for a signed-in user, where CreateSecret asks only for a store.
  if (!who.SignedIn()) return refusal(notTakenSentence);
  preparedBody p = preparedAs(who, object, api::CoreGroupVersion(), "Grant");
  if (!p.ok || p.name.empty()) return refusal(notTakenSentence);
  auto [answer, sent] = credentials::SendOnce(
      ctx, send, gate, who, localapi::CreateAt(who.Origin, api::CoreGroupVersion(), "grants", p.ns),
      p.body);
  return written(answer, sent);
}

}  // namespace qm::configs
