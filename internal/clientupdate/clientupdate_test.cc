// Version cores, build order, skew sentences and the record's verdicts.
#include "internal/clientupdate/clientupdate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace qm::clientupdate {
namespace {

// Checks both sides of the parser's rule: one to three numeric parts, at most one small v in
// front, and a suffix that is cut away.
TEST(ReleaseCore, ReadsAndRefuses) {
  using Core = std::array<std::uint64_t, 3>;
  struct Case {
    std::string_view text;
    std::optional<Core> want;
  };
  // Short versions are filled up with zeros. The row of 23 nines is well formed but does not fit
  // into 64 bits, so it must be refused, not wrapped.
  const Case cases[] = {
      {"1.4.0", Core{1, 4, 0}},
      {"1.2", Core{1, 2, 0}},
      {"v2", Core{2, 0, 0}},
      {"1.4.0-rc.1", Core{1, 4, 0}},
      {"1.4.0+abc.def", Core{1, 4, 0}},
      {"0.0.0", Core{0, 0, 0}},
      {"1.2.3.4", std::nullopt},
      {"1.-2.3", std::nullopt},  // the "-" cuts: "1." has an empty part
      {"V1.2.3", std::nullopt},
      {"vv1", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"-1", std::nullopt},
      {"1.x", std::nullopt},
      {" 1.2", std::nullopt},
      {"99999999999999999999999.0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseReleaseCore(c.text), c.want) << c.text;
  }
}

// Covers the five possible results. The order describes a as seen against b, so 1.2.0 against
// 1.3.0 is older.
TEST(CompareBuilds, OrdersByReleaseCore) {
  struct Case {
    std::string_view a, b;
    BuildOrder want;
  };
  // The dev rows show that equal text needs no readable version, while dev against 1.0.0 cannot be
  // ordered. In 1.10.0 against 1.9.9 a comparison by text would give the opposite result.
  const Case cases[] = {
      {"1.2.0", "1.2.0", OrderEqual},        {"1.2.0+a", "1.2.0+b", OrderSameRelease},
      {"1.2.0", "v1.2", OrderSameRelease},   {"1.2.0", "1.3.0", OrderOlder},
      {"1.10.0", "1.9.9", OrderNewer},       {"dev", "dev", OrderEqual},
      {"dev", "1.0.0", OrderUnknown},        {"", "", OrderUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBuilds(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(CompareReleaseCore("1.2.3", "1.2.4").order, -1);
  EXPECT_FALSE(CompareReleaseCore("1.2.3", "x").readable);
}

TEST(DescribeSkew, Sentences) {
  struct Case {
    std::string_view own, other, name, want;
  };
  // An empty name changes the subject to "The origin". A version without a readable core still
  // gets a sentence, but with no claim about which side is newer.
  const Case cases[] = {
      {"1.2.0", "1.3.0", "lab", "This qm is 1.2.0. Origin lab runs 1.3.0, which is newer than this qm."},
      {"1.3.0", "1.2.0", "lab", "This qm is 1.3.0. Origin lab runs 1.2.0, which is older than this qm."},
      {"1.2.0+a", "1.2.0+b", "",
       "This qm is 1.2.0+a. The origin runs 1.2.0+b. They are different builds of one release."},
      {"dev", "1.2.0", "", "This qm is dev. The origin runs 1.2.0."},
      {"1.2.0", "1.2.0", "lab", ""},
      {"", "1.2.0", "lab", ""},
      {"1.2.0", "", "lab", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeSkew(c.own, c.other, c.name), c.want) << c.own << " vs " << c.other;
  }
  // Shows that SkewLine takes the record's serverVersion as the other side.
  EXPECT_EQ(Record{.serverVersion = "1.3.0"}.SkewLine("1.2.0", "lab"),
            "This qm is 1.2.0. Origin lab runs 1.3.0, which is newer than this qm.");
}

TEST(Record, AnswersAndOutdated) {
  const Record signedIn{.controlPlaneURL = "https://cp", .latest = "1.4.0"};
  EXPECT_TRUE(signedIn.Answers("https://cp"));
  EXPECT_FALSE(signedIn.Answers("https://cp/"));
  EXPECT_FALSE(signedIn.Answers(""));
  // The address is set although the check was made signed out; the flag must outweigh it.
  const Record out{.controlPlaneURL = "https://cp", .signedOut = true};
  EXPECT_TRUE(out.Answers(""));
  EXPECT_FALSE(out.Answers("https://cp"));

  struct Case {
    Record r;
    std::string_view running;
    bool want;
  };
  const Case cases[] = {
      {{.latest = "1.4.0"}, "1.3.9", true},
      {{.latest = "1.4.0"}, "1.4.0-rc.1", false},
      {{.latest = "1.4.0"}, "v1.4.0", false},
      {{.latest = "1.4.0"}, "dev", false},
      {{.latest = "1.4.0"}, "", false},
      {{.refusedVersion = "1.3.9"}, "1.3.9", true},
      {{.refusedVersion = "1.3.9"}, "1.3.8", false},
      {{.latest = "1.4.0.1"}, "1.3.9", false},
      {{.latest = "V1.4.0"}, "1.3.9", false},
      {{.latest = "1.4.0"}, "1..2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.r.Outdated(c.running), c.want) << c.running << " latest " << c.r.latest;
  }
}

// Keys are matched without regard to case and unknown keys are skipped, while broken JSON and a
// missing file both come back as errors.
TEST(Record, LoadsWithAnyKeyCaseAndFailsOnBrokenFiles) {
  qmtest::TempDir dir;
  const std::string path = dir.Join("client-update.json");
  // The stream is a temporary, destroyed at the end of the statement, so the text is written out
  // and the file closed before Load opens it.
  std::ofstream(path) << R"({"ControlPlaneURL":"https://cp","LATEST":"2.0.0","extra":1,)"
                         R"("signedOut":false,"checkedAt":"2026-01-01T00:00:00Z"})";
  base::Expected<Record> r = Load(path);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->controlPlaneURL, "https://cp");
  EXPECT_EQ(r->latest, "2.0.0");
  EXPECT_EQ(r->checkedAt, "2026-01-01T00:00:00Z");
  // Reuses the path, so this failure comes from the content and not from a missing file.
  std::ofstream(path, std::ios::trunc) << "{not json";
  EXPECT_FALSE(Load(path));
  EXPECT_FALSE(Load(dir.Join("missing.json")));
}

}  // namespace
}  // namespace qm::clientupdate
