// Shell-style matching of ssh Host patterns.
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/gotext/utf8.h"
#include "internal/sshinclude/parse.h"

namespace qm::sshinclude {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// One possibly escaped character of a class at p[i]; advances i. Nothing
// for a class that is not valid syntax.
std::optional<char32_t> classChar(std::string_view p, std::size_t& i) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return std::nullopt;
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) return std::nullopt;
  }
  const base::DecodedRune d = base::DecodeRune(p.substr(i));
  i += d.width;
  return d.rune;
}

struct ClassEnd {
  bool valid = false;
  bool matched = false;
  // The index just past the closing bracket.
  std::size_t next = npos;
};

// The class that starts just after the "[" at p[start - 1], matched
// against r.
ClassEnd matchClass(std::string_view p, std::size_t start, char32_t r) {
  std::size_t i = start;
  bool negated = false;
  if (i < p.size() && p[i] == '^') {
    negated = true;
    ++i;
  }
  bool matched = false;
  for (int ranges = 0;; ++ranges) {
    if (i < p.size() && p[i] == ']' && ranges > 0) return {true, matched != negated, i + 1};
    std::optional<char32_t> lo = classChar(p, i);
    if (!lo) return {};
    char32_t hi = *lo;
    if (i < p.size() && p[i] == '-') {
      ++i;
      std::optional<char32_t> h = classChar(p, i);
      if (!h) return {};
      hi = *h;
    }
    if (*lo <= r && r <= hi) matched = true;
    if (i >= p.size()) return {};
  }
}

bool validPattern(std::string_view p) {
  for (std::size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return false;
      i += 1 + base::DecodeRune(p.substr(i + 1)).width;
    } else if (p[i] == '[') {
      const ClassEnd c = matchClass(p, i + 1, 0);
      if (!c.valid) return false;
      i = c.next;
    } else {
      ++i;
    }
  }
  return true;
}

}  // namespace

bool matchHostPattern(std::string_view p, std::string_view name) {
  if (!validPattern(p)) return p == name;
  std::size_t pi = 0;
  std::size_t ni = 0;
  // The pattern index just past the last star, and where in name that star's
  // match ends for now. Only the last star is ever widened: earlier ones
  // cannot do better, since no star crosses a "/".
  std::size_t starP = npos;
  std::size_t starN = 0;
  for (;;) {
    if (pi < p.size()) {
      if (p[pi] == '*') {
        starP = ++pi;
        starN = ni;
        continue;
      }
      if (ni < name.size()) {
        const base::DecodedRune r = base::DecodeRune(name.substr(ni));
        bool ok = false;
        std::size_t nextP = pi;
        if (p[pi] == '?') {
          ok = r.rune != U'/';
          nextP = pi + 1;
        } else if (p[pi] == '[') {
          const ClassEnd c = matchClass(p, pi + 1, r.rune);
          ok = c.matched && r.rune != U'/';
          nextP = c.next;
        } else {
          std::size_t at = p[pi] == '\\' ? pi + 1 : pi;
          const base::DecodedRune want = base::DecodeRune(p.substr(at));
          ok = want.rune == r.rune && want.width == r.width &&
               p.substr(at, want.width) == name.substr(ni, r.width);
          nextP = at + want.width;
        }
        if (ok) {
          pi = nextP;
          ni += r.width;
          continue;
        }
      }
    } else if (ni == name.size()) {
      return true;
    }
    // Mismatch: let the last star take one more character, if it can.
    if (starP == npos || starN >= name.size()) return false;
    const base::DecodedRune r = base::DecodeRune(name.substr(starN));
    if (r.rune == U'/') return false;
    starN += r.width;
    ni = starN;
    pi = starP;
  }
}

std::vector<Shadow> shadows(const std::vector<std::string>& aliases,
                            const std::vector<std::string>& patterns) {
  std::vector<Shadow> out;
  for (const std::string& pattern : patterns) {
    if (pattern.empty() || pattern.starts_with('!')) continue;
    if (pattern.find_first_not_of('*') == std::string::npos) continue;
    for (const std::string& alias : aliases) {
      if (matchHostPattern(pattern, alias)) out.push_back({.Alias = alias, .Pattern = pattern});
    }
  }
  return out;
}

}  // namespace qm::sshinclude
