#include "desktop/internal/qm/apiread/list.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/json_indent.h"

namespace qm::apiread {
namespace {

// The items as a JSON array indented two spaces a level, then a line end;
// an empty list is "[]", not null.
std::string ItemsText(const std::vector<api::Object>& items) {
  if (items.empty()) return "[]\n";
  std::string out = "[";
  std::string item;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append("\n  ");
    item.clear();
    base::JSONCodec<api::Object>::Write(items[i], item);
    appendIndentedJSON(out, item, 1);
  }
  out.append("\n]\n");
  return out;
}

}  // namespace

walkResult<api::ObjectList> getListWithScope(const base::Context& ctx, const std::string& socket,
                                             const localapi::Request& req, std::string_view scope,
                                             const Dialer& dial) {
  base::Expected<answer> got = get(ctx, socket, req, dial);
  if (!got) return std::unexpected(walkError(got.error()));
  if (!got->ok()) return std::unexpected(walkError(answerError{std::move(*got)}));
  if (!scope.empty() && !api::HasListScope(got->header.Get(listScopesHeader), scope)) {
    return std::unexpected(walkError(decodeError{
        base::Error(scope == "owner-self" ? "the daemon did not confirm the owner filter"
                                          : "the daemon did not confirm full Grant list access")}));
  }
  base::Expected<api::ObjectList> page = base::DecodeJSON<api::ObjectList>(got->body);
  if (!page) return std::unexpected(walkError(decodeError{page.error()}));
  return std::move(*page);
}

walkResult<api::ObjectList> getList(const base::Context& ctx, const std::string& socket,
                                    const localapi::Request& req, const Dialer& dial) {
  return getListWithScope(ctx, socket, req, "", dial);
}

base::Expected<Doc> listPages(const base::Context& ctx, std::chrono::nanoseconds timeout,
                              bool missingIsEmpty, const pageReader& page) {
  auto [walk_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  // DrainList hands a page's error back as it is; the refusal or decode
  // failure behind it is kept here.
  std::optional<walkError> failed;
  base::Expected<api::ObjectList> merged =
      api::DrainList([&](int limit, const std::string& cont) -> base::Expected<api::ObjectList> {
        walkResult<api::ObjectList> got = page(walk_ctx, limit, cont);
        if (!got) {
          failed = got.error();
          return base::Fail(got.error().Err());
        }
        return std::move(*got);
      });
  if (!merged) {
    const walkError err = failed ? *failed : walkError(merged.error());
    if (const answerError* refused = err.AsAnswerError();
        missingIsEmpty && refused && (refused->a.status == 404 || refused->a.status == 405)) {
      return Doc{.Stdout = "[]\n"};
    }
    return sortWalkError("get", err);
  }
  Doc doc{.Stderr = warningLines(merged->Metadata.OriginErrors),
          .Cursor = {.Revision = merged->Metadata.CurrentRevision}};
  try {
    doc.Stdout = ItemsText(merged->Items);
    // The objects ride along, so that no reader decodes the text again.
    doc.Objects = std::make_shared<const std::vector<api::Object>>(std::move(merged->Items));
  } catch (const std::exception& e) {
    return undecodable("get", base::Error(e.what()));
  }
  return doc;
}

base::Expected<Doc> listOf(const base::Context& ctx, const std::string& socket,
                           std::chrono::nanoseconds timeout, const pageRequest& page,
                           bool missingIsEmpty, const Dialer& dial) {
  return listPages(ctx, timeout, missingIsEmpty,
                   [&](const base::Context& page_ctx, int limit, const std::string& cont) {
                     return getListWithScope(page_ctx, socket, page(limit, cont), "", dial);
                   });
}

base::Expected<Doc> list(const base::Context& ctx, const std::string& socket,
                         std::chrono::nanoseconds timeout, const pageRequest& page,
                         const Dialer& dial) {
  return listOf(ctx, socket, timeout, page, false, dial);
}

std::string warningLines(const std::vector<api::OriginError>& errors) {
  std::string out;
  for (const api::OriginError& e : errors) out += e.WarningLine() + "\n";
  return out;
}

}  // namespace qm::apiread
