#include "base/crypto/encoding.h"

#include <openssl/evp.h>

#include <algorithm>

namespace base {

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; encode in slices that are a multiple
  // of three bytes so no padding appears in the middle of the text.
  constexpr std::size_t kSlice = 3 * (1 << 20);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t pos = 0; pos < bytes.size(); pos += kSlice) {
    std::string_view slice = bytes.substr(pos, kSlice);
    std::string chunk((slice.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(chunk.data()),
                            reinterpret_cast<const unsigned char*>(slice.data()),
                            static_cast<int>(slice.size()));
    chunk.resize(static_cast<std::size_t>(n));
    out += chunk;
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

}  // namespace base
