/*
 * Builds the key for an account's entries by escaping both names byte by byte and joining them
 * with a slash. The kept bytes include neither "/" nor "%", so different pairs cannot give the
 * same key.
 */
#include "desktop/internal/bridge/errorlog/scope_name.h"

namespace qm::errorlog {
namespace {

bool kept(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EncodeURIComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept(c)) {
      out += ch;
    } else {
      out += '%';
      // For ':' (0x3A) the high half gives '3' and the low half 'A', so "user:local" becomes
      // "user%3Alocal".
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string ScopeName(std::string_view controlPlane, std::string_view subject) {
  return EncodeURIComponent(controlPlane) + "/" + EncodeURIComponent(subject);
}

}  // namespace qm::errorlog
