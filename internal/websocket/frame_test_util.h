// Client frames for the websocket tests: masked as a client must, with the
// header bits and length form the test asks for.
//
//   std::string wire = wstest::Frame(opBinary, "abc");
//   wire += wstest::Frame(opPing, "hi", {.final = false});
//
// Thread-safety: pure functions.
#ifndef INTERNAL_WEBSOCKET_FRAME_TEST_UTIL_H_
#define INTERNAL_WEBSOCKET_FRAME_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::websocket::wstest {

struct FrameForm {
  bool final = true;
  bool masked = true;
  std::uint8_t reserved = 0;  // the bits 0x70 of the first byte
  // 0: the shortest; 2 or 8: a 16- or 64-bit length field.
  int length_bytes = 0;
  std::string_view key = "\x12\x34\x56\x78";
};

inline std::string Frame(std::uint8_t opcode, std::string_view payload, FrameForm form = {}) {
  std::string out;
  out.push_back(static_cast<char>((form.final ? 0x80 : 0) | form.reserved | opcode));
  const char mask_bit = form.masked ? static_cast<char>(0x80) : 0;
  const std::uint64_t n = payload.size();
  int bytes = form.length_bytes;
  if (bytes == 0) bytes = n <= 125 ? 0 : n <= 0xffff ? 2 : 8;
  if (bytes == 0) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else {
    out.push_back(static_cast<char>(mask_bit | (bytes == 2 ? 126 : 127)));
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(n >> (8 * i)));
  }
  if (form.masked) out += form.key.substr(0, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(form.masked ? static_cast<char>(payload[i] ^ form.key[i % 4]) : payload[i]);
  }
  return out;
}

// A close payload: the code big-endian, then the reason.
inline std::string ClosePayload(std::uint16_t code, std::string_view reason = "") {
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  p += reason;
  return p;
}

// A server frame as this server writes it (final, unmasked).
inline std::string ServerFrame(std::uint8_t opcode, std::string_view payload) {
  return Frame(opcode, payload, {.masked = false});
}

}  // namespace qm::websocket::wstest

#endif  // INTERNAL_WEBSOCKET_FRAME_TEST_UTIL_H_
