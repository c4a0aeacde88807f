#include "desktop/internal/qm/web_link.h"

#include "base/gotext/space.h"
#include "base/gotext/unicode_print.h"
#include "base/gotext/utf8.h"

namespace qm {
namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Every rune printable and none of them white space.
bool PlainText(std::string_view s) {
  while (!s.empty()) {
    const base::DecodedRune d = base::DecodeRune(s);
    if (d.rune == base::kRuneError && d.width == 1) return false;
    if (base::IsSpace(d.rune) || !base::IsPrint(d.rune)) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

// The characters besides letters and digits that a path keeps as they are
// when an address is written back (unreserved, sub-delims and ":@/[]"); a
// fragment keeps "?" too. Anything else would come back escaped.
constexpr std::string_view kPathKept = "-._~!$&'()*+,;=:@/[]";

bool KeptAsIs(std::string_view s, bool fragment) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (IsAlnum(c) || kPathKept.find(c) != std::string_view::npos) continue;
    if (c == '?' && fragment) continue;
    // An escape stays as written, but only a whole one.
    if (c == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

bool PortOrNothing(std::string_view s) {
  if (s.empty()) return true;
  if (s[0] != ':') return false;
  for (char c : s.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// A host name with an optional port: plain name characters, or a bracketed
// IPv6 address; the name (the port not counted) must not be empty.
bool PlainHost(std::string_view authority) {
  std::string_view name;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    name = authority.substr(1, close - 1);
    port = authority.substr(close + 1);
    if (name.find(':') == std::string_view::npos) return false;
    for (char c : name) {
      if (!IsHex(c) && c != ':' && c != '.') return false;
    }
  } else {
    const std::size_t colon = authority.find(':');
    name = authority.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    for (char c : name) {
      if (!IsAlnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    }
  }
  return !name.empty() && PortOrNothing(port);
}

}  // namespace

base::Expected<std::string> WebLink(std::string_view u) {
  if (!PlainText(u)) return base::Fail(ErrNotAWebLink);
  const std::size_t colon = u.find(':');
  if (colon == std::string_view::npos) return base::Fail(ErrNotAWebLink);
  std::string scheme;
  for (char c : u.substr(0, colon)) scheme += Lower(c);
  if (scheme != "http" && scheme != "https") return base::Fail(ErrNotAWebLink);

  // The parts in the order a parser takes them off: the fragment after the
  // first "#", the query after the first "?", then authority and path.
  std::string_view rest = u.substr(colon + 1);
  std::string_view fragment;
  bool has_fragment = false;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    has_fragment = !fragment.empty();
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q);  // kept as it is, "?" included
    rest = rest.substr(0, q);
  }
  // Without "//" there is no host: "http:example.com" is opaque, "http:/x"
  // has an empty one.
  if (!rest.starts_with("//")) return base::Fail(ErrNotAWebLink);
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  // User information ("user@", "user:secret@", even a bare "@") is refused.
  if (authority.find('@') != std::string_view::npos || !PlainHost(authority)) {
    return base::Fail(ErrNotAWebLink);
  }
  if (!KeptAsIs(path, false)) return base::Fail(ErrNotAWebLink);
  if (has_fragment && !KeptAsIs(fragment, true)) return base::Fail(ErrNotAWebLink);

  std::string out = scheme;
  out += "://";
  out += authority;
  out += path;
  out += query;
  if (has_fragment) {
    out += '#';
    out += fragment;
  }
  return out;
}

base::Expected<> OpenWebLink(std::string_view u,
                             const std::function<base::Expected<>(std::string_view)>& open) {
  base::Expected<std::string> link = WebLink(u);
  if (!link) return base::Fail(link.error());
  return open(*link);
}

}  // namespace qm
