// Feeds raw bytes as a page call to the readers of its record arguments,
// and checks that an argument either decodes or leaves the record as it
// was: a page can never half-fill a record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/record.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/envelope.h"
#include "desktop/internal/bridge/workstation_args.h"

namespace {

template <class Record>
void ReadEach(const qm::bridge::Args& args, const Record& start) {
  for (std::size_t i = 0; i <= args.size(); ++i) {
    Record r = start;
    qm::bridge::arg(args, i, r);
    Record fresh = start;
    if (i < args.size() && base::DecodeValue(args.at(i), fresh)) {
      if (base::EncodeJSON(r) != base::EncodeJSON(fresh)) std::abort();
    } else if (base::EncodeJSON(r) != base::EncodeJSON(start)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::bridge;
  auto env = decodeEnvelope(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!env) return 0;
  ReadEach(env->Args, workstationRef{.Namespace = "ns", .Name = "kept"});
  ReadEach(env->Args, updateArgs{.Namespace = "ns", .Name = "kept", .File = "f"});
  ReadEach(env->Args, copyArgs{.Namespace = "ns", .Source = "s", .BrowserPreview = true});
  ReadEach(env->Args, applyArgs{.Name = "kept", .ReturnUID = true});
  ReadEach(env->Args, templateArgs{.Name = "kept", .File = "f"});
  ReadEach(env->Args, downloadArgs{.Name = "kept", .Ext = "yaml"});
  return 0;
}
