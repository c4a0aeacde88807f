// The position of a frame, read in one pass over its text without building
// the frame's document: a window holds thousands of frames of a kilobyte or
// more, and only two numbers of each are read. The pass also checks that the
// frame is one JSON value (RFC 8259, UTF-8), as a full parse would.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "internal/sessiontranscript/lastread/lastread.h"

namespace qm::lastread {
namespace {

// Recursive descent over s_, with i_ at the next unread byte. A method that succeeds leaves i_
// just past what it read. One that returns false has set error_, apart from Digits, whose callers
// do so, and the false must be passed straight up. Position means something only after Frame has
// returned true, since the fields fill in along the way.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  // Checks the whole text; fills the position as it goes.
  bool Frame() {
    SkipSpace();
    if (!Value(0, Slot::kNone)) return false;
    SkipSpace();
    // Without this check a text such as {} {} would pass on its first value alone.
    if (i_ != s_.size()) return Fail("data after the frame");
    return true;
  }

  // An event wins whichever of the two comes first in the text. The flags tell an object with no
  // numbers, which gives {1, 0}, from no object at all, which gives the zero position.
  api::AgentSessionTranscriptPosition Position() const {
    if (event_) return {event_run_ == 0 ? 1 : event_run_, event_seq_};
    if (transition_) return {transition_run_ == 0 ? 1 : transition_run_, 0};
    return {};
  }
  const std::string& error() const { return error_; }

 private:
  // Where a value sits, when it is one the position is read from.
  enum class Slot { kNone, kEvent, kTransition, kEventRun, kEventSeq, kTransitionRun };

  bool Fail(std::string what) {
    // Keeps the first error, the one nearest the cause. Returning false lets callers fail in a
    // single statement.
    if (error_.empty()) error_ = what + " at byte " + std::to_string(i_);
    return false;
  }
  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  // Does not look at what follows the word: in truex the x is left for the caller, which accepts
  // only a separator, a closing bracket or the end there.
  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return Fail("invalid literal");
    i_ += word.size();
    return true;
  }

  // Here depth is the number of containers around the value. The slot goes on only to Object and
  // Number, so an event that is null or an array leaves event_ unset, and a run given as a string
  // stays 0.
  bool Value(int depth, Slot slot) {
    if (i_ >= s_.size()) return Fail("unexpected end");
    switch (s_[i_]) {
      case '{':
        return Object(depth + 1, slot);
      case '[':
        return Array(depth + 1);
      case '"':
        return String(nullptr);
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number(slot);
    }
  }

  bool Object(int depth, Slot slot) {
    // Each level of nesting is a level of recursion, so this limit also bounds the stack a frame
    // can use.
    if (depth > base::kDefaultMaxDepth) return Fail("nested too deeply");
    if (slot == Slot::kEvent) event_ = true;
    if (slot == Slot::kTransition) transition_ = true;
    ++i_;
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    std::string key;
    for (;;) {
      SkipSpace();
      if (i_ >= s_.size() || s_[i_] != '"') return Fail("expected a key");
      // String appends, so the key of the previous member has to be cleared first.
      key.clear();
      if (!String(&key)) return false;
      SkipSpace();
      if (i_ >= s_.size() || s_[i_] != ':') return Fail("expected ':'");
      ++i_;
      SkipSpace();
      if (!Value(depth, SlotOf(depth, slot, key))) return false;
      SkipSpace();
      if (i_ >= s_.size()) return Fail("unexpected end");
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return Fail("expected ',' or '}'");
      // The loop then demands another key, which is how a trailing comma as in {"a":1,} is
      // refused.
      ++i_;
    }
  }

  // The slot of a member: the frame's own "event" and "transition", and the
  // "run" and "seq" directly inside them.
  static Slot SlotOf(int depth, Slot parent, const std::string& key) {
    // The frame's own object is at depth 1. An object inside a top-level array is at depth 2 with
    // no slot, so an event there is not taken.
    if (depth == 1) {
      if (key == "event") return Slot::kEvent;
      if (key == "transition") return Slot::kTransition;
      return Slot::kNone;
    }
    if (depth == 2 && parent == Slot::kEvent) {
      if (key == "run") return Slot::kEventRun;
      if (key == "seq") return Slot::kEventSeq;
    }
    if (depth == 2 && parent == Slot::kTransition && key == "run") return Slot::kTransitionRun;
    return Slot::kNone;
  }

  bool Array(int depth) {
    if (depth > base::kDefaultMaxDepth) return Fail("nested too deeply");
    ++i_;
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      SkipSpace();
      // Elements get no slot, so nothing inside an array can set the position. After a trailing
      // comma the closing bracket lands here and fails as a value.
      if (!Value(depth, Slot::kNone)) return false;
      SkipSpace();
      if (i_ >= s_.size()) return Fail("unexpected end");
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return Fail("expected ',' or ']'");
      ++i_;
    }
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool Hex4(unsigned* out) {
    if (i_ + 4 > s_.size()) return Fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = Hex(s_[i_ + static_cast<std::size_t>(k)]);
      if (h < 0) return Fail("invalid \\u escape");
      v = v * 16 + static_cast<unsigned>(h);
    }
    i_ += 4;
    *out = v;
    return true;
  }

  // A string; its text goes to out when out is set (keys only, unescaped
  // enough to compare with plain names).
  bool String(std::string* out) {
    // Steps over the opening quote, which the caller has already seen.
    ++i_;
    while (i_ < s_.size()) {
      // Plain printable ASCII is most of any text: skip it in a tight loop.
      const std::size_t plain = i_;
      while (i_ < s_.size()) {
        const auto p = static_cast<unsigned char>(s_[i_]);
        if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
        ++i_;
      }
      // Adds the whole plain stretch at once; for values out is null and nothing is copied.
      if (out) out->append(s_.substr(plain, i_ - plain));
      if (i_ >= s_.size()) break;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return Fail("control character in a string");
      if (c == '\\') {
        if (++i_ >= s_.size()) return Fail("unexpected end");
        const char e = s_[i_++];
        if (e == 'u') {
          unsigned cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (s_.substr(i_, 2) != "\\u") return Fail("lone surrogate");
            i_ += 2;
            if (!Hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("lone surrogate");
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return Fail("lone surrogate");
          }
          if (out) out->push_back('\x01');  // no plain name holds an escape
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                   e == 'r' || e == 't') {
          if (out) out->push_back('\x01');
        } else {
          return Fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        if (out) out->push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      if (!Utf8()) return false;
      // One marker stands for the whole character, since the names compared are plain ASCII. The
      // marker cannot be confused with real text, because a raw 0x01 is refused as a control
      // character.
      if (out) out->push_back('\x01');
    }
    return Fail("unterminated string");
  }

  // One multi-byte UTF-8 character, as RFC 3629 allows it.
  bool Utf8() {
    // Does no bounds check: only b(0) may be read until the length test below has passed.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    // The range allowed for the second byte, narrowed for four lead bytes: E0 and F0 would
    // otherwise admit overlong forms, ED would admit surrogates, and F4 would admit values above
    // U+10FFFF. Later bytes use the full 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return Fail("invalid UTF-8");
    }
    if (i_ + n > s_.size()) return Fail("invalid UTF-8");
    if (b(1) < lo || b(1) > hi) return Fail("invalid UTF-8");
    for (std::size_t k = 2; k < n; ++k) {
      if (b(k) < 0x80 || b(k) > 0xBF) return Fail("invalid UTF-8");
    }
    i_ += n;
    return true;
  }

  // Needs at least one digit and sets no error itself, so that each caller can word its own.
  bool Digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  // Value sends every byte that starts nothing else here, so this is also where a stray character
  // is refused.
  bool Number(Slot slot) {
    const std::size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= s_.size()) return Fail("invalid number");
    // A leading 0 stands alone: in 01 the 1 stays unread and the caller refuses it.
    if (s_[i_] == '0') {
      ++i_;
    } else if (!Digits()) {
      return Fail("invalid value");
    }
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      integral = false;
      if (!Digits()) return Fail("invalid number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      integral = false;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!Digits()) return Fail("invalid number");
    }
    if (slot == Slot::kEventRun || slot == Slot::kEventSeq || slot == Slot::kTransitionRun) {
      // Only a whole number that fits counts; anything else reads as 0.
      std::uint64_t v = 0;
      // With no sign, fraction or exponent, the bytes from start to i_ are all digits. An exponent
      // rules a number out even when its value is whole, so 1e3 reads as 0.
      if (integral && !negative) {
        for (std::size_t k = start; k < i_; ++k) {
          const auto d = static_cast<std::uint64_t>(s_[k] - '0');
          // Tested before multiplying, so v never wraps. For 18446744073709551615 the last step
          // has v equal to the bound 1844674407370955161 and passes; with a final 6 the bound is
          // one lower and the result is 0.
          if (v > (UINT64_MAX - d) / 10) {
            v = 0;
            break;
          }
          v = v * 10 + d;
        }
      }
      // A repeated key overwrites the earlier number, so the last one counts.
      if (slot == Slot::kEventRun) event_run_ = v;
      if (slot == Slot::kEventSeq) event_seq_ = v;
      if (slot == Slot::kTransitionRun) transition_run_ = v;
    }
    return true;
  }

  // A view, not a copy: the text must outlive the scanner.
  std::string_view s_;
  std::size_t i_ = 0;
  bool event_ = false;
  bool transition_ = false;
  std::uint64_t event_run_ = 0;
  std::uint64_t event_seq_ = 0;
  std::uint64_t transition_run_ = 0;
  std::string error_;
};

}  // namespace

// The error names the byte where reading stopped: a lone { gives "invalid frame: expected a key at
// byte 1".
base::Expected<api::AgentSessionTranscriptPosition> FramePosition(std::string_view frame) {
  Scanner scanner(frame);
  if (!scanner.Frame()) return base::Fail(base::Error("invalid frame: " + scanner.error()));
  return scanner.Position();
}

}  // namespace qm::lastread
