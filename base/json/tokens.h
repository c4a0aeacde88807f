// A streaming reader of JSON tokens, for documents too large to hold: it
// pulls bytes from a source a buffer at a time, checks the grammar as it
// goes, and hands out one token at a time. Commas and colons are checked
// and consumed, never returned; numbers are checked and kept as their text,
// so no number is too large to read.
//
//   base::JSONTokens tokens([fd](std::span<char> buf) { return base::ReadSome(fd, buf); });
//   base::Expected<base::JSONToken> t = tokens.Next();
//   if (!t || t->kind != base::JSONToken::kBeginObject) return NotAnObject();
//   for (;;) {
//     base::Expected<base::JSONToken> key = tokens.Next(64);  // at most 64 bytes kept
//     if (!key) return Broken(key.error());
//     if (key->kind == base::JSONToken::kEndObject) break;
//     ... the member's value follows ...
//   }
//
// After a complete top-level value, Next reads the next one, if any, or
// gives a token of kind kEnd at the end of the input.
//
// Thread-safety: one reader is used by one thread at a time.
#ifndef BASE_JSON_TOKENS_H_
#define BASE_JSON_TOKENS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace base {

// Fills the front of a buffer and says how many bytes it wrote; 0 at the end
// of the input.
using ByteSource = std::function<Expected<std::size_t>(std::span<char> buffer)>;

struct JSONToken {
  enum Kind : std::uint8_t {
    kBeginObject,
    kEndObject,
    kBeginArray,
    kEndArray,
    // A member name or a string value; text holds it unescaped.
    kString,
    // text holds the literal as written.
    kNumber,
    kTrue,
    kFalse,
    kNull,
    // No more input after a complete value.
    kEnd,
  };
  Kind kind = kEnd;
  std::string text{};
  // text holds only the first bytes of a longer string or number.
  bool truncated = false;
};

// "an object", "a string", ...: how an error names what it found.
std::string_view DescribeToken(JSONToken::Kind kind);

class JSONTokens {
 public:
  // Objects and arrays may nest this deep; deeper is an error, which keeps
  // the reader's own state small whatever the input.
  static constexpr std::size_t kMaxDepth = 10000;

  explicit JSONTokens(ByteSource source);

  // The next token. Strings and numbers keep at most keep bytes of their
  // text (0: only check them). After an error every call fails again.
  Expected<JSONToken> Next(std::size_t keep = std::numeric_limits<std::size_t>::max());

  // Bytes consumed so far.
  std::uint64_t Offset() const { return consumed_ + static_cast<std::uint64_t>(at_); }

 private:
  enum class Expect : std::uint8_t {
    kKeyOrEnd,
    kKey,
    kColon,
    kCommaOrObjectEnd,
    kValueOrEnd,
    kCommaOrArrayEnd
  };

  // The next byte without taking it; -1 at the end of the input.
  Expected<int> Peek() {
    if (at_ < end_) return static_cast<unsigned char>(buffer_[at_]);
    return Refill();
  }
  // Peek once the buffer is used up.
  Expected<int> Refill();
  // The next byte that is not white space, without taking it.
  Expected<int> PeekPastSpace();
  Expected<JSONToken> Value(int first, std::size_t keep);
  Expected<JSONToken> String(std::size_t keep);
  Expected<JSONToken> Number(std::size_t keep);
  Expected<JSONToken> Literal(std::string_view word, JSONToken::Kind kind);
  Expected<JSONToken> Open(JSONToken::Kind kind, Expect next);
  JSONToken Close(JSONToken::Kind kind);
  Error Unexpected(int c, std::string_view looking_for) const;
  Expected<JSONToken> Failed(Error err);

  ByteSource source_;
  std::unique_ptr<char[]> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;
  bool eof_ = false;
  // What the open containers expect next, innermost last.
  std::vector<Expect> open_;
  std::optional<Error> failed_;
};

}  // namespace base

#endif  // BASE_JSON_TOKENS_H_
