// SHA-1 and SHA-256 digests over OpenSSL's EVP interface.
//
// Digests are raw bytes; HexEncode (base/crypto/encoding.h) gives the usual
// text form. One call for bytes in memory, a Hasher for data that arrives in
// pieces:
//
//   base::Expected<std::string> sum = base::Sha256(body);
//   if (!sum) return base::Fail("check download", sum.error());
//   if (base::HexEncode(*sum) != want) ...
//
//   base::Expected<base::Hasher> h = base::Hasher::New(base::DigestAlgorithm::kSha256);
//   while (...) if (auto ok = h->Update(chunk); !ok) return base::Fail(ok.error());
//   base::Expected<std::string> sum = h->Finish();
//
// Files are digested by DigestFile (base/crypto/digest_file.h).
//
// Thread-safety: the free functions may be called from any thread. A Hasher
// is a value owned by one thread at a time.
#ifndef BASE_CRYPTO_DIGEST_H_
#define BASE_CRYPTO_DIGEST_H_

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

enum class DigestAlgorithm { kSha1, kSha256 };

inline constexpr std::size_t kSha1Size = 20;
inline constexpr std::size_t kSha256Size = 32;

// The length in bytes of a digest of algorithm.
std::size_t DigestSize(DigestAlgorithm algorithm);

// The digest of data, as raw bytes.
Expected<std::string> Digest(DigestAlgorithm algorithm, std::string_view data);
inline Expected<std::string> Sha1(std::string_view data) {
  return Digest(DigestAlgorithm::kSha1, data);
}
inline Expected<std::string> Sha256(std::string_view data) {
  return Digest(DigestAlgorithm::kSha256, data);
}

// An incremental digest: Update with each piece in order, then Finish once.
class Hasher {
 public:
  static Expected<Hasher> New(DigestAlgorithm algorithm);

  Hasher(Hasher&&) noexcept = default;
  Hasher& operator=(Hasher&&) noexcept = default;
  ~Hasher() = default;

  // Adds data to the digest. Fails after Finish.
  Expected<> Update(std::string_view data);
  // The digest of everything added, as raw bytes. The hasher is spent
  // afterwards: a second Finish or a later Update fails.
  Expected<std::string> Finish();

 private:
  struct FreeContext {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  explicit Hasher(std::unique_ptr<EVP_MD_CTX, FreeContext> ctx);

  std::unique_ptr<EVP_MD_CTX, FreeContext> ctx_;  // null once finished
};

}  // namespace base

#endif  // BASE_CRYPTO_DIGEST_H_
