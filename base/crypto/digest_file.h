// The digest of a file's contents, read in pieces.
//
//   base::Expected<std::string> sum =
//       base::DigestFile(ctx, base::DigestAlgorithm::kSha256, "/var/cache/image.raw");
//   if (!sum) return base::Fail("check image", sum.error());
//
// Large files take a while; the context is checked between pieces, so a
// cancelled caller gets ErrCanceled (or ErrDeadlineExceeded) back promptly.
//
// Thread-safety: may be called from any thread.
#ifndef BASE_CRYPTO_DIGEST_FILE_H_
#define BASE_CRYPTO_DIGEST_FILE_H_

#include <string>

#include "base/context.h"
#include "base/crypto/digest.h"
#include "base/error.h"

namespace base {

// The digest of the file at path, as raw bytes. Errors from the file carry
// errno and the path; an ended context gives its own error as the cause.
// REQUIRES: path names something whose reads end (a regular file, not a fifo).
Expected<std::string> DigestFile(const Context& ctx, DigestAlgorithm algorithm,
                                 const std::string& path);

}  // namespace base

#endif  // BASE_CRYPTO_DIGEST_FILE_H_
