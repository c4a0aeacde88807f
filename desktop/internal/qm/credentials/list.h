// Paged reads of the daemon's merged lists, bounded in pages and rows.
//
//   listed l = list(ctx, send, who.Origin,
//                   [&](int limit, const std::string& cont) {
//                     return localapi::Secrets(who.Namespace, limit, cont);
//                   },
//                   [&](const api::Object& o) { return mine(o); });
//   if (!l.fail.empty()) return failedView(l.fail);
//
// A list names no origin, so an origin that could not be listed shows only
// in the answer's originErrors: the origin the caller reads from fails the
// whole read with its own message.
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_LIST_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_LIST_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "internal/cli/localapi/request.h"
#include "pkg/api/object.h"

namespace qm::credentials {

inline constexpr std::size_t MaxRows = 2000;
inline constexpr int maxListPages = 20;
inline constexpr int listPageSize = 500;

inline constexpr std::string_view tooLongSentence =
    "This list is too long for the app to read whole. The web console shows it.";

using pageOf = std::function<localapi::Request(int limit, const std::string& cont)>;
using keepRow = std::function<bool(const api::Object& row)>;

struct listed {
  std::vector<api::Object> rows{};
  bool cut = false;
  std::string fail{};
};

// What happens when the last page allowed still has a continue token.
enum class overPages { cutList, tooLong };

// Every page through page, keeping the rows keep accepts, at most MaxRows
// of them; the caller bounds the whole read through ctx.
listed list(const base::Context& ctx, const apiread::Exchange& send, std::string_view origin,
            const pageOf& page, const keepRow& keep, overPages over = overPages::cutList);

// The origin a row lives at: its metadata.origin, "self" when it names none.
std::string rowOrigin(const api::Object& row);

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_LIST_H_
