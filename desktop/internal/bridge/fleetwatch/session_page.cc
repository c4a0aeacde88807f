/*
 * One field table ties the page's members to their JSON keys, and the two free functions hand
 * whole pages to the JSON helpers.
 */
#include "desktop/internal/bridge/fleetwatch/session_page.h"

#include "base/json/record.h"

namespace qm::fleetwatch {

const base::FieldSet<SessionPage>& SessionPage::JSONFields() {
  // Built once, on the first call, and shared by later ones.
  static const base::FieldSet<SessionPage> fields{
      {"sessions", &SessionPage::Sessions},
      {"truncated", &SessionPage::Truncated},
      {"continue", &SessionPage::Continue},
      {"promptHits", &SessionPage::PromptHits},
  };
  return fields;
}

base::Expected<SessionPage> DecodeSessionPage(std::string_view text) {
  return base::DecodeJSON<SessionPage>(text);
}

std::string EncodeSessionPage(const SessionPage& page) { return base::EncodeJSON(page); }

}  // namespace qm::fleetwatch
