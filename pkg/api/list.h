// List answers of the daemon: ObjectList pages with their ListMeta, and the
// drain that reads every page of a list into one.
//
//   auto all = qm::api::DrainList([&](int limit, const std::string& cont) {
//     return ReadPage(localapi::Workstations(limit, cont));  // base::Expected<ObjectList>
//   });
//   if (!all) return base::Fail("list workstations", all.error());
//   for (const qm::api::OriginError& e : all->Metadata.OriginErrors) stderr_text += e.WarningLine()
//   + "\n";
//
// Thread-safety: value types and functions without state. DrainList calls
// its page function on the caller's thread, one page after another.
#ifndef PKG_API_LIST_H_
#define PKG_API_LIST_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"
#include "pkg/api/object.h"

namespace qm::api {

// The page size of every drained list.
inline constexpr int ListPageSize = 500;

// A control plane whose part of a list is missing, and why.
struct OriginError {
  std::string Origin{};
  std::string Message{};

  // "warning: origin %q: %s", the origin quoted with escapes.
  std::string WarningLine() const;

  bool operator==(const OriginError&) const = default;
  static const base::FieldSet<OriginError>& JSONFields();
};

struct ListMeta {
  // The opaque token of the next page; empty on the last page.
  std::string Continue{};
  // The store revision the list reflects: where a watch resumes.
  std::int64_t CurrentRevision = 0;
  std::vector<OriginError> OriginErrors{};
  // The remote origins' positions, sent back on later pages and watches.
  std::string RemoteHeads{};
  std::optional<int> OwnedWorkstationCount{};

  bool operator==(const ListMeta&) const = default;
  static const base::FieldSet<ListMeta>& JSONFields();
};

struct ObjectList {
  std::string APIVersion{};
  std::string Kind{};
  ListMeta Metadata{};
  std::vector<Object> Items{};

  bool operator==(const ObjectList&) const = default;
  static const base::FieldSet<ObjectList>& JSONFields();
};

// Fetches one page of a list: at most limit items, after the page whose
// continue token is cont ("" for the first page).
using PageFunc = std::function<base::Expected<ObjectList>(int limit, const std::string& cont)>;

// Every page of a list, merged, asking ListPageSize items a page. The merged
// list takes apiVersion, kind and currentRevision from the first page, every
// page's items in order, and each origin's first origin error. Any page's
// error is returned as it is and what was merged is dropped; a list that is
// still not done after 1000002 pages fails with
// "list pagination did not terminate after 1000002 pages".
base::Expected<ObjectList> DrainList(const PageFunc& page);

// Whether the comma-separated header value (X-Quarrymint-List-Scopes) names
// scope exactly, white space around each piece aside.
bool HasListScope(std::string_view header, std::string_view scope);

}  // namespace qm::api

#endif  // PKG_API_LIST_H_
