// The page facts of an agent-session list answer: its sessions, whether the
// daemon cut the list, where the next page starts, and the prompt matches
// of a search. The live rows keep the page so that a merged answer is
// written back in the same shape the session readers parse.
//
//   base::Expected<SessionPage> page = DecodeSessionPage(result.Output);
//   if (page) page->Sessions = rows.Snapshot();
//   std::string out = EncodeSessionPage(*page);
//
// Thread-safety: a value type and pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_SESSION_PAGE_H_
#define DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_SESSION_PAGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"
#include "pkg/api/object.h"
#include "pkg/api/raw_json.h"

namespace qm::fleetwatch {

struct SessionPage {
  std::vector<api::Object> Sessions{};
  bool Truncated = false;
  std::string Continue{};
  // Passed on as the daemon wrote it.
  api::RawJSON PromptHits{};

  bool operator==(const SessionPage&) const = default;
  static const base::FieldSet<SessionPage>& JSONFields();
};

base::Expected<SessionPage> DecodeSessionPage(std::string_view text);
std::string EncodeSessionPage(const SessionPage& page);

}  // namespace qm::fleetwatch

#endif  // DESKTOP_INTERNAL_BRIDGE_FLEETWATCH_SESSION_PAGE_H_
