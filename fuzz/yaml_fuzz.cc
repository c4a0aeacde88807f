// Fuzzes the workstation-file reader. Besides not crashing, recursing out of
// stack or throwing on any input, it checks what callers rely on: a refusal
// names its line (or the whole file), a tree written as JSON reads back the
// same through the page's JSON reader (so its nesting fits that reader's
// bound), and CR LF line ends read exactly like LF.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "desktop/internal/qm/addworkstation/yaml.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string Outcome(const base::Expected<nlohmann::json>& got) {
  return got ? "tree " + base::ToJSON(*got) : "refused " + got.error().Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Templates are never larger than this; the reader is not asked to be
  // quick beyond it.
  if (size > 262144) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = qm::addworkstation::ParseManifestYAML(text);

  if (!got) {
    const std::string& refusal = got.error().Text();
    Check(refusal.starts_with("line ") || refusal == "the file is empty" ||
          refusal == "the file is not UTF-8 text");
  } else {
    std::string written = base::ToJSON(*got);
    auto again = base::ParseJSON(written);
    Check(again.has_value() && base::ToJSON(*again) == written);
  }

  if (text.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    Check(Outcome(qm::addworkstation::ParseManifestYAML(crlf)) == Outcome(got));
  }
  return 0;
}
