// How the agent session list and conversation are shown.
#include <optional>

#include "base/json/record.h"
#include "desktop/internal/qm/pref_file.h"
#include "desktop/internal/qm/prefs.h"

namespace qm {
namespace {

constexpr std::string_view kSessionViewFile = "desktop-session-view.json";

// Puts the default back when the value fails its test.
template <class T, class Test>
void keepIf(T& field, const T& fallback, Test test) {
  if (!test(field)) field = fallback;
}

}  // namespace

const base::FieldSet<SessionViewPrefs>& SessionViewPrefs::JSONFields() {
  static const base::FieldSet<SessionViewPrefs> fields{
      {"timestamps", &SessionViewPrefs::Timestamps},
      {"toolLevel", &SessionViewPrefs::ToolLevel},
      {"showMode", &SessionViewPrefs::ShowMode},
      {"conversationWidth", &SessionViewPrefs::ConversationWidth},
      {"drawerDock", &SessionViewPrefs::DrawerDock},
      {"drawerWidth", &SessionViewPrefs::DrawerWidth},
      {"scope", &SessionViewPrefs::Scope},
      {"collapsed", &SessionViewPrefs::Collapsed},
  };
  return fields;
}

SessionViewPrefs LoadSessionViewPrefs() {
  // A value of the wrong type anywhere means the file was not written by us
  // as it is now, so none of it is trusted.
  std::optional<SessionViewPrefs> file = DecodePrefFile<SessionViewPrefs>(kSessionViewFile);
  if (!file) return SessionViewPrefs{};
  SessionViewPrefs p = std::move(*file);
  const SessionViewPrefs d;
  keepIf(p.Timestamps, d.Timestamps, IsTimestampMode);
  keepIf(p.ToolLevel, d.ToolLevel, IsToolLevel);
  keepIf(p.ShowMode, d.ShowMode, IsShowMode);
  keepIf(p.ConversationWidth, d.ConversationWidth, IsConversationWidth);
  keepIf(p.DrawerDock, d.DrawerDock, IsDrawerDock);
  keepIf(p.DrawerWidth, d.DrawerWidth, IsDrawerWidth);
  keepIf(p.Scope, d.Scope, IsSessionScope);
  keepIf(p.Collapsed, d.Collapsed, IsSessionCollapsedGroups);
  return p;
}

base::Expected<> SaveSessionViewPrefs(const SessionViewPrefs& p) {
  return WritePrefFile(kSessionViewFile, base::EncodeJSON(p));
}

}  // namespace qm
