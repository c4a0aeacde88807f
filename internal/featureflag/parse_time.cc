#include "internal/featureflag/parse_time.h"

#include <fmt/format.h>

#include <chrono>

namespace qm::featureflag {

std::string FormatTime(base::NanoTime t) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t);
  auto day = floor<days>(ms);
  year_month_day ymd(day);
  hh_mm_ss<milliseconds> tod(ms - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     tod.subseconds().count());
}

base::Expected<base::NanoTime> ParseTime(std::string_view text) {
  // The shape first, so that the general reader's leniencies (one-digit
  // hours, offsets, commas) never come into play.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  bool shaped = text.size() == kShape.size();
  for (std::size_t i = 0; shaped && i < text.size(); ++i) {
    shaped = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
  }
  if (shaped) {
    auto t = base::ParseRFC3339(text);
    if (t && FormatTime(*t) == text) return *t;
  }
  return base::Fail("must be UTC with milliseconds");
}

}  // namespace qm::featureflag
