// Feeds arbitrary text, as a grant list, to the share listing and the row
// decoration. What must hold for any input: no crash; every share has a
// role of "Write" or "Read" and sits under a non-empty name; a decorated
// row lists its owner first and never "system:authenticated".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/qm/session_shares.h"
#include "pkg/api/object_list.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Expected<std::vector<qm::api::Object>> grants = qm::api::DecodeObjectList(text);
  if (!grants) return 0;
  const qm::SessionShares listing = qm::sessionShareListing(*grants);
  std::vector<qm::AgentSession> rows;
  for (const auto& [name, shares] : listing) {
    Check(!name.empty());
    for (const qm::sessionShare& s : shares) Check(s.role == "Write" || s.role == "Read");
    rows.push_back(qm::AgentSession{.Namespace = "team", .Name = name, .Owner = "user:o"});
  }
  const std::vector<std::string> users = {"ada"};
  qm::DecorateSessionShares(rows, users, {{"team", listing}});
  for (const qm::AgentSession& r : rows) {
    Check(!r.People.empty() && r.People.front().Role == "owner");
    for (const qm::SessionListPerson& p : r.People) Check(p.Subject != "system:authenticated");
  }
  return 0;
}
