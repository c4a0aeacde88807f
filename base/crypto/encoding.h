// Text forms of raw bytes: lower-case hex and unpadded URL-safe base64.
//
//   base::Expected<std::string> sum = base::Sha256(body);
//   if (sum) etag = base::HexEncode(*sum);          // "e3b0c442..."
//   std::string ticket = base::Base64UrlEncode(raw);  // "-_8", no "=" padding
//
// Both are pure functions; they may be called from any thread.
#ifndef BASE_CRYPTO_ENCODING_H_
#define BASE_CRYPTO_ENCODING_H_

#include <string>
#include <string_view>

namespace base {

// Two lower-case hex digits per byte.
std::string HexEncode(std::string_view bytes);

// Base64 with the URL- and file-name-safe alphabet ("-" and "_" for "+" and
// "/") and no "=" padding, so the text can go into a URL, a cookie or a file
// name unchanged.
std::string Base64UrlEncode(std::string_view bytes);

}  // namespace base

#endif  // BASE_CRYPTO_ENCODING_H_
