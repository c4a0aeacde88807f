// Flow collections, [a, b] and {k: v}, on one line. Each nested bracket
// costs a level of recursion, so the nesting budget is counted here too.
#include <string>
#include <string_view>

#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/gotext/utf8.h"
#include "desktop/internal/qm/addworkstation/yaml.h"
#include "desktop/internal/qm/addworkstation/yaml_internal.h"

namespace qm::addworkstation {
namespace {

using nlohmann::json;

// Reads a bracketed list or map from a single string by recursive descent. value handles a bracket
// itself and passes anything else to scalar; after an entry, sep decides whether the text may go
// on. All of them advance the shared index i, and depth carries on from the block nesting that
// scalarOrFlow passes in. Parsing stops just past the closing bracket, and the caller checks what
// follows.
constexpr std::string_view kNotClosed = "a flow collection is not closed on its line";

}  // namespace

void flowParser::space() {
  while (i < s.size() && s[i] == ' ') ++i;
}

base::Expected<json> flowParser::value() {
  space();
  if (i >= s.size()) return base::Fail(std::string(kNotClosed));
  const char open = s[i];
  if (open != '[' && open != '{') return scalar(false);
  // Starting from a block depth of 255, one bracket is accepted and a second inside it refused.
  if (++depth > kMaxYAMLNesting) return base::Fail(nestingSentence());
  ++i;
  json out = open == '[' ? json::array() : json::object();
  const char closer = open == '[' ? ']' : '}';
  for (;;) {
    space();
    // Looking for the closer before an entry accepts both "[]" and a trailing comma, as in "[a,
    // ]".
    if (i < s.size() && s[i] == closer) {
      ++i;
      break;
    }
    if (open == '[') {
      auto item = value();
      if (!item) return item;
      out.push_back(*std::move(item));
    } else {
      auto key = scalar(true);
      if (!key) return key;
      space();
      if (i >= s.size() || s[i] != ':') return base::Fail("a flow mapping entry needs key: value");
      ++i;
      auto v = value();
      if (!v) return v;
      // scalar(true) yields a JSON string whenever it succeeds, so this get cannot meet another
      // type.
      out[key->get<std::string>()] = *std::move(v);  // a repeated key wins, as YAML 1.1 readers do
    }
    if (auto ok = sep(closer); !ok) return std::unexpected(ok.error());
  }
  --depth;
  return out;
}

// Consumes a comma but leaves the closer in place, because the loop in value is what ends the
// collection.
base::Expected<> flowParser::sep(char closer) {
  space();
  if (i >= s.size()) return base::Fail(std::string(kNotClosed));
  if (s[i] == ',') {
    ++i;
    return {};
  }
  if (s[i] == closer) return {};
  return base::Fail("unexpected " + base::QuoteRune(base::DecodeRune(s.substr(i)).rune) +
                    " in a flow collection");
}

base::Expected<json> flowParser::scalar(bool asKey) {
  space();
  if (i >= s.size()) return base::Fail(std::string(kNotClosed));
  const char c = s[i];
  if (c == '!' || c == '&' || c == '*') {
    return base::Fail("anchors, aliases and tags are not supported");
  }
  if (c == '"' || c == '\'') {
    auto end = quotedEnd(s.substr(i));
    if (!end) return base::Fail("a quoted value is not closed");
    auto text = parseQuoted(s.substr(i, *end));
    if (!text) return std::unexpected(text.error());
    // quotedEnd counted from the start of the substring, so its result is added to i.
    i += *end;
    return *std::move(text);
  }
  const size_t start = i;
  for (; i < s.size(); ++i) {
    const char d = s[i];
    if (d == ',' || d == '[' || d == ']' || d == '{' || d == '}') break;
    // A key ends at any colon, a value only at one before a space or the end: "{a:b}" maps a to b,
    // while "[a:b]" holds the string "a:b".
    if (d == ':' && (asKey || i + 1 == s.size() || s[i + 1] == ' ')) break;
  }
  std::string_view text = base::TrimSpace(s.substr(start, i - start));
  if (asKey) return plainKey(text);
  return plainScalar(text);
}

}  // namespace qm::addworkstation
