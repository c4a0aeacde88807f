/*
 * Takes the oldest entry from OpenSSL's per-thread error queue, empties the rest, and wraps its
 * text under the caller's operation.
 */
#include "base/crypto/openssl_error.h"

#include <openssl/err.h>

#include <string>

namespace base {

Error OpenSslError(std::string_view operation) {
  std::string cause = "unknown error";
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    cause = buf;
  }
  ERR_clear_error();
  return Error(std::string(operation), Error(std::move(cause)));
}

}  // namespace base
