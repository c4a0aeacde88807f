// The save of one agent session's record (the session bundle): downloaded
// from the daemon to a private staging file, checked to be one whole record
// of that very session, and only then written where the user chooses, in one
// step and byte for byte as the daemon sent it.
//
//   base::Expected<std::string> word = SaveBundle(ctx, socket, "alice", "fix", uid, [&] {
//     return ChooseSave("alice-fix-record.json");  // "" when the user cancels
//   });
//   if (!word) ShowError(word.error().Text());
//   else if (*word == bundleBox) ShowTranscriptNotCarried();
//
// The body is never held in memory, whatever its size; only a refusal's
// first MiB is. The context is the transfer's only deadline (the connect
// has its own bound) and its end breaks the transfer off at once. On every
// return the temporary files are gone: the chosen path is untouched or holds
// the whole record (mode 0600).
//
// Thread-safety: calls share nothing; several may run at once.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_SAVE_BUNDLE_H_
#define DESKTOP_INTERNAL_QM_APIREAD_SAVE_BUNDLE_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/exchange.h"

namespace qm::apiread {

// The result words.
inline constexpr std::string_view bundleSaved = "saved";
inline constexpr std::string_view bundleCancelled = "cancelled";
// The transcript lives in a box whose content the record does not carry:
// nothing was asked or written.
inline constexpr std::string_view bundleBox = "box";

// How the temporary files of a save are named.
inline constexpr std::string_view bundleTempPrefix = ".quarrymint-record-";
// The largest part of a refusal's body read.
inline constexpr std::size_t bundleRefusalLimit = std::size_t{1} << 20;

// Asks the user where to save; an empty path means cancelled.
using SavePathChooser = std::function<base::Expected<std::string>()>;

// Downloads, checks and saves the record of the session ns/name whose uid is
// uid. choose is called at most once, after the record was checked.
base::Expected<std::string> SaveBundle(const base::Context& ctx, const std::string& socket,
                                       std::string_view ns, std::string_view name,
                                       std::string_view uid, const SavePathChooser& choose,
                                       const Dialer& dial = DefaultDialer());

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_SAVE_BUNDLE_H_
