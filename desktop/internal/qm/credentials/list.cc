/*
 * Follows continue tokens from page to page and gathers the rows the caller's filter accepts. Any
 * failed page drops the rows gathered so far and returns only the failure, so rows and fail never
 * come back together. Reaching a limit is no failure, unless the caller asked for tooLong.
 */
#include "desktop/internal/qm/credentials/list.h"

#include "base/json/record.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "pkg/api/list.h"

namespace qm::credentials {

std::string rowOrigin(const api::Object& row) {
  return row.Metadata.Origin.empty() ? "self" : row.Metadata.Origin;
}

listed list(const base::Context& ctx, const apiread::Exchange& send, std::string_view origin,
            const pageOf& page, const keepRow& keep, overPages over) {
  listed out;
  std::string cont;
  for (int pages = 1;; ++pages) {
    base::Expected<apiread::Answer> got = send(ctx, page(listPageSize, cont), "");
    if (!got) return {.fail = std::string(noAnswerSentence)};
    if (!got->OK()) return {.fail = got->Message()};
    base::Expected<api::ObjectList> decoded = base::DecodeJSON<api::ObjectList>(got->Body);
    if (!decoded) return {.fail = std::string(noAnswerSentence)};
    for (const api::OriginError& e : decoded->Metadata.OriginErrors) {
      if (e.Origin != origin) continue;
      return {.fail = e.Message.empty() ? std::string(noAnswerSentence) : e.Message};
    }
    for (api::Object& item : decoded->Items) {
      if (keep(item)) out.rows.push_back(std::move(item));
    }
    cont = decoded->Metadata.Continue;
    // With 2000 rows kept and no token left the list is whole; 2100 rows, or 2000 with a token,
    // are cut to 2000 and marked.
    if (out.rows.size() >= MaxRows) {
      out.cut = !cont.empty() || out.rows.size() > MaxRows;
      out.rows.resize(MaxRows);
      return out;
    }
    if (cont.empty()) return out;
    // Rows that keep refuses still use up pages, so a strict filter can end here with few rows.
    if (pages >= maxListPages) {
      if (over == overPages::tooLong) return {.fail = std::string(tooLongSentence)};
      out.cut = true;
      return out;
    }
  }
}

}  // namespace qm::credentials
