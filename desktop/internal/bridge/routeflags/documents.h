// Reading one control plane's flag document and keeping the table of them.
//
//   auto got = routeflags::readDocument(answer, before, after);
//   if (got.second) recorded[origin] = got.first;
//   routeflags::updateDocuments(table, activeNames, recorded);
//   if (auto [at, ok] = routeflags::NextChange(docs, now); ok) timer.At(at);
//
// Thread-safety: pure functions; the caller owns the table it updates.
#ifndef DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_DOCUMENTS_H_
#define DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_DOCUMENTS_H_

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "desktop/internal/bridge/routeflags/decide.h"
#include "desktop/internal/qm/apiread/answer.h"

namespace qm::routeflags {

// The answer header carrying the control plane's clock at the answer.
inline constexpr std::string_view kTimeHeader = "Quarrymint-Time";

using DocumentTable = std::map<std::string, Document>;

// The document of a 200 answer, with the control plane's clock offset
// measured against the middle of the request (sent at before, answered at
// after). False when the body or the time header does not parse.
std::pair<Document, bool> readDocument(const apiread::Answer& answer, base::NanoTime before,
                                       base::NanoTime after);

// Every active name gets an entry (the zero Document when new), inactive
// names are removed, and every answered document of an active name replaces
// the stored one. A name that did not answer keeps its earlier document.
void updateDocuments(DocumentTable& table, std::span<const std::string> active,
                     const DocumentTable& answered);

// The earliest scheduled change of a route flag, in this computer's time,
// that lies after now; false when there is none.
std::pair<base::NanoTime, bool> NextChange(std::span<const Document> documents,
                                           base::NanoTime now);

}  // namespace qm::routeflags

#endif  // DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_DOCUMENTS_H_
