// Random values from the operating system's cryptographic generator (through
// OpenSSL's RAND_bytes), for tickets, tokens and unguessable file names.
//
//   base::Expected<std::string> ticket = base::RandomToken(32);  // 43 URL-safe chars
//   base::Expected<std::string> tag = base::RandomHex(8);        // 16 hex digits
//   base::Expected<std::uint64_t> jitter = base::RandomUint64(250);  // 0..250
//
// Never use these values' text as a secret comparison key with ==: compare
// secrets with ConstantTimeEquals so the time taken reveals nothing.
//
// Thread-safety: every function may be called from any thread.
#ifndef BASE_CRYPTO_RANDOM_H_
#define BASE_CRYPTO_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Fills out with random bytes.
Expected<> FillRandom(std::span<std::uint8_t> out);

// n random bytes.
Expected<std::string> RandomBytes(std::size_t n);

// A uniformly distributed number in [0, max], both ends included.
Expected<std::uint64_t> RandomUint64(std::uint64_t max);

// n random bytes written as 2n lower-case hex digits.
Expected<std::string> RandomHex(std::size_t n);

// n random bytes written as unpadded URL-safe base64 (ceil(4n/3) characters).
Expected<std::string> RandomToken(std::size_t n);

// True when a and b are equal, in a time that depends only on their lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace base

#endif  // BASE_CRYPTO_RANDOM_H_
