/*
 * Converts between raw bytes and their hex or base64 text. The URL-safe form is derived from the
 * standard one by dropping the padding and swapping two characters, so both share the slicing in
 * Base64Encode. Decoding handles four characters at a time and accepts just the standard padded
 * form.
 */
#include "base/crypto/encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace base {

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from turning into negative indexes; 0xab gives
  // digits 10 and 11, "ab".
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; encode in slices that are a multiple
  // of three bytes so no padding appears in the middle of the text.
  constexpr std::size_t kSlice = 3 * (1 << 20);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t pos = 0; pos < bytes.size(); pos += kSlice) {
    std::string_view slice = bytes.substr(pos, kSlice);
    // The extra byte holds the terminating NUL that EVP_EncodeBlock writes but leaves out of its
    // returned length; the resize below drops it.
    std::string chunk((slice.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(chunk.data()),
                            reinterpret_cast<const unsigned char*>(slice.data()),
                            static_cast<int>(slice.size()));
    chunk.resize(static_cast<std::size_t>(n));
    out += chunk;
  }
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out = Base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

namespace {

// The value of one character of the standard alphabet, or -1.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Expected<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Fail(ErrBase64);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t pos = 0; pos < text.size(); pos += 4) {
    const bool last = pos + 4 == text.size();
    std::string_view quad = text.substr(pos, 4);
    std::size_t pad = 0;
    // Padding is recognised in the last group alone; an "=" anywhere else reaches base64Value,
    // which returns -1, and the text is refused.
    if (last && quad[3] == '=') pad = quad[2] == '=' ? 2 : 1;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4 - pad; ++i) {
      const int v = base64Value(quad[i]);
      if (v < 0) return Fail(ErrBase64);
      bits = bits << 6 | static_cast<std::uint32_t>(v);
    }
    // Moves the bits up to fill 24, as if the padding were zeros. "Zg==" gives 25 and 32, so 0x660
    // becomes 0x660000 and yields the byte 0x66, "f"; "Zh==" gives 0x661000, whose low 16 bits are
    // not zero, and is refused.
    bits <<= 6 * pad;
    // The bits the padding leaves over must be zero.
    if ((pad == 1 && (bits & 0xff) != 0) || (pad == 2 && (bits & 0xffff) != 0)) {
      return Fail(ErrBase64);
    }
    out.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<char>(bits >> 8 & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

}  // namespace base
