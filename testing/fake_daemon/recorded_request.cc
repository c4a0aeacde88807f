/*
 * Answers lookups on a captured request by scanning its headers or raw query afresh on each call.
 * The query is split at "&" and "=" first and decoded afterwards, so an escaped separator such as
 * "%26" stays inside its value. QueryValue takes the front of what QueryValues collects, so both
 * share one set of parsing rules.
 */
#include "testing/fake_daemon/recorded_request.h"

#include <boost/beast/core/string.hpp>

namespace qmtest {
namespace {

// The -1 doubles as the validity test for an escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecodeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, which is "/". A cut-off "%2" or a "%zz" fails the test above
      // and is copied literally.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      // Skips the two digits; the loop's own step passes the "%". Decoded bytes are not looked at
      // again, so "%252F" becomes "%2F".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> RecordedRequest::HeaderValue(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (boost::beast::iequals(field, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::QueryValue(std::string_view name) const {
  auto values = QueryValues(name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::vector<std::string> RecordedRequest::QueryValues(std::string_view name) const {
  std::vector<std::string> values;
  std::string_view rest = query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Stray separators, as in "a=1&&b=2", add no parameter.
    if (pair.empty()) continue;
    // Splits at the first "=" alone: "a=b=c" has the value "b=c", and a bare "a" counts as present
    // with an empty value.
    std::size_t eq = pair.find('=');
    std::string key = DecodeQueryComponent(pair.substr(0, eq));
    if (key != name) continue;
    values.push_back(eq == std::string_view::npos ? std::string()
                                                  : DecodeQueryComponent(pair.substr(eq + 1)));
  }
  return values;
}

}  // namespace qmtest
