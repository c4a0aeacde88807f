/*
 * Splits JSON text from a byte source into tokens on demand, holding one fixed buffer of input at
 * a time. Each call to Next skips white space, looks at the innermost open container's entry on a
 * stack to see what may come next, and hands the value to the reader for its kind. The readers
 * look at a byte before stepping past it and refill when the buffer runs out, so a token may span
 * several buffers. Once an error is found it is stored and returned by later calls. The caller's
 * keep limit bounds how much text a token stores, though the whole token is still read and
 * checked.
 */
#include "base/json/tokens.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>
#include <utility>

namespace base {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} << 10;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes. For U+00E9 the two-byte branch gives 0xC0 | 3 = 0xC3
// and 0x80 | 0x29 = 0xA9. Surrogates are not filtered here, so callers replace them with U+FFFD
// first.
void AppendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

const Error kUnexpectedEnd{"unexpected end of JSON input"};

// Bytes that stand for themselves inside a string.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up count as plain, so multi-byte UTF-8 is copied as it stands.
  for (int c = 0x20; c < 256; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The first byte from p on that does not stand for itself in a string, or
// stop. Sixteen bytes at a time where the processor allows: long strings
// (a record's transcript) are most of what a large document holds.
const char* plainStringEnd(const char* p, const char* stop) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1f);
  while (stop - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned v <= 0x1f exactly when max(v, 0x1f) == 0x1f.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    // Bit i of the mask belongs to byte i, so the lowest set bit marks the first special byte: a
    // mask of 0b1000 gives p + 3. The fewer than sixteen bytes left after the loop go through the
    // table.
    if (const int mask = _mm_movemask_epi8(special); mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < stop && kPlainStringByte[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

std::string_view DescribeToken(JSONToken::Kind kind) {
  switch (kind) {
    case JSONToken::kBeginObject:
      return "an object";
    case JSONToken::kEndObject:
      return "the end of an object";
    case JSONToken::kBeginArray:
      return "an array";
    case JSONToken::kEndArray:
      return "the end of an array";
    case JSONToken::kString:
      return "a string";
    case JSONToken::kNumber:
      return "a number";
    case JSONToken::kTrue:
    case JSONToken::kFalse:
      return "a boolean";
    case JSONToken::kNull:
      return "null";
    case JSONToken::kEnd:
      return "the end of the input";
  }
  // Reached only for a value outside the enumeration. Having no default case lets the compiler
  // warn when a new kind is not handled.
  return "a token";
}

JSONTokens::JSONTokens(ByteSource source)
    : source_(std::move(source)), buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

// Replaces the whole buffer, so it may run only once at_ has reached end_; unread bytes would be
// lost otherwise. Returns the first new byte, or -1 at the end of the input. A read of zero bytes
// marks the end, and the source is not called again after it.
Expected<int> JSONTokens::Refill() {
  if (eof_) return -1;
  // Adds the length of the buffer being dropped, so that positions count from the start of the
  // input.
  consumed_ += end_;
  at_ = end_ = 0;
  Expected<std::size_t> got = source_(std::span(buffer_.get(), kBufferSize));
  if (!got) return Fail(got.error());
  if (*got == 0) {
    eof_ = true;
    return -1;
  }
  end_ = *got;
  // Without the cast a 0xFF byte could turn into -1 where char is signed and pass for the end of
  // the input.
  return static_cast<unsigned char>(buffer_[0]);
}

Expected<int> JSONTokens::PeekPastSpace() {
  if (at_ < end_ && !IsSpace(buffer_[at_])) return static_cast<unsigned char>(buffer_[at_]);
  for (;;) {
    while (at_ < end_ && IsSpace(buffer_[at_])) ++at_;
    Expected<int> c = Peek();
    // The end of the input, -1, is not a space either, so it ends the loop and goes back to the
    // caller.
    if (!c || !IsSpace(*c)) return c;
  }
}

// Callers report a byte before stepping past it, so that the offset points at the byte itself.
// Printable ASCII is shown in quotes, other bytes by number, such as "byte 10" for a newline. At
// the end of the input looking_for is ignored.
Error JSONTokens::Unexpected(int c, std::string_view looking_for) const {
  if (c < 0) return kUnexpectedEnd;
  std::string shown = c >= 0x20 && c < 0x7F ? std::string("'") + static_cast<char>(c) + "'"
                                            : "byte " + std::to_string(c);
  return Error("invalid character " + shown + " " + std::string(looking_for) + " at offset " +
               std::to_string(Offset()));
}

Expected<JSONToken> JSONTokens::Failed(Error err) {
  // Kept so that Next returns this same error from now on and does not resume in the middle of a
  // token.
  failed_ = err;
  return Fail(std::move(err));
}

Expected<JSONToken> JSONTokens::Open(JSONToken::Kind kind, Expect next) {
  ++at_;
  // Checked before the push, so the stack holds at most kMaxDepth entries whatever the input.
  if (open_.size() >= kMaxDepth) {
    return Failed(Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
  }
  open_.push_back(next);
  return JSONToken{.kind = kind};
}

JSONToken JSONTokens::Close(JSONToken::Kind kind) {
  ++at_;
  // Uncovers the parent's state, which was moved on before this container was opened and so
  // already expects a comma or the parent's end.
  open_.pop_back();
  return JSONToken{.kind = kind};
}

Expected<JSONToken> JSONTokens::Next(std::size_t keep) {
  if (failed_) return Fail(*failed_);
  Expected<int> c = PeekPastSpace();
  if (!c) return Failed(c.error());
  // With nothing open, a further value is accepted after a finished one: {} {} yields the tokens
  // of both before kEnd. A caller wanting a single document has to check for kEnd itself.
  if (open_.empty()) {
    if (*c < 0) return JSONToken{.kind = JSONToken::kEnd};
    return Value(*c, keep);
  }
  // This reference points into open_, and opening a nested container pushes onto open_, which may
  // move its storage. The state is therefore updated before Value is called and not touched
  // afterwards.
  Expect& state = open_.back();
  switch (state) {
    case Expect::kKeyOrEnd:
      if (*c == '}') return Close(JSONToken::kEndObject);
      [[fallthrough]];
    // Only an object that has just been opened may close at this point. After a comma a name is
    // required, so {"a":1,} is refused.
    case Expect::kKey:
      if (*c != '"') return Failed(Unexpected(*c, "looking for the beginning of a member name"));
      state = Expect::kColon;
      return String(keep);
    case Expect::kColon:
      if (*c != ':') return Failed(Unexpected(*c, "after a member name"));
      ++at_;
      state = Expect::kCommaOrObjectEnd;
      c = PeekPastSpace();
      if (!c) return Failed(c.error());
      return Value(*c, keep);
    case Expect::kCommaOrObjectEnd:
      if (*c == '}') return Close(JSONToken::kEndObject);
      if (*c != ',') return Failed(Unexpected(*c, "after an object member"));
      ++at_;
      state = Expect::kKey;
      // Goes one call deeper at most, since the state is now kKey and that case does not call Next
      // again.
      return Next(keep);
    case Expect::kValueOrEnd:
      if (*c == ']') return Close(JSONToken::kEndArray);
      state = Expect::kCommaOrArrayEnd;
      return Value(*c, keep);
    case Expect::kCommaOrArrayEnd:
      if (*c == ']') return Close(JSONToken::kEndArray);
      if (*c != ',') return Failed(Unexpected(*c, "after an array element"));
      ++at_;
      c = PeekPastSpace();
      if (!c) return Failed(c.error());
      // The state already expects a comma or the end after this value. In [1,] the bracket reaches
      // Value, which refuses it.
      return Value(*c, keep);
  }
  return Failed(Error("the token reader lost its place"));
}

// The first byte has been peeked but not consumed; each reader starts from it again. At the end of
// the input first is -1, which lands in the default case and becomes the unexpected-end error.
Expected<JSONToken> JSONTokens::Value(int first, std::size_t keep) {
  switch (first) {
    case '{':
      return Open(JSONToken::kBeginObject, Expect::kKeyOrEnd);
    case '[':
      return Open(JSONToken::kBeginArray, Expect::kValueOrEnd);
    case '"':
      return String(keep);
    case 't':
      return Literal("true", JSONToken::kTrue);
    case 'f':
      return Literal("false", JSONToken::kFalse);
    case 'n':
      return Literal("null", JSONToken::kNull);
    default:
      if (first == '-' || IsDigit(first)) return Number(keep);
      return Failed(Unexpected(first, "looking for the beginning of a value"));
  }
}

// Compares byte by byte through Peek because the word may be split between two buffers. Whatever
// follows the word is left for the next call to judge.
Expected<JSONToken> JSONTokens::Literal(std::string_view word, JSONToken::Kind kind) {
  for (char want : word) {
    Expected<int> c = Peek();
    if (!c) return Failed(c.error());
    if (*c != want) return Failed(Unexpected(*c, "in a literal"));
    ++at_;
  }
  return JSONToken{.kind = kind};
}

Expected<JSONToken> JSONTokens::String(std::size_t keep) {
  ++at_;  // the opening quote
  JSONToken token{.kind = JSONToken::kString};
  auto add = [&](std::string_view bytes) {
    if (keep == 0) {
      token.truncated = token.truncated || !bytes.empty();
      return;
    }
    // Works out how many more bytes fit. With keep 5 and 3 bytes stored, room is 2, so 4 new bytes
    // add 2 and set truncated. The limit counts bytes, so the cut may fall inside a multi-byte
    // character.
    std::size_t room = keep - std::min(keep, token.text.size());
    if (bytes.size() > room) token.truncated = true;
    token.text.append(bytes.substr(0, room));
  };
  // One escape other than \u.
  auto simpleEscape = [&](int e) -> Expected<> {
    switch (e) {
      case '"':
        add("\"");
        return {};
      case '\\':
        add("\\");
        return {};
      case '/':
        add("/");
        return {};
      case 'b':
        add("\b");
        return {};
      case 'f':
        add("\f");
        return {};
      case 'n':
        add("\n");
        return {};
      case 'r':
        add("\r");
        return {};
      case 't':
        add("\t");
        return {};
      default:
        // The position is still on the escape letter, since callers move past it only after
        // success.
        return Fail(Unexpected(e, "in a string escape"));
    }
  };
  for (;;) {
    // The plain run up to the next quote, escape or control byte, in one go.
    const char* p = buffer_.get() + at_;
    const char* stop = buffer_.get() + end_;
    const char* q = plainStringEnd(p, stop);
    if (q > p) add(std::string_view(p, static_cast<std::size_t>(q - p)));
    at_ += static_cast<std::size_t>(q - p);
    Expected<int> c = Peek();
    if (!c) return Failed(c.error());
    if (*c < 0) return Failed(kUnexpectedEnd);
    if (*c == '"') {
      ++at_;
      return token;
    }
    if (*c != '\\') {
      if (*c < 0x20) return Failed(Unexpected(*c, "in a string"));
      // A plain byte here is the first of a new buffer, so the next round scans on from it.
      continue;
    }
    ++at_;
    Expected<int> e = Peek();
    if (!e) return Failed(e.error());
    if (*e != 'u') {
      if (Expected<> ok = simpleEscape(*e); !ok) return Failed(ok.error());
      ++at_;
      continue;
    }
    ++at_;
    auto hex4 = [&]() -> Expected<std::uint32_t> {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        Expected<int> h = Peek();
        if (!h) return Fail(h.error());
        if (HexValue(*h) < 0) return Fail(Unexpected(*h, "in a \\u escape"));
        ++at_;
        // For 00e9 v goes 0, 0, 14, 233.
        v = v * 16 + static_cast<std::uint32_t>(HexValue(*h));
      }
      return v;
    };
    Expected<std::uint32_t> unit = hex4();
    if (!unit) return Failed(unit.error());
    std::uint32_t cp = *unit;
    if (cp >= 0xD800 && cp < 0xDC00) {
      // A high surrogate pairs with a following "\uDC00".."\uDFFF"; alone it
      // stands for the replacement character, as in most readers.
      cp = 0xFFFD;
      // Only a backslash is consumed here. Any other byte, or the end of the input, is left to the
      // main loop, and the replacement character is added at the bottom.
      Expected<int> b = Peek();
      if (!b) return Failed(b.error());
      if (*b == '\\') {
        ++at_;
        Expected<int> u = Peek();
        if (!u) return Failed(u.error());
        if (*u != 'u') {
          // Not a pair: the lone surrogate, then the other escape.
          std::string replacement;
          AppendUTF8(replacement, cp);
          add(replacement);
          // The backslash is already behind us, so the main loop could not recognize this escape;
          // it has to be finished here.
          if (Expected<> ok = simpleEscape(*u); !ok) return Failed(ok.error());
          ++at_;
          continue;
        }
        ++at_;
        Expected<std::uint32_t> low = hex4();
        if (!low) return Failed(low.error());
        std::string both;
        if (*low >= 0xDC00 && *low < 0xE000) {
          AppendUTF8(both, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
        } else {
          AppendUTF8(both, 0xFFFD);
          AppendUTF8(both, *low >= 0xD800 && *low < 0xE000 ? 0xFFFD : *low);
        }
        add(both);
        continue;
      }
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      // A low surrogate with no high one before it.
      cp = 0xFFFD;
    }
    std::string one;
    AppendUTF8(one, cp);
    add(one);
  }
}

// Checks the JSON number grammar and keeps the text as written, without converting it, so no
// precision is lost at this stage.
Expected<JSONToken> JSONTokens::Number(std::size_t keep) {
  JSONToken token{.kind = JSONToken::kNumber};
  auto take = [&](int c) {
    if (token.text.size() < keep) {
      token.text.push_back(static_cast<char>(c));
    } else {
      token.truncated = true;
    }
    ++at_;
  };
  // One or more digits, a buffer's worth at a time.
  auto digits = [&](std::string_view where) -> Expected<> {
    Expected<int> c = Peek();
    if (!c) return Fail(c.error());
    if (!IsDigit(*c)) return Fail(Unexpected(*c, where));
    for (;;) {
      const char* p = buffer_.get() + at_;
      const char* stop = buffer_.get() + end_;
      const char* q = p;
      while (q < stop && IsDigit(*q)) ++q;
      const auto n = static_cast<std::size_t>(q - p);
      const std::size_t room = keep - std::min(keep, token.text.size());
      // The whole run is consumed even when only part of it fits: with keep 3, 12345 stores 123
      // and sets truncated.
      if (n > room) token.truncated = true;
      token.text.append(p, std::min(n, room));
      at_ += n;
      // Stopping short of the buffer's end means a non-digit was found. Otherwise the number may
      // go on in the next buffer, so Peek decides.
      if (q < stop) return {};
      c = Peek();
      if (!c) return Fail(c.error());
      if (!IsDigit(*c)) return {};
    }
  };
  Expected<int> c = Peek();
  if (!c) return Failed(c.error());
  if (*c == '-') {
    take('-');
    c = Peek();
    if (!c) return Failed(c.error());
  }
  if (*c == '0') {
    // Nothing more is read for the whole part after a leading zero. In [01] the number is 0, and
    // the next call refuses the 1 because it wants a comma or the end.
    take('0');
  } else if (Expected<> d = digits("in a number"); !d) {
    return Failed(d.error());
  }
  // The end of the input is fine here: -1 matches none of the checks below, so a number may be the
  // last thing in the input.
  c = Peek();
  if (!c) return Failed(c.error());
  if (*c == '.') {
    take('.');
    if (Expected<> d = digits("after a decimal point"); !d) return Failed(d.error());
    c = Peek();
    if (!c) return Failed(c.error());
  }
  if (*c == 'e' || *c == 'E') {
    take(*c);
    c = Peek();
    if (!c) return Failed(c.error());
    if (*c == '+' || *c == '-') take(*c);
    if (Expected<> d = digits("in an exponent"); !d) return Failed(d.error());
  }
  return token;
}

}  // namespace base
