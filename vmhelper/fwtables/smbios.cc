/*
 * Builds both byte blocks front to back, so a field's offset follows from what was appended before
 * it. smbiosTables closes each structure with its string set; smbiosAnchor patches its checksum in
 * last.
 */
#include "vmhelper/fwtables/smbios.h"

#include <initializer_list>
#include <string_view>

#include "vmhelper/monitor/le_bytes.h"

namespace vz {
namespace {

// Fields refer to these strings by number, counted from 1 in this order; the extra zero byte ends
// the set.
void strings(std::vector<uint8_t>& out, std::initializer_list<std::string_view> set) {
  for (auto s : set) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  out.push_back(0);
}

}  // namespace

std::vector<uint8_t> smbiosTables(const std::array<uint8_t, 16>& uuid) {
  std::vector<uint8_t> out{0, 0x18};  // BIOS information
  append(out, le16(0));
  out.insert(out.end(), {1, 2});
  append(out, le16(0));
  out.insert(out.end(), {3, 0});
  append(out, le64(8));  // characteristics not supported
  out.insert(out.end(), {0, 0x1C, 0, 0, 0xFF, 0xFF});
  strings(out, {"Quarrymint", "EDK II", "11/08/2025"});

  out.insert(out.end(), {1, 0x1B});  // system information
  append(out, le16(1));
  out.insert(out.end(), {1, 2, 3, 0});
  out.insert(out.end(), uuid.begin(), uuid.end());
  out.insert(out.end(), {6, 0, 0});  // woken by the power switch
  strings(out, {"Quarrymint", "Quarrymint VM", "1"});
  return out;
}

std::vector<uint8_t> smbiosAnchor(uint32_t tableSize) {
  std::vector<uint8_t> out{'_', 'S', 'M', '3', '_', 0, 0x18, 3, 0, 0, 1, 0};
  append(out, le32(tableSize));
  append(out, le64(0));
  uint8_t sum = 0;
  for (uint8_t b : out) sum += b;
  // Byte 5 was 0 during the sum, so the negated sum makes the total 0 mod 256: tableSize 109 gives
  // 0x1A, stored as 0xE6.
  out[5] = static_cast<uint8_t>(-sum);
  return out;
}

}  // namespace vz
