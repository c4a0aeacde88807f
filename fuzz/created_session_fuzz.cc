// Feeds arbitrary text to the reading of a creation's output. What must
// hold for any input: no crash; the namespace comes back as given; a name,
// when found, is one a line of the output names after "agentsession/",
// with no space or line end in it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/internal/qm/session_new.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qm::CreatedSession s = qm::ParseCreatedSession(text, "team");
  Check(s.ns == "team");
  if (s.name.empty()) return 0;
  Check(s.name.find(' ') == std::string::npos && s.name.find('\n') == std::string::npos);
  Check(text.find("agentsession/" + s.name) != std::string_view::npos);
  const std::string json = qm::MarshalCreatedSession(s);
  Check(json.starts_with("{\"namespace\":\"team\",\"name\":\"") && json.back() == '}');
  return 0;
}
