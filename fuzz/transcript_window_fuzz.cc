// Feeds raw bytes to the transcript window's listing steps as the tool's
// output: the lines kept, the page record split off, the lines joined. For
// any bytes it must not crash, and every line it returns must be exactly
// one JSON value, so nothing else can reach the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/one_value.h"
#include "desktop/internal/qm/session_transcript_window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  auto lines = qm::transcriptOutputLines(output);
  if (!lines) return 0;
  std::size_t before = lines->size();
  qm::SessionHistoryPage page = qm::splitTranscriptPage(*lines);
  if (lines->size() + 1 < before) std::abort();
  for (const std::string& line : qm::joinTranscriptEvidence(*lines)) {
    if (!base::CheckOneJSONValue(line)) std::abort();
    if (line.find('\n') != std::string::npos) std::abort();
  }
  (void)page;
  return 0;
}
