// Turns OpenSSL's thread-local error queue into a base::Error.
//
//   if (EVP_DigestUpdate(ctx, data, size) != 1) return base::Fail(OpenSslError("update digest"));
//
// Internal to base/crypto: callers outside the package only ever see the
// resulting base::Error.
#ifndef BASE_CRYPTO_OPENSSL_ERROR_H_
#define BASE_CRYPTO_OPENSSL_ERROR_H_

#include <string_view>

#include "base/error.h"

namespace base {

// An error whose sentence is operation and whose cause is OpenSSL's own text
// for the oldest queued error ("unknown error" when the queue is empty). The
// queue is cleared, so a later failure on this thread does not report a stale
// cause.
Error OpenSslError(std::string_view operation);

}  // namespace base

#endif  // BASE_CRYPTO_OPENSSL_ERROR_H_
