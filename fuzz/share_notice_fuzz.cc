// Feeds arbitrary text, as a chosen notice's id, to the strict decoder.
// What must hold for any input: no crash; a decoded target is valid and
// encodes back to an id that decodes to the same target.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/internal/bridge/share_notice.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view id(reinterpret_cast<const char*>(data), size);
  base::Expected<qm::bridge::shareTarget> t = qm::bridge::DecodeShareNoticeID(id);
  if (!t) return 0;
  Check(t->valid());
  base::Expected<qm::bridge::shareTarget> back =
      qm::bridge::DecodeShareNoticeID(qm::bridge::EncodeShareNoticeID(*t));
  Check(back.has_value() && *back == *t);
  return 0;
}
