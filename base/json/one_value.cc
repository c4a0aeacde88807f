/*
 * Judges JSON text by pulling tokens from it, without building a document. CheckOneJSONValue reads
 * a first token, lets SkipJSONValue consume the rest of that value, then requires the end of the
 * input. CompactJSON runs that check first, because its own byte scan relies on the text being
 * valid.
 */
#include "base/json/one_value.h"

#include <algorithm>
#include <cstring>

namespace base {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

ByteSource SourceOf(std::string_view text) {
  // The lambda owns its view and shortens it on each call, so a later call continues where the
  // last one stopped; it returns 0 once the text is used up.
  return [text](std::span<char> buffer) mutable -> Expected<std::size_t> {
    std::size_t n = std::min(buffer.size(), text.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(buffer.data(), text.data(), n);
    text.remove_prefix(n);
    return n;
  };
}

Expected<> SkipJSONValue(JSONTokens& tokens, const JSONToken& first) {
  if (first.kind != JSONToken::kBeginObject && first.kind != JSONToken::kBeginArray) return {};
  // The opening token is already consumed. For {"a":[1]} the depth goes 1, 2 at "[", 1 at "]" and
  // 0 at "}".
  std::size_t depth = 1;
  while (depth > 0) {
    Expected<JSONToken> t = tokens.Next(0);
    if (!t) return Fail(t.error());
    switch (t->kind) {
      case JSONToken::kBeginObject:
      case JSONToken::kBeginArray:
        ++depth;
        break;
      case JSONToken::kEndObject:
      case JSONToken::kEndArray:
        --depth;
        break;
      case JSONToken::kEnd:
        return Fail(Error("unexpected end of JSON input"));
      default:
        break;
    }
  }
  return {};
}

Expected<> CheckOneJSONValue(std::string_view text) {
  JSONTokens tokens(SourceOf(text));
  Expected<JSONToken> first = tokens.Next(0);
  if (!first) return Fail(first.error());
  if (first->kind == JSONToken::kEnd) return Fail(ErrNoJSONValue);
  if (Expected<> skipped = SkipJSONValue(tokens, *first); !skipped) return skipped;
  Expected<JSONToken> after = tokens.Next(0);
  // A token error here also means that something follows the value, so "{} x" gets the same cause
  // as "{}{}".
  if (!after || after->kind != JSONToken::kEnd) return Fail(ErrMoreThanOneJSONValue);
  return {};
}

Expected<std::string> CompactJSON(std::string_view text) {
  if (Expected<> checked = CheckOneJSONValue(text); !checked) return Fail(checked.error());
  // Valid JSON: outside strings every white space byte is padding, and a
  // string ends at the first quote not escaped by a backslash.
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out.push_back(c);
      // Copies the escaped byte along with its backslash, so an escaped quote does not end the
      // string and the second backslash of a pair does not escape the quote after it.
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (isSpace(c)) continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

}  // namespace base
