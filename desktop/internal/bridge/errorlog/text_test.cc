// Time texts, scope names and detail cutting: the texts the file and the
// page rely on byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/internal/bridge/errorlog/cut_detail.h"
#include "desktop/internal/bridge/errorlog/scope_name.h"
#include "desktop/internal/bridge/errorlog/time_text.h"

namespace qm::errorlog {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Counts from midnight UTC of d, so expected instants are built without the parser or formatter
// under test.
Millis at(year_month_day d, milliseconds since_midnight) { return sys_days(d) + since_midnight; }

TEST(TimeTextTest, WritesUTCWithThreeFractionalDigits) {
  struct Case {
    Millis t;
    std::string want;
  };
  // The last row lies before 1970: it is -999 ms from the epoch, yet must print as a time within
  // its own day, with no negative parts.
  const Case cases[] = {
      {at(2026y / 12 / 8, 9h + 30min + 250ms), "2026-12-08T09:30:00.250Z"},
      {at(2026y / 1 / 2, 0ms), "2026-01-02T00:00:00.000Z"},
      {at(1999y / 12 / 31, 23h + 59min + 59s + 999ms), "1999-12-31T23:59:59.999Z"},
      {at(1969y / 12 / 31, 23h + 59min + 59s + 1ms), "1969-12-31T23:59:59.001Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatTime(c.t), c.want);
    auto back = parseTime(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(*back, c.t) << c.want;
  }
}

TEST(TimeTextTest, ClockIsCutToTheMillisecondDownwards) {
  // 250999 microseconds would round to 251 ms; the expected .250 shows that the rest is dropped.
  const auto t = sys_days(2026y / 12 / 8) + 1s + 250999us;
  EXPECT_EQ(formatTime(clockNow([&] { return system_clock::time_point(t); })),
            "2026-12-08T00:00:01.250Z");
}

TEST(TimeTextTest, ReadsOffsetsAndOptionalFractions) {
  struct Case {
    std::string text;
    std::optional<Millis> want;
  };
  // The offset is taken off to reach UTC: 10:30 at +01:00 and 04:30 at -05:00 are both 09:30. A
  // lone fractional digit counts tenths, so .5 is 500 ms. A space for the T and a 30 February are
  // refused.
  const Case cases[] = {
      {"2026-12-08T10:30:00+01:00", at(2026y / 12 / 8, 9h + 30min)},
      {"2026-12-08T09:30:00.5Z", at(2026y / 12 / 8, 9h + 30min + 500ms)},
      {"2026-12-08T04:30:00.250-05:00", at(2026y / 12 / 8, 9h + 30min + 250ms)},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2026-12-08 09:30:00Z", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parseTime(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

TEST(ScopeNameTest, EscapesAllButTheURIComponentSet) {
  struct Case {
    std::string plane, subject, want;
  };
  // A slash inside a part becomes %2F, so a/b with c and a with b/c give different names.
  // Non-ASCII text is escaped byte by byte. The NUL row passes its length because a plain literal
  // would end at the NUL.
  const Case cases[] = {
      {"self", "user:local", "self/user%3Alocal"},
      {"My Lab", "user:alice", "My%20Lab/user%3Aalice"},
      {"a/b", "c", "a%2Fb/c"},
      {"a", "b/c", "a/b%2Fc"},
      {"keep-_.!~*'()AZaz09", "", "keep-_.!~*'()AZaz09/"},
      {"caf\xc3\xa9", "%", "caf%C3%A9/%25"},
      {std::string("nul\0x", 5), "+", "nul%00x/%2B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScopeName(c.plane, c.subject), c.want) << c.plane << " " << c.subject;
  }
  EXPECT_EQ(ScopeName("self", "user:local"), SelfScope);
}

TEST(CutDetailTest, BoundsAndRepairsDetails) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  std::string exact(DetailLimitBytes, 'x');
  std::string over(DetailLimitBytes + 1, 'x');
  // A three-byte character straddling the cut point is left out whole.
  std::string straddle = std::string(16367, 'y') + euro + std::string(100, 'z');
  // The marker takes 16 bytes with its newline, which leaves 16368 of 16384 for text. The
  // straddling character fills bytes 16367 to 16369, counted from 0, so only the 16367 bytes
  // before it stay. The adjacent bytes ff fe share one replacement.
  const Case cases[] = {
      {"short", "disk full", "disk full"},
      {"exactly the limit", exact, exact},
      {"one over", over, std::string(16368, 'x') + "\n[cut at 16 KiB]"},
      {"character at the cut", straddle, std::string(16367, 'y') + "\n[cut at 16 KiB]"},
      {"invalid bytes",
       "a\xff\xfe"
       "b\xc3",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"replacement character kept", "\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    std::string got = CutDetail(c.in);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(got.size(), DetailLimitBytes) << c.name;
  }
}

TEST(CutDetailTest, RepairedTextThatGrowsPastTheLimitIsCut) {
  // 16384 single invalid bytes separated by "a" become 3-byte replacements.
  std::string in;
  // The 8192 pairs make 16384 bytes, but each pair grows to 4 bytes when repaired, 32768 in all,
  // so the limit must hold after the repair. The "a" keeps bad bytes from merging into one
  // replacement.
  for (int i = 0; i < 8192; ++i)
    in +=
        "\xff"
        "a";
  std::string got = CutDetail(in);
  EXPECT_LE(got.size(), DetailLimitBytes);
  EXPECT_TRUE(got.ends_with(cutMarker));
  EXPECT_EQ(got.size(), 16368 + cutMarker.size());  // 4092 * "\uFFFDa" = 16368 bytes
}

}  // namespace
}  // namespace qm::errorlog
