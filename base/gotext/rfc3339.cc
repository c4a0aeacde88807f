/*
 * Converts between a 64-bit count of nanoseconds since 1970 and RFC 3339 text. Both formatting
 * entry points call Format and differ only in whether it appends the fraction. ParseRFC3339 builds
 * a Parser for one string, whose Run eats value_ from the front, field by field, while orig_ keeps
 * the full input for error texts. Run returns at the first failed check, and only after the
 * calendar checks does it combine the fields into seconds and then, with overflow checks, into
 * nanoseconds.
 */
#include "base/gotext/rfc3339.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/gotext/time_quote.h"

namespace base {
namespace {

using gotext_internal::TimeQuote;
using std::chrono::days;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Only quoted in error texts. The accepted syntax is spelled out step by step in Parser::Run, so
// editing this string does not change what parses.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

std::string Format(NanoTime t, std::chrono::minutes offset, bool with_fraction) {
  // Split into whole seconds and the fraction by hand: near the ends of the
  // nanosecond range neither the offset nor the floored second may be
  // converted back to nanoseconds without overflowing.
  const int64_t count = t.time_since_epoch().count();
  int64_t whole = count / 1'000'000'000;
  int64_t frac = count % 1'000'000'000;
  // Integer division truncates toward zero, so a time before 1970 can leave a negative remainder.
  // A count of -1 gives whole 0 and frac -1, which becomes whole -1 and frac 999999999, that is
  // 23:59:59.999999999 on the day before.
  if (frac < 0) {
    frac += 1'000'000'000;
    whole -= 1;
  }
  const std::chrono::sys_seconds local = std::chrono::sys_seconds(seconds(whole)) + offset;
  // Rounding down, not toward zero, keeps local - date within 0 to 86399 seconds before 1970 too:
  // local -1 gives day -1 and clock 23:59:59.
  const std::chrono::sys_days date = floor<days>(local);
  const std::chrono::year_month_day ymd(date);
  const std::chrono::hh_mm_ss<seconds> clock(local - date);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (with_fraction && frac != 0) {
    // Padding to nine digits keeps leading zeros, so 1 prints as .000000001. 250000000 is trimmed
    // to .25, and as frac is not zero here, at least one digit survives.
    std::string digits = fmt::format("{:09}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  if (offset.count() == 0) {
    out += 'Z';
  } else {
    // The sign is printed separately because the hour part alone can lose it: -30 / 60 is 0, yet
    // the text must be -00:30.
    const int64_t m = std::abs(offset.count());
    out += fmt::format("{}{:02}:{:02}", offset.count() < 0 ? '-' : '+', m / 60, m % 60);
  }
  return out;
}

// False past the end of s, so callers may probe an index without checking the length first.
bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Go's getnum: one or two digits, exactly two when fixed.
std::optional<int> GetNum(std::string_view& s, bool fixed) {
  // A failed call leaves s untouched; digits are removed only together with a returned value.
  if (!IsDigit(s, 0)) return std::nullopt;
  if (!IsDigit(s, 1)) {
    if (fixed) return std::nullopt;
    const int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1 to 12, as it indexes the table. Run rejects other months before it gets here.
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// Go's general parser run over the one layout. It keeps the same order of
// checks as Go, because the first failing check decides the message.
class Parser {
 public:
  explicit Parser(std::string_view s) : orig_(s), value_(s) {}

  // Consumes value_, so it is meant to be called once per Parser. hold remembers where the current
  // field began, for the error text.
  Expected<NanoTime> Run() {
    // 2006
    std::string_view hold = value_;
    if (value_.size() < 4 || !IsDigit(value_, 0)) return CannotParse(hold, "2006");
    int year = 0;
    for (char c : value_.substr(0, 4)) {
      if (c < '0' || c > '9') return CannotParse(hold, "2006");
      year = year * 10 + (c - '0');
    }
    value_.remove_prefix(4);
    // -01
    if (!Skip('-')) return CannotParse(value_, "-");
    hold = value_;
    const std::optional<int> month = GetNum(value_, true);
    if (!month) return CannotParse(hold, "01");
    if (*month <= 0 || *month > 12) return OutOfRange("month");
    // -02
    if (!Skip('-')) return CannotParse(value_, "-");
    hold = value_;
    const std::optional<int> day = GetNum(value_, true);
    // The day's range is not checked yet: 2024-02-30T24:00:00Z must complain about the hour, not
    // the day.
    if (!day) return CannotParse(hold, "02");
    // T15
    if (!Skip('T')) return CannotParse(value_, "T");
    hold = value_;
    const std::optional<int> hour = GetNum(value_, false);
    if (!hour) return CannotParse(hold, "15");
    if (*hour >= 24) return OutOfRange("hour");
    // :04
    if (!Skip(':')) return CannotParse(value_, ":");
    hold = value_;
    const std::optional<int> minute = GetNum(value_, true);
    if (!minute) return CannotParse(hold, "04");
    if (*minute >= 60) return OutOfRange("minute");
    // :05 and a fraction the layout does not name but Go takes anyway.
    if (!Skip(':')) return CannotParse(value_, ":");
    hold = value_;
    const std::optional<int> second = GetNum(value_, true);
    if (!second) return CannotParse(hold, "05");
    if (*second >= 60) return OutOfRange("second");
    int64_t nsec = 0;
    // A separator without a digit after it is left in place, so ".Z" fails below as a bad zone.
    if (value_.size() >= 2 && (value_[0] == '.' || value_[0] == ',') && IsDigit(value_, 1)) {
      size_t n = 2;
      while (IsDigit(value_, n)) ++n;
      // Digits past the ninth are dropped, not rounded.
      const size_t used = n > 10 ? 10 : n;
      // n counts the separator too, hence the limit of 10. For ".5" this loop gives 5 and the next
      // multiplies by ten eight times, making 500000000.
      for (size_t i = 1; i < used; ++i) nsec = nsec * 10 + (value_[i] - '0');
      for (size_t i = used; i < 10; ++i) nsec *= 10;
      value_.remove_prefix(n);
    }
    // Z07:00
    hold = value_;
    int64_t zone_offset = 0;
    if (!value_.empty() && value_[0] == 'Z') {
      value_.remove_prefix(1);
    } else {
      if (value_.size() < 6 || value_[3] != ':') return CannotParse(hold, "Z07:00");
      const char sign = value_[0];
      std::string_view hh = value_.substr(1, 2);
      std::string_view mm = value_.substr(4, 2);
      value_.remove_prefix(6);
      const std::optional<int> hr = GetNum(hh, true);
      const std::optional<int> mi = hr ? GetNum(mm, true) : std::nullopt;
      // Go allows 24 hours and 60 minutes here: some people write them.
      // When both are too large Go names the minutes.
      if (mi && *mi > 60) return OutOfRange("time zone offset minute");
      if (hr && *hr > 24) return OutOfRange("time zone offset hour");
      // The sign is checked after the ranges, so "x25:00" reports the offset hour.
      if (!hr || !mi || (sign != '+' && sign != '-')) return CannotParse(hold, "Z07:00");
      zone_offset = (int64_t{*hr} * 60 + *mi) * 60;
      if (sign == '-') zone_offset = -zone_offset;
    }
    if (!value_.empty()) return Message(": extra text: " + TimeQuote(value_));
    if (*day < 1 || *day > DaysIn(*month, year)) return Message(": day out of range");

    const std::chrono::sys_days date = std::chrono::year_month_day(
        std::chrono::year(year), std::chrono::month(*month), std::chrono::day(*day));
    // Local time minus its offset is UTC: 15:30 at +05:30 (19800 seconds) is 10:00.
    const int64_t secs = int64_t{date.time_since_epoch().count()} * 86400 + *hour * 3600 +
                         *minute * 60 + *second - zone_offset;
    // Near the lower end the whole seconds alone overflow while the sum
    // with the fraction does not, so borrow one second into the fraction.
    int64_t whole = secs;
    int64_t frac = nsec;
    // For 1677-09-21T00:12:43.145224192Z, whole goes from -9223372037 to -9223372036 and frac
    // becomes -854775808, which add up to exactly the smallest int64_t.
    if (whole < 0 && frac > 0) {
      whole += 1;
      frac -= 1'000'000'000;
    }
    int64_t ns;
    if (__builtin_mul_overflow(whole, int64_t{1'000'000'000}, &ns) ||
        __builtin_add_overflow(ns, frac, &ns)) {
      return Message(": time out of range");
    }
    return NanoTime(nanoseconds(ns));
  }

 private:
  // Leaves value_ alone on a mismatch, so the caller can quote the text from that point.
  bool Skip(char c) {
    if (value_.empty() || value_[0] != c) return false;
    value_.remove_prefix(1);
    return true;
  }

  // value_elem is all the text left from the failing point, not just the bad field.
  std::unexpected<Error> CannotParse(std::string_view value_elem, std::string_view layout_elem) {
    return Fail("parsing time " + TimeQuote(orig_) + " as " + TimeQuote(kLayout) +
                ": cannot parse " + TimeQuote(value_elem) + " as " + TimeQuote(layout_elem));
  }
  std::unexpected<Error> OutOfRange(std::string_view what) {
    return Message(": " + std::string(what) + " out of range");
  }
  std::unexpected<Error> Message(std::string_view message) {
    return Fail("parsing time " + TimeQuote(orig_) + std::string(message));
  }

  std::string_view orig_;
  std::string_view value_;
};

}  // namespace

std::string FormatRFC3339(NanoTime t, std::chrono::minutes offset) {
  return Format(t, offset, false);
}

std::string FormatRFC3339Nano(NanoTime t, std::chrono::minutes offset) {
  return Format(t, offset, true);
}

Expected<NanoTime> ParseRFC3339(std::string_view s) { return Parser(s).Run(); }

}  // namespace base
