// Feeds raw bytes as the daemon's answer to "/nodeinfos/self" to the
// provider report built from it, and checks that any answer gives a report
// or a failed read, and that a report is one JSON document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "desktop/internal/qm/apiread/provider_reads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  auto report = qm::apiread::ProviderReportOf(answer);
  if (!report) return 0;
  if (report->ExitCode == 0 && !nlohmann::json::accept(report->Stdout)) std::abort();
  if (report->ExitCode != 0 && report->Stderr.empty()) std::abort();
  return 0;
}
