/*
 * Holds the JSON tables of list answers, the loop that merges the pages of a list, and the
 * matching of a scope in a header. DrainList feeds each page's continue token into the next
 * request until a page comes without one, moving items and origin errors into a single result.
 */
#include "pkg/api/list.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/gotext/quote.h"
#include "base/json/record.h"

namespace qm::api {
namespace {

// One more than a million: a million pages of 500 is far beyond any list the
// daemon holds, so reaching it means the daemon keeps handing out tokens.
constexpr int kMaxListPages = 1000002;

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

}  // namespace

std::string OriginError::WarningLine() const {
  return "warning: origin " + base::Quote(Origin) + ": " + Message;
}

const base::FieldSet<OriginError>& OriginError::JSONFields() {
  static const base::FieldSet<OriginError> fields{
      {"origin", &OriginError::Origin},
      {"message", &OriginError::Message, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<ListMeta>& ListMeta::JSONFields() {
  static const base::FieldSet<ListMeta> fields{
      {"continue", &ListMeta::Continue, base::kOmitEmpty},
      {"currentRevision", &ListMeta::CurrentRevision, base::kOmitEmpty},
      {"originErrors", &ListMeta::OriginErrors, base::kOmitEmpty},
      {"remoteHeads", &ListMeta::RemoteHeads, base::kOmitEmpty},
      {"ownedWorkstationCount", &ListMeta::OwnedWorkstationCount, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<ObjectList>& ObjectList::JSONFields() {
  static const base::FieldSet<ObjectList> fields{
      {"apiVersion", &ObjectList::APIVersion, base::kOmitEmpty},
      {"kind", &ObjectList::Kind, base::kOmitEmpty},
      {"metadata", &ObjectList::Metadata},
      {"items", &ObjectList::Items},
  };
  return fields;
}

// Token starts empty, which asks for the first page. RemoteHeads, OwnedWorkstationCount and
// Continue are not copied, so they stay empty in the result.
base::Expected<ObjectList> DrainList(const PageFunc& page) {
  std::optional<ObjectList> merged;
  std::string token;
  std::set<std::string> origins_seen;
  for (int requested = 1;; ++requested) {
    base::Expected<ObjectList> next = page(ListPageSize, token);
    if (!next) return base::Fail(next.error());
    if (!merged) {
      merged.emplace();
      merged->APIVersion = next->APIVersion;
      merged->Kind = next->Kind;
      // The first page's revision is kept because a watch resumes from it: taking a later page's
      // higher one could skip changes to items already read.
      merged->Metadata.CurrentRevision = next->Metadata.CurrentRevision;
    }
    for (Object& item : next->Items) merged->Items.push_back(std::move(item));
    for (OriginError& err : next->Metadata.OriginErrors) {
      // insert reports true only for a new origin, so the first message stays and later ones are
      // dropped, also within one page. Errors keep their order of arrival.
      if (origins_seen.insert(err.Origin).second) {
        merged->Metadata.OriginErrors.push_back(std::move(err));
      }
    }
    if (next->Metadata.Continue.empty()) return std::move(*merged);
    // Tested after the token check, so a list whose last permitted page carries no token still
    // succeeds.
    if (requested == kMaxListPages) {
      return base::Fail("list pagination did not terminate after " + std::to_string(requested) +
                        " pages");
    }
    token = std::move(next->Metadata.Continue);
  }
}

// Takes one piece off the front per turn: "owner-self , full-access" has its comma at 11, the
// piece trims to "owner-self", and " full-access" remains. The comparison is case-sensitive. An
// empty scope matches an empty piece, as in "a,,b" or an empty header.
bool HasListScope(std::string_view header, std::string_view scope) {
  while (true) {
    std::size_t comma = header.find(',');
    if (TrimSpace(header.substr(0, comma)) == scope) return true;
    if (comma == std::string_view::npos) return false;
    header.remove_prefix(comma + 1);
  }
}

}  // namespace qm::api
