// A flattened device tree writer (format version 17, compatible with 16):
// nodes are opened and closed in order, properties appended to the open node,
// each property name kept once in the strings block.
//
//   FDT fdt;
//   uint32_t gic = fdt.phandle();
//   fdt.node("", [&] {
//     fdt.prop("#address-cells", 2);
//     fdt.node("pl011@9000000", [&] {
//       fdt.propStrings("compatible", {"arm,pl011", "arm,primecell"});
//       fdt.propU64("reg", {0x9000000, 0x1000});
//     });
//   });
//   std::vector<uint8_t> blob = fdt.blob();
//
// The tree is a few kilobytes; a length or phandle that does not fit in 32
// bits is a programming error and stops the process.
//
// Thread-safety: an FDT is used by one thread.
#ifndef VMHELPER_MONITOR_FDT_H_
#define VMHELPER_MONITOR_FDT_H_

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

class FDT {
 public:
  FDT() = default;

  // The next phandle, from 1.
  uint32_t phandle();

  void begin(std::string_view name);
  void end();
  void node(std::string_view name, const std::function<void()>& body);

  void prop(std::string_view name, std::span<const uint8_t> bytes);
  // An empty property.
  void prop(std::string_view name);
  // Cells, each 4 bytes big-endian.
  template <std::convertible_to<uint32_t>... Rest>
  void prop(std::string_view name, uint32_t first, Rest... rest) {
    propCells(name, {first, static_cast<uint32_t>(rest)...});
  }
  void propCells(std::string_view name, const std::vector<uint32_t>& cells);
  // Numbers, each 8 bytes big-endian (two cells, high first).
  void propU64(std::string_view name, const std::vector<uint64_t>& numbers);
  void propString(std::string_view name, std::string_view string);
  // A string list: each string followed by a zero byte.
  void propStrings(std::string_view name, const std::vector<std::string>& strings);

  // The finished blob; the writer is unchanged, so a second call gives the
  // same bytes.
  std::vector<uint8_t> blob() const;

 private:
  uint32_t nameOffset(std::string_view name);
  void pad();
  void token(uint32_t value);

  std::vector<uint8_t> structure_;
  std::vector<uint8_t> strings_;
  std::map<std::string, uint32_t, std::less<>> nameOffsets_;
  uint32_t nextPhandle_ = 1;
};

std::array<uint8_t, 4> be32(uint32_t value);

}  // namespace vz

#endif  // VMHELPER_MONITOR_FDT_H_
