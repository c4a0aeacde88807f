#include "base/gotext/duration.h"

#include <cstdint>
#include <optional>

#include "base/gotext/time_quote.h"

namespace base {
namespace {

using gotext_internal::TimeQuote;

constexpr uint64_t kSecond = 1'000'000'000;

// Prepends digits to a buffer filled from the back, as Go does, so that
// the units can be written from the smallest up.
class BackBuffer {
 public:
  void Put(char c) { buf_[--pos_] = c; }
  void Put(std::string_view s) {
    for (size_t i = s.size(); i > 0; --i) Put(s[i - 1]);
  }
  void PutInt(uint64_t v) {
    do {
      Put(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v > 0);
  }
  // Writes the fraction v / 10^prec (".25") without trailing zeros, and
  // without the point when it is zero; returns the whole part.
  uint64_t PutFraction(uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const uint64_t digit = v % 10;
      print = print || digit != 0;
      if (print) Put(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) Put('.');
    return v;
  }
  std::string Text() const { return std::string(buf_ + pos_, sizeof buf_ - pos_); }

 private:
  char buf_[32];  // the longest is "-2562047h47m16.854775808s"
  size_t pos_ = sizeof buf_;
};

std::optional<uint64_t> UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return kSecond;
  if (unit == "m") return 60 * kSecond;
  if (unit == "h") return 3600 * kSecond;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t count = d.count();
  const bool neg = count < 0;
  // Unsigned negation keeps the minimum int64 exact.
  uint64_t u = static_cast<uint64_t>(count);
  if (neg) u = -u;
  BackBuffer b;
  if (u < kSecond) {
    b.Put('s');
    int prec;
    if (u == 0) {
      return "0s";
    } else if (u < 1'000) {
      prec = 0;
      b.Put('n');
    } else if (u < 1'000'000) {
      prec = 3;
      b.Put("\u00b5");
    } else {
      prec = 6;
      b.Put('m');
    }
    u = b.PutFraction(u, prec);
    b.PutInt(u);
  } else {
    b.Put('s');
    u = b.PutFraction(u, 9);
    b.PutInt(u % 60);
    u /= 60;
    if (u > 0) {
      b.Put('m');
      b.PutInt(u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        b.Put('h');
        b.PutInt(u);
      }
    }
  }
  if (neg) b.Put('-');
  return b.Text();
}

Expected<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  // [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+, computed in uint64 with Go's bounds so
  // that the minimum int64 ("-9223372036854775808ns") still parses.
  const std::string_view orig = s;
  const auto invalid = [&] { return Fail("time: invalid duration " + TimeQuote(orig)); };
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();
    // The whole part; overflow here is an error.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction; digits past what uint64 holds only lose precision.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();  // ".s" or "-.s"
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !IsDigit(s[k])) ++k;
    if (k == 0) return Fail("time: missing unit in duration " + TimeQuote(orig));
    const std::string_view unit_text = s.substr(0, k);
    s.remove_prefix(k);
    const std::optional<uint64_t> unit = UnitNanoseconds(unit_text);
    if (!unit) {
      return Fail("time: unknown unit " + TimeQuote(unit_text) + " in duration " + TimeQuote(orig));
    }
    if (v > kLimit / *unit) return invalid();
    v *= *unit;
    if (f > 0) {
      // A double is exact to the nanosecond for fractions of an hour.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (v > kLimit) return invalid();
    }
    d += v;
    if (d > kLimit) return invalid();
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(-d));
  if (d > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

}  // namespace base
