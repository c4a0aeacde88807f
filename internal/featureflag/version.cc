/*
 * Parses version texts with regular expressions and ranks the results by number, then by
 * pre-release identifiers. The text form of compareVersion parses both sides and passes them to
 * the struct form, so one unreadable side leaves the pair without an order. Suffixes are handled
 * before the numbers are matched.
 */
#include "internal/featureflag/version.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

namespace qm::featureflag {
namespace {

struct Patterns {
  RE2 dev{"-dev-c[0-9a-f]{12}$"};
  RE2 content{"-c[0-9a-f]{12}$"};
  // In RE2 the dollar sign matches only at the very end of the text, so a trailing newline is
  // refused. The limit of nine digits keeps each number below 2^32.
  RE2 version{R"(^([0-9]{1,9})\.([0-9]{1,9})\.([0-9]{1,9})(?:-([0-9A-Za-z.-]+))?$)"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

std::uint32_t Number(std::string_view digits) {
  std::uint32_t v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);  // at most nine digits
  return v;
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Sign(int v) { return (v > 0) - (v < 0); }

// Digits of any length compared as numbers.
int CompareNumeric(std::string_view a, std::string_view b) {
  // A text of zeros alone gives npos, which min turns into its full length, so "0" and "000" both
  // become empty and equal. Once leading zeros are gone, the longer text is the larger number, and
  // no integer type limits the length.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b));
}

int CompareIdentifier(std::string_view a, std::string_view b) {
  bool a_digits = AllDigits(a);
  bool b_digits = AllDigits(b);
  if (a_digits && b_digits) return CompareNumeric(a, b);
  // A numeric identifier ranks below one with other characters: 1.0.0-1 comes before 1.0.0-a.
  if (a_digits != b_digits) return a_digits ? -1 : 1;
  return Sign(a.compare(b));  // byte order: std::char_traits<char> compares as unsigned
}

}  // namespace

std::optional<Version> parseVersion(std::string_view text) {
  const Patterns& p = patterns();
  // This must come before the content suffix is removed, or "1.2.3-dev-c0123456789ab" would shrink
  // to "1.2.3-dev" and read as an ordinary pre-release.
  if (text.starts_with("dev") || RE2::PartialMatch(text, p.dev)) return std::nullopt;
  std::string rest(text);
  RE2::Replace(&rest, p.content, "");
  std::string major, minor, patch, pre;
  if (!RE2::FullMatch(rest, p.version, &major, &minor, &patch, &pre)) return std::nullopt;
  Version v{.Major = Number(major), .Minor = Number(minor), .Patch = Number(patch)};
  if (!pre.empty()) {
    std::string_view ids = pre;
    while (true) {
      std::size_t dot = ids.find('.');
      std::string_view id = ids.substr(0, dot);
      // The pattern lets dots stand anywhere in the pre-release, so "a..b" and "a." are caught
      // here.
      if (id.empty()) return std::nullopt;
      v.PreRelease.emplace_back(id);
      if (dot == std::string_view::npos) break;
      ids.remove_prefix(dot + 1);
    }
  }
  return v;
}

int compareVersion(const Version& a, const Version& b) {
  if (a.Major != b.Major) return a.Major < b.Major ? -1 : 1;
  if (a.Minor != b.Minor) return a.Minor < b.Minor ? -1 : 1;
  if (a.Patch != b.Patch) return a.Patch < b.Patch ? -1 : 1;
  // With equal numbers, the release ranks above its pre-releases.
  if (a.PreRelease.empty() != b.PreRelease.empty()) return a.PreRelease.empty() ? 1 : -1;
  std::size_t n = std::min(a.PreRelease.size(), b.PreRelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = CompareIdentifier(a.PreRelease[i], b.PreRelease[i]); c != 0) return c;
  }
  if (a.PreRelease.size() == b.PreRelease.size()) return 0;
  return a.PreRelease.size() < b.PreRelease.size() ? -1 : 1;
}

std::optional<int> compareVersion(std::string_view a, std::string_view b) {
  std::optional<Version> va = parseVersion(a);
  std::optional<Version> vb = parseVersion(b);
  if (!va || !vb) return std::nullopt;
  return compareVersion(*va, *vb);
}

}  // namespace qm::featureflag
