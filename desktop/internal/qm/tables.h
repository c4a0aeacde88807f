// Fixed tables and patterns that several parts of the application read:
// model endpoint phase labels and fault reasons, the palette identifier
// pattern, the runtime share hints, the plan hash line, the two lines that
// say why a terminal attach ended, and why a pane's output is not recorded.
//
//   if (qm::IsPaletteID(choice)) Keep(choice);
//   std::string hash;
//   if (RE2::PartialMatch(report, qm::planHashLine(), &hash)) ...
//   auto it = qm::markWhy().find(reason);
//
// Each is built on first use and never changed afterwards. The patterns are
// RE2 objects; include <re2/re2.h> to use them.
//
// Thread-safety: every function may be called from any thread.
#ifndef DESKTOP_INTERNAL_QM_TABLES_H_
#define DESKTOP_INTERNAL_QM_TABLES_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}  // namespace re2

namespace qm {

// A map that takes string_view keys in find().
using TextTable = std::map<std::string, std::string, std::less<>>;

// Model endpoint phase to the label shown for it.
const TextTable& modelPhaseLabels();

// Model endpoint status reasons that make a Blocked endpoint a fault (shown
// with the tone "error" instead of "stopped").
const std::set<std::string, std::less<>>& modelFaultReasons();

// "^[a-z][a-z0-9-]{0,31}$": the identifiers of colour palettes.
const re2::RE2& paletteIDRe();
// True when id is a palette identifier (paletteIDRe matches it).
bool IsPaletteID(std::string_view id);

// Local runtime share folder key to the hint shown beside it.
const TextTable& runtimeShareHints();

// "Plan hash: " and 12 lower-case hex digits (group 1) not followed by
// another hex digit.
const re2::RE2& planHashLine();

// The tool's words for a terminal server that speaks another protocol
// version than the tool; groups 1 and 2: the server's and the tool's.
const re2::RE2& terminalEndMismatchRE();

// The tool's words for a session that is not Running at attach; group 1:
// the session's state.
const re2::RE2& terminalEndNotRunningRE();

// Recording reason to the sentence on a pane whose output is not recorded.
const TextTable& markWhy();

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TABLES_H_
