/*
 * Decides from a connection's first line whether its path presents the ticket, matches origins
 * against a list, and makes origins fit for a log line. The line is taken from the reader's buffer
 * without being consumed, split into three fields, and the middle one is reduced to a decoded path
 * for comparison. Whatever does not parse on the way gives a plain false, with no reason told.
 */
#include "desktop/internal/bridge/relaysecurity/relaysecurity.h"

#include <optional>
#include <vector>

#include "base/crypto/random.h"
#include "base/gotext/quote.h"
#include "base/gotext/url_escape.h"

namespace qm::relaysecurity {

namespace {

// The line feed is missing here because the line is cut before it. The carriage return counts as
// space, so the one before a line feed does not end up in the last field.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A run of spaces separates only once, so no field is empty. The views point into line and last
// only as long as it does.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The decoded path of a request target: origin form ("/path?query") or
// absolute form ("scheme://authority/path?query"); nothing when it does not
// parse.
std::optional<std::string> targetPath(std::string_view target) {
  if (target.empty()) return std::nullopt;
  for (char c : target) {
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters,
    // where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string_view rest = target;
  if (rest.front() != '/') {
    const auto scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    for (char c : rest.substr(0, scheme_end)) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '-' || c == '.';
      if (!ok) return std::nullopt;
    }
    rest.remove_prefix(scheme_end + 3);
    const auto path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  rest = rest.substr(0, rest.find('?'));
  // Decoding comes after the query is cut, so an escaped question mark (%3F) stays part of the
  // path.
  auto path = base::PathUnescape(rest);
  if (!path) return std::nullopt;
  return *path;
}

// Compares in a time that depends on the lengths alone; unequal lengths
// answer at once, as the ticket's length is no secret.
bool samePath(std::string_view path, std::string_view want) {
  if (path.size() != want.size()) return false;
  return base::ConstantTimeEquals(path, want);
}

}  // namespace

bool RequestLinePresents(base::BufferedReader& in, std::string_view ticket) {
  std::string_view buffered = in.Buffered();
  while (buffered.find('\n') == std::string_view::npos) {
    // Waits for the client; a full buffer without a line feed fails here.
    auto more = in.Peek(buffered.size() + 1);
    if (!more) return false;
    // The view is taken anew after each Peek, as the old one does not cover the bytes that have
    // just come in.
    buffered = in.Buffered();
  }
  const std::string_view line = buffered.substr(0, buffered.find('\n'));
  const std::vector<std::string_view> parts = fields(line);
  if (parts.size() != 3) return false;
  const std::optional<std::string> path = targetPath(parts[1]);
  if (!path) return false;
  return samePath(*path, "/" + std::string(ticket));
}

bool OriginAdmitted(std::string_view origin, std::span<const std::string> allowed) {
  if (origin.empty()) return true;
  for (const std::string& a : allowed) {
    if (a == origin) return true;
  }
  return false;
}

std::string QuotedOrigin(std::span<const std::string> origins) {
  if (origins.empty()) return "none";
  std::string out;
  for (const std::string& origin : origins) {
    if (!out.empty()) out += ", ";
    std::string value = origin;
    // A value of exactly 120 bytes stays whole. The cut counts bytes, not characters, and comes
    // before the quoting, so the mark stands inside the quotes and added backslashes do not count
    // towards the 120.
    if (value.size() > originLogBytes) {
      value.resize(originLogBytes);
      value += "…";
    }
    out += base::Quote(value);
  }
  return out;
}

}  // namespace qm::relaysecurity
