// The accepted values of every view choice.
#include <algorithm>
#include <initializer_list>

#include "desktop/internal/qm/prefs.h"
#include "desktop/internal/qm/tables.h"

namespace qm {
namespace {

// Compares whole words byte by byte, so letter case and spaces count, and an empty value matches
// nothing unless the list holds one.
bool oneOf(std::string_view v, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), v) != words.end();
}

}  // namespace

bool IsThemeChoice(std::string_view v) { return oneOf(v, {"light", "dark", "system"}); }

bool IsPaletteChoice(std::string_view v) { return IsPaletteID(v); }

bool IsTimestampMode(std::string_view v) { return oneOf(v, {"off", "relative", "absolute"}); }

bool IsToolLevel(std::string_view v) { return oneOf(v, {"short", "verbose", "full", "grouped"}); }

bool IsShowMode(std::string_view v) { return oneOf(v, {"everything", "messages", "people"}); }

bool IsConversationWidth(std::string_view v) { return oneOf(v, {"centered", "full"}); }

bool IsDrawerDock(std::string_view v) { return oneOf(v, {"left", "bottom", "right", "float"}); }

// Zero stands apart from the range: 0 and 400 pass, 1 and 399 don't.
bool IsDrawerWidth(std::int64_t v) {
  return v == 0 || (v >= DrawerWidthMin && v <= DrawerWidthMax);
}

bool IsSessionScope(std::string_view v) { return oneOf(v, {"mine", "shared", "all"}); }

// An empty list passes, and so do repeated ids, as only the count and each id's length are tested.
bool IsSessionCollapsedGroups(const std::vector<std::string>& v) {
  if (v.size() > sessionCollapsedGroupsMax) return false;
  return std::all_of(v.begin(), v.end(), [](const std::string& id) {
    // The length is in bytes, not characters: 22 characters of three UTF-8 bytes each make 66 and
    // are refused.
    return !id.empty() && id.size() <= sessionCollapsedGroupMaxLen;
  });
}

bool IsWorkstationsTab(std::string_view v) { return oneOf(v, {"all", "local", "cloud"}); }

bool IsWorkstationsGrouping(std::string_view v) {
  return oneOf(v, {"namespace", "none", "status", "provider"});
}

}  // namespace qm
