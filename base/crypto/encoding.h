// Text forms of raw bytes: lower-case hex, unpadded URL-safe base64 and
// standard padded base64.
//
//   base::Expected<std::string> sum = base::Sha256(body);
//   if (sum) etag = base::HexEncode(*sum);          // "e3b0c442..."
//   std::string ticket = base::Base64UrlEncode(raw);  // "-_8", no "=" padding
//   std::string text = base::Base64Encode(raw);        // "+/8=", padded
//   base::Expected<std::string> raw = base::Base64Decode(text);
//
// Both are pure functions; they may be called from any thread.
#ifndef BASE_CRYPTO_ENCODING_H_
#define BASE_CRYPTO_ENCODING_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Two lower-case hex digits per byte.
std::string HexEncode(std::string_view bytes);

// Base64 with the URL- and file-name-safe alphabet ("-" and "_" for "+" and
// "/") and no "=" padding, so the text can go into a URL, a cookie or a file
// name unchanged.
std::string Base64UrlEncode(std::string_view bytes);

// Standard base64 (RFC 4648 section 4): "+" and "/", padded with "=" to a
// multiple of four characters.
std::string Base64Encode(std::string_view bytes);

// The bytes of standard padded base64, read strictly: the length must be a
// multiple of four, every character from the alphabet, "=" only as the one or
// two last characters, and the bits that padding leaves over must be zero, so
// every byte string has exactly one accepted text. Blanks and line breaks are
// refused too. A text that breaks a rule gives ErrBase64.
inline const Error ErrBase64{"malformed base64"};
Expected<std::string> Base64Decode(std::string_view text);

}  // namespace base

#endif  // BASE_CRYPTO_ENCODING_H_
