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
  // Read field by field: every flag evaluation reads every scheduled change
  // of its flag, so this runs thousands of times a second while documents
  // carry long schedules. Only the one form counts, so the fields have fixed
  // places and anything out of range is refused rather than carried over.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  const auto refused = [] { return base::Fail("must be UTC with milliseconds"); };
  if (text.size() != kShape.size()) return refused();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ok = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
    if (!ok) return refused();
  }
  const auto field = [&](std::size_t at, std::size_t width) {
    int v = 0;
    for (std::size_t i = at; i < at + width; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  using namespace std::chrono;
  const year_month_day date{year(field(0, 4)), month(static_cast<unsigned>(field(5, 2))),
                            day(static_cast<unsigned>(field(8, 2)))};
  const int h = field(11, 2), m = field(14, 2), sec = field(17, 2);
  if (!date.ok() || h > 23 || m > 59 || sec > 59) return refused();
  const milliseconds since = sys_days(date).time_since_epoch() + hours(h) + minutes(m) +
                             seconds(sec) + milliseconds(field(20, 3));
  // Nanoseconds since 1970 reach only from 1677 to 2262.
  if (since < duration_cast<milliseconds>(nanoseconds::min()) ||
      since > duration_cast<milliseconds>(nanoseconds::max())) {
    return refused();
  }
  return base::NanoTime(duration_cast<nanoseconds>(since));
}

}  // namespace qm::featureflag
