// Feeds arbitrary text to the reading of a workstation or pool list as the
// new-session form receives it. What must hold for any input: no crash;
// every item handed on is exactly one JSON value (it is spliced into the
// page's script), and the answer built from the items is one JSON value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/one_value.h"
#include "desktop/internal/qm/session_new.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qm::SessionTargets t;
  t.workstations = qm::rawListItems(text);
  for (const std::string& item : t.workstations) Check(base::CheckOneJSONValue(item).has_value());
  t.poolsError = std::string(text.substr(0, 64));
  t.readers = {"user:local"};
  Check(base::CheckOneJSONValue(qm::MarshalSessionTargets(t)).has_value());
  return 0;
}
