// Feeds raw bytes to the VM helper's vm.json decoder and checks what must hold
// for any input: no crash, no exception, an error that names its cause, and a
// NIC list that follows the decoded keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vmhelper/common/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Expected<vz::VMConfig> cfg = vz::DecodeVMConfig(text);
  if (!cfg) {
    if (cfg.error().Text().empty()) std::abort();
    return 0;
  }
  std::vector<std::string> macs = vz::nicList(*cfg);
  if (!cfg->network && !macs.empty()) std::abort();
  if (cfg->nics && cfg->network && macs.size() != cfg->nics->size()) std::abort();
  return 0;
}
