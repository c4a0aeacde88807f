/*
 * Builds AML byte code from the inside out. Leaf encoders turn integers, names and strings into
 * byte lists, cat joins them, and the container encoders hand the joined content to withLength,
 * which puts opcode and length in front. A container's length precedes its content, so the content
 * has to be complete before the container is encoded. The functions share no state; input rejected
 * by a check ends the process through broken, while overlong names and method argument counts are
 * cut to fit.
 */
#include "vmhelper/fwtables/aml.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vmhelper/monitor/le_bytes.h"

namespace vz::aml {
namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The length counts its own bytes and the content but not the opcode, so a two-byte opcode such as
// a device's does not change it.
Bytes withLength(std::initializer_list<uint8_t> opcode, const Bytes& content) {
  Bytes out(opcode);
  append(out, pkgLength(content.size()));
  append(out, content);
  return out;
}

bool isHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint32_t hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

Bytes cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

// The encoded value includes the length field itself, so each form is tried with its own size
// added. One byte holds up to 63, hence the limit of 62. In longer forms the top two bits of the
// first byte count the bytes that follow and its low four bits hold the lowest nibble: 100 becomes
// 102, or 0x66, written 0x46 0x06.
Bytes pkgLength(size_t length) {
  if (length <= 62) return {static_cast<uint8_t>(length + 1)};
  if (size_t c = length + 2; c <= 4095) {
    return {static_cast<uint8_t>(0x40 | (c & 0xF)), static_cast<uint8_t>(c >> 4)};
  }
  if (size_t c = length + 3; c <= 0xFFFFF) {
    return {static_cast<uint8_t>(0x80 | (c & 0xF)), static_cast<uint8_t>(c >> 4),
            static_cast<uint8_t>(c >> 12)};
  }
  // Four bytes carry 28 bits, the most this encoding can express; anything longer stops the
  // process.
  if (size_t c = length + 4; c <= 0xFFFFFFF) {
    return {static_cast<uint8_t>(0xC0 | (c & 0xF)), static_cast<uint8_t>(c >> 4),
            static_cast<uint8_t>(c >> 12), static_cast<uint8_t>(c >> 20)};
  }
  broken("AML package too large");
}

Bytes nameSeg(std::string_view s) {
  // The min keeps the end iterator inside names shorter than four bytes, which resize then pads.
  Bytes out(s.begin(), s.begin() + std::min<size_t>(s.size(), 4));
  out.resize(4, '_');
  return out;
}

Bytes name(std::string_view path) {
  Bytes out;
  if (path.starts_with('\\')) {
    out.push_back('\\');
    path.remove_prefix(1);
  }
  std::vector<Bytes> segments;
  while (!path.empty()) {
    size_t dot = path.find('.');
    std::string_view segment = path.substr(0, dot);
    // Empty segments are dropped, so "A..B" encodes the same as "A.B".
    if (!segment.empty()) segments.push_back(nameSeg(segment));
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  // The count has to fit the single byte written after the 0x2F prefix.
  if (segments.size() >= 256) broken("AML name path with 256 or more segments");
  // The prefix depends on the segment count: a null name for none, nothing for one, 0x2E for two,
  // and 0x2F with a count byte for more. "\_SB.PCI0.RES0" thus starts 0x5C 0x2F 0x03.
  if (segments.empty()) {
    out.push_back(0x00);
  } else if (segments.size() == 2) {
    out.push_back(0x2E);
  } else if (segments.size() > 2) {
    out.push_back(0x2F);
    out.push_back(static_cast<uint8_t>(segments.size()));
  }
  for (const auto& s : segments) append(out, s);
  return out;
}

// Zero and One are opcodes without operands. Other values get a prefix naming the width, then
// little-endian bytes: 0x100 becomes 0x0B 0x00 0x01.
Bytes integer(uint64_t v) {
  if (v == 0) return {0x00};
  if (v == 1) return {0x01};
  if (v <= 0xFF) return {0x0A, static_cast<uint8_t>(v)};
  Bytes out;
  if (v <= 0xFFFF) {
    out = {0x0B};
    append(out, le16(static_cast<uint16_t>(v)));
  } else if (v <= 0xFFFFFFFF) {
    out = {0x0C};
    append(out, le32(static_cast<uint32_t>(v)));
  } else {
    out = {0x0E};
    append(out, le64(v));
  }
  return out;
}

Bytes string(std::string_view s) {
  // Two extra bytes make room for the prefix and the terminator, which the zero fill already
  // supplies.
  Bytes out(s.size() + 2, 0);
  out[0] = 0x0D;
  std::copy(s.begin(), s.end(), out.begin() + 1);
  return out;
}

// Packs three letters of five bits each at bits 26, 21 and 16, then four hex digits from bit 12
// down. "PNP0C0F" gives 0x41D00C0F. Characters after the seventh are ignored.
Bytes eisaID(std::string_view id) {
  if (id.size() < 7) broken("EISA ID shorter than 7 bytes");
  uint32_t value = 0;
  for (int i = 0; i < 3; ++i) {
    auto c = static_cast<uint8_t>(id[i]);
    if (c < 0x40) broken("EISA ID letter below 0x40");
    // The mask makes lower-case letters equal to upper-case ones: 'p' and 'P' both give 0x10.
    value |= static_cast<uint32_t>((c - 0x40) & 0x1F) << (26 - 5 * i);
  }
  for (int i = 0; i < 4; ++i) {
    auto c = static_cast<uint8_t>(id[3 + i]);
    // A character that is not a hex digit counts as 0 and does not stop the process.
    value |= (isHexDigit(c) ? hexValue(c) : 0) << (12 - 4 * i);
  }
  // The bytes go out highest first, the reverse of integer(), because that is the order a
  // compressed ID has in memory.
  return {0x0C, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes nameDef(std::string_view path, const Bytes& value) {
  return cat({{0x08}, name(path), value});
}

Bytes scope(std::string_view path, const Bytes& body) {
  return withLength({0x10}, cat({name(path), body}));
}

Bytes device(std::string_view path, const Bytes& body) {
  return withLength({0x5B, 0x82}, cat({name(path), body}));
}

Bytes method(std::string_view path, int args, const Bytes& body) {
  // The low three bits of the flags byte hold the argument count; the mask keeps a larger number
  // from spilling into the serialize and sync level bits.
  return withLength({0x14}, cat({name(path), {static_cast<uint8_t>(args & 7)}, body}));
}

// The byte count is itself an AML integer inside the package, so its width varies with the size.
Bytes buffer(const Bytes& bytes) { return withLength({0x11}, cat({integer(bytes.size()), bytes})); }

Bytes package(const std::vector<Bytes>& elements) {
  if (elements.size() >= 256) broken("AML package with 256 or more elements");
  // The count is the number of vector entries, so each entry must be exactly one complete encoded
  // object.
  Bytes content{static_cast<uint8_t>(elements.size())};
  append(content, cat(elements));
  return withLength({0x12}, content);
}

Bytes notify(std::string_view path, uint64_t value) {
  return cat({{0x86}, name(path), integer(value)});
}

Bytes resources(const std::vector<Bytes>& descriptors) {
  // A checksum byte of 0 in the end tag tells the reader to take the template as valid without
  // summing it.
  return buffer(cat({cat(descriptors), {0x79, 0x00}}));
}

Bytes memory32Fixed(uint32_t base, uint32_t length) {
  return cat({{0x86}, le16(9), {0x01}, le32(base), le32(length)});
}

Bytes interrupt(uint32_t gsi, bool edge) {
  // The 6 counts the bytes after the length field: flags, an interrupt count of 1 and the
  // four-byte number. Bit 0 of the flags means consumer, bit 1 edge-triggered.
  return cat({{0x89}, le16(6), {static_cast<uint8_t>(edge ? 0x03 : 0x01), 0x01}, le32(gsi)});
}

Bytes wordBusNumber(uint16_t min, uint16_t max) {
  // The operands promote to int, so the full range 0 to 0xFFFF yields 0x10000 and is refused
  // instead of wrapping to a length of 0.
  if (max < min || max - min + 1 > 0xFFFF) broken("AML bus range does not fit 16 bits");
  return cat({{0x88},
              le16(13),
              {0x02, 0x0C, 0x00},
              le16(0),
              le16(min),
              le16(max),
              le16(0),
              le16(static_cast<uint16_t>(max - min + 1))});
}

Bytes dwordMemory(uint32_t base, uint32_t length) {
  // The sum is taken in 64 bits so that it cannot wrap; a range ending exactly at 4 GiB is
  // accepted.
  if ((length == 0 && base == 0) || uint64_t{base} + length > 0x100000000) {
    broken("AML memory range empty or past 4 GiB");
  }
  return cat({{0x87},
              le16(23),
              {0x00, 0x0C, 0x01},
              le32(0),
              le32(base),
              le32(base + length - 1),
              le32(0),
              le32(length)});
}

Bytes dwordIO(uint32_t length, uint32_t translation) {
  if (length == 0) broken("AML I/O range of length 0");
  // Port p appears at translation + p: with 0x3eff0000 and a length of 0x10000, the last port
  // 0xFFFF is at 0x3effffff.
  return cat({{0x87},
              le16(23),
              {0x01, 0x0C, 0x03},
              le32(0),
              le32(0),
              le32(length - 1),
              le32(translation),
              le32(length)});
}

}  // namespace vz::aml
