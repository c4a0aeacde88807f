/*
 * Each call appends its bytes to one structure stream right away, while property names collect in
 * a separate strings block where a map finds repeats. Node order and nesting are simply the order
 * of the begin and end calls, so a caller that does not use node() has to pair them itself. blob()
 * works out sizes and offsets and joins the header, reservation map, structure, END token and
 * strings into a new vector.
 */
#include "vmhelper/monitor/fdt.h"

#include <cstdio>
#include <cstdlib>

namespace vz {
namespace {

constexpr uint32_t kMagic = 0xd00dfeed;
constexpr uint32_t kBeginNode = 1;
constexpr uint32_t kEndNode = 2;
constexpr uint32_t kProp = 3;
constexpr uint32_t kEnd = 9;
constexpr uint32_t kHeaderSize = 40;
constexpr uint32_t kReservationMapSize = 16;

uint32_t fit32(size_t value, const char* what) {
  if (value > UINT32_MAX) {
    std::fprintf(stderr, "device tree: %s does not fit in 32 bits\n", what);
    std::abort();
  }
  return static_cast<uint32_t>(value);
}

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendBe32(std::vector<uint8_t>& out, uint32_t value) { append(out, be32(value)); }

}  // namespace

std::array<uint8_t, 4> be32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

uint32_t FDT::phandle() {
  if (nextPhandle_ == UINT32_MAX) {
    std::fprintf(stderr, "device tree: out of phandles\n");
    std::abort();
  }
  return nextPhandle_++;
}

void FDT::token(uint32_t value) { appendBe32(structure_, value); }

// The structure block starts at byte 56 of the blob, a multiple of 4, so aligning within
// structure_ also aligns the next token in the finished blob.
void FDT::pad() {
  while (structure_.size() % 4 != 0) structure_.push_back(0);
}

void FDT::begin(std::string_view name) {
  token(kBeginNode);
  structure_.insert(structure_.end(), name.begin(), name.end());
  structure_.push_back(0);
  pad();
}

void FDT::end() { token(kEndNode); }

void FDT::node(std::string_view name, const std::function<void()>& body) {
  begin(name);
  body();
  end();
}

// A first "reg" gets offset 0 and a following "phandle" offset 4, after "reg" and its zero; a
// second "reg" finds 0 again and adds no bytes.
uint32_t FDT::nameOffset(std::string_view name) {
  if (auto it = nameOffsets_.find(name); it != nameOffsets_.end()) return it->second;
  uint32_t offset = fit32(strings_.size(), "the strings block");
  strings_.insert(strings_.end(), name.begin(), name.end());
  strings_.push_back(0);
  nameOffsets_.emplace(std::string(name), offset);
  return offset;
}

void FDT::prop(std::string_view name, std::span<const uint8_t> bytes) {
  token(kProp);
  // The length is taken before padding, so a reader gets the exact value size: "ok" with its zero
  // records 3 but occupies 4 bytes.
  appendBe32(structure_, fit32(bytes.size(), "a property value"));
  appendBe32(structure_, nameOffset(name));
  append(structure_, bytes);
  pad();
}

void FDT::prop(std::string_view name) { prop(name, std::span<const uint8_t>()); }

void FDT::propCells(std::string_view name, const std::vector<uint32_t>& cells) {
  std::vector<uint8_t> value;
  for (uint32_t c : cells) appendBe32(value, c);
  prop(name, std::span<const uint8_t>(value));
}

void FDT::propU64(std::string_view name, const std::vector<uint64_t>& numbers) {
  std::vector<uint8_t> value;
  for (uint64_t n : numbers) {
    appendBe32(value, static_cast<uint32_t>(n >> 32));
    appendBe32(value, static_cast<uint32_t>(n));
  }
  prop(name, std::span<const uint8_t>(value));
}

void FDT::propString(std::string_view name, std::string_view string) {
  propStrings(name, {std::string(string)});
}

void FDT::propStrings(std::string_view name, const std::vector<std::string>& strings) {
  std::vector<uint8_t> value;
  for (const auto& s : strings) {
    value.insert(value.end(), s.begin(), s.end());
    value.push_back(0);
  }
  prop(name, std::span<const uint8_t>(value));
}

// END is added to the output and not to structure_, hence the extra 4 in the size; this is what
// lets more nodes be written after a call.
std::vector<uint8_t> FDT::blob() const {
  uint32_t structSize = fit32(structure_.size() + 4, "the structure block");
  uint32_t stringsSize = fit32(strings_.size(), "the strings block");
  uint32_t structOffset = kHeaderSize + kReservationMapSize;
  // The sum is made in 64 bits so that fit32 sees an overflow; in 32 bits it would wrap first and
  // pass the check.
  uint32_t total = fit32(uint64_t{structOffset} + structSize + stringsSize, "the blob");
  std::vector<uint8_t> out;
  out.reserve(total);
  // The order is fixed by the format: magic, total size, offsets of structure, strings and
  // reservation map, version, oldest compatible version, boot CPU, then the sizes of strings and
  // structure. With 12 bytes in structure_, structSize is 16 and the strings start at 56 + 16 =
  // 72.
  for (uint32_t field : {kMagic, total, structOffset, structOffset + structSize, kHeaderSize,
                         uint32_t{17}, uint32_t{16}, uint32_t{0}, stringsSize, structSize}) {
    appendBe32(out, field);
  }
  // A single all-zero entry ends the reservation map, so the map reserves nothing.
  out.insert(out.end(), kReservationMapSize, 0);
  append(out, structure_);
  appendBe32(out, kEnd);
  append(out, strings_);
  return out;
}

}  // namespace vz
