/*
 * Builds random strings, numbers and text tokens on one primitive, FillRandom, and passes its
 * failure on unchanged. RandomHex and RandomToken encode what RandomBytes returns, so their
 * argument counts random bytes, not characters.
 */
#include "base/crypto/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "base/crypto/encoding.h"
#include "base/crypto/openssl_error.h"

namespace base {

Expected<> FillRandom(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int count.
  constexpr std::size_t kMaxChunk = INT_MAX;
  // An empty span skips the loop and succeeds without calling RAND_bytes.
  while (!out.empty()) {
    std::size_t n = std::min(out.size(), kMaxChunk);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      return Fail(OpenSslError("generate random bytes"));
    }
    out = out.subspan(n);
  }
  return {};
}

Expected<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  Expected<> ok = FillRandom({reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  if (!ok) return Fail(ok.error());
  return out;
}

Expected<std::uint64_t> RandomUint64(std::uint64_t max) {
  auto draw = []() -> Expected<std::uint64_t> {
    std::uint64_t v = 0;
    Expected<> ok = FillRandom({reinterpret_cast<std::uint8_t*>(&v), sizeof v});
    if (!ok) return Fail(ok.error());
    return v;
  };
  // Here max + 1 would wrap to zero and the modulo below would divide by zero; a plain draw
  // already covers the full range.
  if (max == std::numeric_limits<std::uint64_t>::max()) return draw();
  // Taking a draw modulo the range favours small values unless draws below
  // 2^64 mod range are thrown away; what remains is a whole number of ranges.
  const std::uint64_t range = max + 1;
  // Unsigned wrap-around makes 0 - range equal 2^64 - range, which has the same remainder as 2^64.
  // For max 250 the range is 251 and the limit 69, so draws 0 to 68 are repeated.
  const std::uint64_t reject_below = (0 - range) % range;
  for (;;) {
    Expected<std::uint64_t> v = draw();
    if (!v) return v;
    if (*v >= reject_below) return *v % range;
  }
}

Expected<std::string> RandomHex(std::size_t n) {
  Expected<std::string> raw = RandomBytes(n);
  if (!raw) return raw;
  return HexEncode(*raw);
}

Expected<std::string> RandomToken(std::size_t n) {
  Expected<std::string> raw = RandomBytes(n);
  if (!raw) return raw;
  return Base64UrlEncode(*raw);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both sides, so unequal lengths must be turned away
  // first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace base
