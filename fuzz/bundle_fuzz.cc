// Feeds arbitrary bytes to the session-record check. What must hold for any
// input: no crash; the same outcome however the bytes arrive in pieces; and
// a text that the strict JSON parser takes as one object never fails the
// check for its syntax (only a known member of the wrong type may fail it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/tokens.h"
#include "desktop/internal/qm/apiread/bundle_check.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The check's outcome as text, reading text step bytes at a time.
std::string Outcome(std::string_view text, std::size_t step) {
  std::size_t at = 0;
  base::JSONTokens tokens([&](std::span<char> buf) -> base::Expected<std::size_t> {
    std::size_t n = std::min({step, buf.size(), text.size() - at});
    std::memcpy(buf.data(), text.data() + at, n);
    at += n;
    return n;
  });
  base::Expected<qm::apiread::bundleFacts> facts = qm::apiread::readBundle(tokens);
  if (!facts) return "error: " + facts.error().Text();
  base::Expected<qm::apiread::bundleVerdict> verdict = qm::apiread::judgeBundle(*facts, "u-1");
  if (!verdict) return "refused: " + verdict.error().Text();
  return *verdict == qm::apiread::bundleVerdict::kBox ? "box" : "save";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 7;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string whole = Outcome(text, text.size() + 1);
  Check(Outcome(text, step) == whole);

  // The strict parser's lexer takes a NUL byte for the end of the input, so
  // it is no judge of texts that hold one.
  if (text.find('\0') != std::string_view::npos) return 0;
  base::Expected<nlohmann::json> parsed = base::ParseJSON(text);
  if (parsed && parsed->is_object()) {
    Check(!whole.starts_with("error: ") ||
          whole.starts_with("error: the record did not arrive whole: cannot read "));
  }
  return 0;
}
