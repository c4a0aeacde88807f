/*
 * Decides which paths and headers may cross the relay and turns each side's paths into the
 * other's. Paths in request headers go from the page's form to the mount through underMount,
 * directly or by way of rewriteIf; a Location comes back through relayLocation. An empty optional
 * means a value that must not be passed on. The functions keep no state, and a checked path is
 * passed on still encoded, just as it came.
 */
#include "desktop/internal/files/relay_rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/gotext/url_escape.h"

namespace qm::files {

namespace {

bool dotted(std::string_view s) { return s == "." || s == ".."; }

// An encoded "/" would split a segment on the workstation after it was
// checked here. A backslash is an ordinary character there, so "%5C" passes.
bool encodedSlash(std::string_view segment) {
  for (std::size_t i = 0; i + 2 < segment.size(); ++i) {
    if (segment[i] != '%') continue;
    if (segment[i + 1] == '2' && (segment[i + 2] | 0x20) == 'f') return true;
  }
  return false;
}

}  // namespace

bool ValidName(std::string_view name) {
  if (name.empty() || dotted(name)) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

bool pathRefused(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (dotted(segment) || encodedSlash(segment)) return true;
    // Decoding catches dots that were escaped: "%2e%2E" becomes "..". A broken escape is refused
    // too.
    auto decoded = base::PathUnescape(segment);
    if (!decoded || dotted(*decoded)) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

std::optional<std::string> underMount(std::string_view value, const RelayPlace& here) {
  const std::string origin = fmt::format("http://127.0.0.1:{}", here.port);
  if (value.starts_with(origin)) {
    value.remove_prefix(origin.size());
    if (!value.starts_with('/')) return std::nullopt;
  }
  if (!value.starts_with('/')) return std::nullopt;
  const std::string own = "/" + here.ticket;
  std::string_view rest = value;
  // With ticket T, "/T/fs/b" and "/fs/b" both end as the mount plus "/fs/b"; "/T" alone becomes
  // the mount's root.
  if (value == own) {
    rest = "/";
  } else if (value.starts_with(own + "/")) {
    rest = value.substr(own.size());
  }
  if (pathRefused(rest)) return std::nullopt;
  return here.mount + std::string(rest);
}

std::optional<std::string> rewriteIf(std::string_view value, const RelayPlace& here) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == '<') {
      const auto close = value.find('>', i);
      if (close == std::string_view::npos) return std::nullopt;
      auto moved = underMount(value.substr(i + 1, close - i - 1), here);
      if (!moved) return std::nullopt;
      out += "<" + *moved + ">";
      i = close + 1;
      continue;
    }
    if (c == '(') {
      // A list of conditions: its "<...>" are state tokens, not resources.
      std::size_t j = i + 1;
      bool quoted = false;
      // A ")" inside a quoted entity tag does not end the list. An unclosed list is copied up to
      // the end of the value, where substr stops, and i then passes the size and ends the loop.
      while (j < value.size() && (quoted || value[j] != ')')) {
        if (value[j] == '"') quoted = !quoted;
        ++j;
      }
      out.append(value.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::optional<std::vector<relaywire::Field>> relayRequestHeaders(
    const std::vector<relaywire::Field>& page, const RelayPlace& here) {
  std::vector<relaywire::Field> out;
  // The output follows the order of relayHeaders, repeated fields are kept, and one bad path
  // refuses the whole set.
  for (std::string_view name : relayHeaders) {
    for (const auto& [n, v] : page) {
      if (relaywire::Canonical(n) != name) continue;
      std::string value = v;
      if (name == "Destination") {
        auto moved = underMount(v, here);
        if (!moved) return std::nullopt;
        value = *moved;
      } else if (name == "If") {
        auto moved = rewriteIf(v, here);
        if (!moved) return std::nullopt;
        value = *moved;
      }
      out.emplace_back(std::string(name), std::move(value));
    }
  }
  return out;
}

std::optional<std::string> relayLocation(std::string_view value, const RelayPlace& here) {
  // The slash keeps a mount ending in "w1" from matching "w10".
  const std::string under = here.mount + "/";
  if (value.starts_with(under)) {
    return "/" + here.ticket + "/" + std::string(value.substr(under.size()));
  }
  // A bare relative name passes unchanged, since it names no host and no path from the root.
  if (value.find_first_of("/:\\") == std::string_view::npos) return std::string(value);
  return std::nullopt;
}

}  // namespace qm::files
