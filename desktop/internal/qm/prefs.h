// The page's view choices, remembered across launches in small JSON files in
// the home folder: theme, palette, rail, tour, the agent session view, the
// workstation list view and the folded terminal tree rows.
//
//   std::string theme = qm::LoadThemeChoice();  // "light", "dark" or "system"
//   if (!qm::IsThemeChoice(from_page)) return RefuseThePage();
//   if (auto ok = qm::SaveThemeChoice(from_page); !ok) {
//     return base::Fail("couldn't save the theme choice", ok.error());
//   }
//
// Loading never fails: a missing, unreadable or broken file, or a value that
// is not one of the accepted ones, gives the default, so a hand-edited or
// half-migrated file can never keep the page from coming up. Keys are matched
// without regard to letter case and unknown keys are ignored. Saving writes a
// compact object atomically (mode 0600), creating the home folder when
// needed; choosing the default deletes the file instead.
//
// Every call works out the file's path from Home() anew.
//
// Thread-safety: the functions keep no state and may be called from any
// thread; two saves of one file at once each replace it whole.
#ifndef DESKTOP_INTERNAL_QM_PREFS_H_
#define DESKTOP_INTERNAL_QM_PREFS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm {

// Limits of SessionViewPrefs::DrawerWidth, in pixels; 0 means no width chosen.
inline constexpr std::int64_t DrawerWidthMin = 400;
inline constexpr std::int64_t DrawerWidthMax = 10000;
// Limits of SessionViewPrefs::Collapsed: how many group ids, and the longest
// id in bytes.
inline constexpr std::size_t sessionCollapsedGroupsMax = 32;
inline constexpr std::size_t sessionCollapsedGroupMaxLen = 64;

// How the agent session list and conversation are shown. A default-built
// record holds the defaults.
struct SessionViewPrefs {
  std::string Timestamps = "relative";         // IsTimestampMode
  std::string ToolLevel = "short";             // IsToolLevel
  std::string ShowMode = "everything";         // IsShowMode
  std::string ConversationWidth = "centered";  // IsConversationWidth
  std::string DrawerDock = "bottom";           // IsDrawerDock
  std::int64_t DrawerWidth = 0;                // IsDrawerWidth
  std::string Scope = "mine";                  // IsSessionScope
  std::vector<std::string> Collapsed;          // IsSessionCollapsedGroups

  bool operator==(const SessionViewPrefs&) const = default;
  static const base::FieldSet<SessionViewPrefs>& JSONFields();
};

// How the workstation list is tabbed and grouped. A default-built record
// holds the defaults.
struct WorkstationsViewPrefs {
  std::string Tab = "all";             // IsWorkstationsTab
  std::string Grouping = "namespace";  // IsWorkstationsGrouping

  bool operator==(const WorkstationsViewPrefs&) const = default;
  static const base::FieldSet<WorkstationsViewPrefs>& JSONFields();
};

// The accepted values of each choice. The page bridge checks what the page
// sends with these before it stores or saves anything.
bool IsThemeChoice(std::string_view v);        // "light", "dark", "system"
bool IsPaletteChoice(std::string_view v);      // a lower-case letter, then up to 31 of [a-z0-9-]
bool IsTimestampMode(std::string_view v);      // "off", "relative", "absolute"
bool IsToolLevel(std::string_view v);          // "short", "verbose", "full", "grouped"
bool IsShowMode(std::string_view v);           // "everything", "messages", "people"
bool IsConversationWidth(std::string_view v);  // "centered", "full"
bool IsDrawerDock(std::string_view v);         // "left", "bottom", "right", "float"
bool IsDrawerWidth(std::int64_t v);            // 0, or DrawerWidthMin to DrawerWidthMax
bool IsSessionScope(std::string_view v);       // "mine", "shared", "all"
// At most sessionCollapsedGroupsMax ids, each 1 to sessionCollapsedGroupMaxLen bytes.
bool IsSessionCollapsedGroups(const std::vector<std::string>& v);
bool IsWorkstationsTab(std::string_view v);       // "all", "local", "cloud"
bool IsWorkstationsGrouping(std::string_view v);  // "namespace", "none", "status", "provider"

// desktop-theme.json: "light" or "dark"; "system" (the default) when unset.
std::string LoadThemeChoice();
// Fails with `unknown theme choice "<choice>"` for anything IsThemeChoice
// refuses; "system" deletes the file.
base::Expected<> SaveThemeChoice(std::string_view choice);

// desktop-palette.json: a palette id; "blue" (the default) when unset.
std::string LoadPaletteChoice();
// Fails with `unknown palette "<choice>"` for anything IsPaletteChoice
// refuses; "blue" deletes the file.
base::Expected<> SavePaletteChoice(std::string_view choice);

// desktop-rail.json: "collapsed", "expanded", or empty when the user never
// chose.
std::string LoadRailChoice();
// Empty deletes the file; anything but "collapsed" and "expanded" fails with
// "the rail's state is collapsed, expanded or nothing".
base::Expected<> SaveRailChoice(std::string_view choice);

// desktop-tour.json: whether the first-run tour was seen. Once seen, it stays
// seen.
bool LoadTourSeen();
base::Expected<> SaveTourSeen();

// desktop-session-view.json. A value of the wrong JSON type anywhere makes
// the whole record its defaults; a value of the right type that its test
// refuses costs only that field.
SessionViewPrefs LoadSessionViewPrefs();
// Writes p as given; the caller tests page values first.
base::Expected<> SaveSessionViewPrefs(const SessionViewPrefs& p);

// desktop-workstations-view.json; each field falls back on its own.
WorkstationsViewPrefs LoadWorkstationsViewPrefs();
// Writes p as given; the caller tests page values first.
base::Expected<> SaveWorkstationsViewPrefs(const WorkstationsViewPrefs& p);

// desktop-local-runtime-view.json: the Docker context name whose finding the
// user dismissed; empty when none.
std::string LocalRuntimeViewPrefsPath();
std::string LoadDismissedDockerContext();
// Writes name as given; an empty name records that nothing is dismissed.
base::Expected<> SaveDismissedDockerContext(std::string_view name);

// desktop-terminals-collapsed.json: the folded terminal tree rows, sorted in
// byte order, without empty or repeated ids.
std::vector<std::string> LoadTerminalsCollapsed();
// An empty list deletes the file; otherwise the ids are written in the order
// given.
base::Expected<> SaveTerminalsCollapsed(const std::vector<std::string>& ids);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_PREFS_H_
