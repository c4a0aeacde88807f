/*
 * Reads the embedded terms, takes their version from the front matter and decides whether an
 * earlier acceptance still holds. Current builds the Document once, and MustReaccept compares a
 * recorded version and digest with it and with the release table. parseVersion and ordinal both
 * rely on ValidateVersion, which allows one spelling per number, so versions can be compared as
 * text.
 */
#include "internal/terms/terms.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/gotext/quote.h"
#include "desktop/ui/embedded_file.h"

namespace qm::terms {

namespace embedded {
std::span<const qm::ui::EmbeddedFile> documents();
}  // namespace embedded

namespace {

// The digests of the versions we released. Version 3 is the embedded one; a
// test keeps this entry equal to the markdown's digest.
constexpr Release kReleased[] = {
    {"1", "2649d017342b5c3d1f2c9e0146e38e76deb6e7693dd6f2cbea582c1e4ce906ed", true},
    {"2", "6a723e8122b27aa62c46cccf8d2e076c55c6c8fb6cd8f98fcf3eea6fca372453", true},
    {"3", "3cdbc41c6e00542316e235c5f3e8cbb8e4502576700fc4899c330d4b0c677ef6", true},
};

// An unknown name gives an empty view, not an error. For the markdown that still ends the program,
// since build finds no front matter in it.
std::string_view embeddedFile(std::string_view name) {
  for (const qm::ui::EmbeddedFile& f : embedded::documents()) {
    if (f.name == name) return f.data;
  }
  return {};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

Document build() {
  Document d;
  const std::string_view md = Markdown();
  // The digest covers the markdown byte for byte, carriage returns included; parseVersion drops
  // them only in its own copy.
  base::Expected<std::string> sum = base::Sha256(md);
  base::Expected<std::string> version = parseVersion(md);
  if (!sum || !version) {
    std::fprintf(stderr, "terms: embedded terms-of-service.md has no parseable version: %s\n",
                 (!version ? version.error() : sum.error()).Text().c_str());
    std::abort();
  }
  d.SHA256 = base::HexEncode(*sum);
  d.Version = std::move(*version);
  d.HTML = std::string(RenderedHTML());
  return d;
}

}  // namespace

std::span<const Release> Released() { return kReleased; }

std::string_view Markdown() { return embeddedFile("terms/terms-of-service.md"); }
std::string_view RenderedHTML() { return embeddedFile("terms/terms-of-service.html"); }

const Document& Current() {
  static const Document doc = build();
  return doc;
}

base::Expected<> ValidateVersion(std::string_view v) {
  std::int64_t n = 0;
  const char* first = v.data();
  const char* last = v.data() + v.size();
  // Go's Atoi takes a sign; from_chars takes only "-".
  if (!v.empty() && v.front() == '+') ++first;
  // With the plus skipped, from_chars would read "+-3" as -3. Emptying the range makes the check
  // below refuse it.
  if (first != last && *first == '-' && first != v.data()) first = last;  // "+-3"
  auto [end, ec] = std::from_chars(first, last, n);
  // end != last refuses trailing text such as "3x", and ec also reports numbers too large for 64
  // bits.
  if (v.empty() || ec != std::errc() || end != last || first == last) {
    return base::Fail(fmt::format(
        "version {} is not an integer (the convention is a monotonic integer starting at 1)",
        base::Quote(v)));
  }
  if (n < 1) return base::Fail(fmt::format("version {} must be >= 1", base::Quote(v)));
  // Printing the number back exposes other spellings: "03" and "+3" both parse to 3 but differ
  // from "3".
  if (fmt::format("{}", n) != v) {
    return base::Fail(
        fmt::format("version {} is not in canonical form (write {})", base::Quote(v), n));
  }
  return {};
}

std::optional<std::int64_t> ordinal(std::string_view v) {
  // After this the whole view is known to be a number in range, so the from_chars result needs no
  // check.
  if (!ValidateVersion(v)) return std::nullopt;
  std::int64_t n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

base::Expected<std::string> parseVersion(std::string_view markdown) {
  std::string text;
  text.reserve(markdown.size());
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\r' && i + 1 < markdown.size() && markdown[i + 1] == '\n') continue;
    text.push_back(markdown[i]);
  }
  if (!text.starts_with("---\n")) return base::Fail("no leading `---` front-matter block");
  // The search starts at the newline of the opening line, so an empty block, "---\n---\n", counts
  // as closed. The length end - 3 keeps the newline after the block's last line.
  const std::size_t end = text.find("\n---\n", 3);
  if (end == std::string::npos) return base::Fail("front-matter block is not terminated by `---`");
  std::string_view block = std::string_view(text).substr(4, end - 3);
  while (!block.empty()) {
    const std::size_t nl = block.find('\n');
    const std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    const std::size_t colon = line.find(':');
    // The whole key must match, so "versions" is passed over. The first version line decides, even
    // if its value is then refused.
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "version") continue;
    const std::string_view value = trim(line.substr(colon + 1));
    if (value.empty()) return base::Fail("`version:` is empty");
    if (base::Expected<> ok = ValidateVersion(value); !ok) return base::Fail(ok.error());
    return std::string(value);
  }
  return base::Fail("front matter declares no `version:`");
}

bool mustReaccept(std::span<const Release> released, const Document& current,
                  std::string_view acceptedVersion, std::string_view acceptedSHA256) {
  if (acceptedVersion == current.Version && acceptedSHA256 == current.SHA256) return false;
  for (std::size_t i = 0; i < released.size(); ++i) {
    if (released[i].Version != acceptedVersion) continue;
    // A known version with a different digest is not the text that was released, so the table
    // cannot vouch for it and the numbers below decide.
    if (released[i].SHA256 != acceptedSHA256) break;
    // Every later release counts, not just the newest: if 2 requires acceptance and 3 does not,
    // someone who accepted 1 is still asked.
    for (std::size_t j = i + 1; j < released.size(); ++j) {
      if (released[j].RequiresReacceptance) return true;
    }
    return false;
  }
  const std::optional<std::int64_t> accepted = ordinal(acceptedVersion);
  const std::optional<std::int64_t> now = ordinal(current.Version);
  // A version that cannot be read as a number asks again. Otherwise the acceptance holds only if
  // it is newer than the current document, such as 4 against 3.
  if (!accepted || !now) return true;
  return *now >= *accepted;
}

bool MustReaccept(std::string_view acceptedVersion, std::string_view acceptedSHA256) {
  return mustReaccept(Released(), Current(), acceptedVersion, acceptedSHA256);
}

}  // namespace qm::terms
