#include "desktop/internal/qm/apiread/list.h"

#include <cassert>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/json_indent.h"

namespace qm::apiread {
namespace {

// Where the items' text goes: written out, or only measured (see
// writeItems).
class TextOut {
 public:
  explicit TextOut(std::string* out) : out_(out) {}
  void Plain(std::string_view text) { out_->append(text); }
  void Indented(std::string_view json, int depth) { appendIndentedJSON(*out_, json, depth); }

 private:
  std::string* out_;
};

class TextSize {
 public:
  void Plain(std::string_view text) { size_ += text.size(); }
  void Indented(std::string_view json, int depth) { size_ += indentedJSONSize(json, depth); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// The items as a JSON array indented two spaces a level, then a line end;
// an empty list is "[]", not null. One layout serves the measuring pass and
// the writing pass, so the two cannot disagree.
template <class Out>
void writeItems(const std::vector<api::Object>& items, Out& out) {
  if (items.empty()) {
    out.Plain("[]\n");
    return;
  }
  out.Plain("[");
  std::string item;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.Plain(i > 0 ? ",\n  " : "\n  ");
    item.clear();
    base::JSONCodec<api::Object>::Write(items[i], item);
    out.Indented(item, 1);
  }
  out.Plain("\n]\n");
}

// The text of a long list is much of what a read keeps: it is measured
// first and written into one allocation of its exact size, since growing it
// would hold the old and the new buffer at once, up to three times the text.
// Each object is written twice for it, a small part of what reading its
// page cost.
std::string ItemsText(const std::vector<api::Object>& items) {
  TextSize size;
  writeItems(items, size);
  std::string text;
  text.reserve(size.size());
  TextOut out(&text);
  writeItems(items, out);
  assert(text.size() == size.size());
  return text;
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
    // The objects are kept beside the text, so the room left over from
    // growing them page by page is handed back before the text takes its own.
    merged->Items.shrink_to_fit();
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
