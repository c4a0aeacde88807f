/*
 * Computes SHA-1 and SHA-256 through OpenSSL's EVP calls, either in one step or piecewise through
 * a Hasher, and returns OpenSSL failures as errors. The Hasher's context pointer doubles as its
 * state: New hands it over initialized, Update feeds it, and Finish frees it.
 */
#include "base/crypto/digest.h"

#include <openssl/evp.h>

#include <utility>

#include "base/crypto/openssl_error.h"

namespace base {
namespace {

// Whatever is not kSha1 is taken as SHA-256, here and in DigestSize, so a new algorithm must be
// added to both.
const EVP_MD* Md(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kSha1 ? EVP_sha1() : EVP_sha256();
}

const Error kHasherSpent{"hasher already finished"};

}  // namespace

std::size_t DigestSize(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kSha1 ? kSha1Size : kSha256Size;
}

Expected<std::string> Digest(DigestAlgorithm algorithm, std::string_view data) {
  // Sized for the largest EVP digest; the call reports the real length in size, and the resize
  // cuts the buffer to it, 32 bytes for SHA-256.
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size,
                 Md(algorithm), nullptr) != 1) {
    return Fail(OpenSslError("compute digest"));
  }
  out.resize(size);
  return out;
}

void Hasher::FreeContext::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Hasher::Hasher(std::unique_ptr<EVP_MD_CTX, FreeContext> ctx) : ctx_(std::move(ctx)) {}

Expected<Hasher> Hasher::New(DigestAlgorithm algorithm) {
  std::unique_ptr<EVP_MD_CTX, FreeContext> ctx(EVP_MD_CTX_new());
  if (ctx == nullptr) return Fail(OpenSslError("create digest context"));
  if (EVP_DigestInit_ex(ctx.get(), Md(algorithm), nullptr) != 1) {
    return Fail(OpenSslError("start digest"));
  }
  return Hasher(std::move(ctx));
}

Expected<> Hasher::Update(std::string_view data) {
  // A moved-from hasher has a null context too and gets the same error.
  if (ctx_ == nullptr) return Fail(kHasherSpent);
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) {
    return Fail(OpenSslError("update digest"));
  }
  return {};
}

Expected<std::string> Hasher::Finish() {
  if (ctx_ == nullptr) return Fail(kHasherSpent);
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  int ok = EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &size);
  // Freed before the result is checked, so a failed finish spends the hasher as well.
  ctx_.reset();
  if (ok != 1) return Fail(OpenSslError("finish digest"));
  out.resize(size);
  return out;
}

}  // namespace base
