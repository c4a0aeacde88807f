/*
 * Compares assembled pages byte for byte over small in-memory file sets, then runs the same
 * assembly over the compiled-in files, where it looks for markers instead of whole text.
 * Injection, quoting, asset naming and embedded lookup are also tested on their own. Where a table
 * is used, the failing row's name or input is printed.
 */
#include "desktop/ui/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

#include "desktop/ui/choices.h"
#include "desktop/ui/fs.h"
#include "desktop/ui/menubar.h"
#include "desktop/ui/quote.h"

namespace qm::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A skeleton shaped like the real one, with Windows line ends, a sheet that
// is not in the set and a link to something that is not a sheet.
constexpr char kSkeleton[] =
    "<!doctype html>\r\n"
    "<html lang=\"en\">\r\n"
    "  <head>\r\n"
    "    <script src=\"themechoice.js\"></script>\r\n"
    "    <link rel=\"stylesheet\" href=\"layers.css\" />\r\n"
    "    <link rel=\"stylesheet\" href=\"missing.css\" />\r\n"
    "    <link rel=\"icon\" href=\"icon.png\" />\r\n"
    "    <link rel=\"stylesheet\" href=\"dist/app.css\" />\r\n"
    "  </head>\r\n"
    "  <body>\r\n"
    "    <div id=\"app\"></div>\r\n"
    "    <script src=\"dist/app.js\"></script>\r\n"
    "  </body>\r\n"
    "</html>\r\n";

// Leaves out missing.css, so that its line must vanish, and gives the bundle script an end tag in
// two letter cases to exercise the escaping.
MapFS pageFiles() {
  return MapFS({
      {"assets/index.html", kSkeleton},
      {"assets/themechoice.js", "applyTheme();"},
      {"assets/layers.css", "@layer a, b;"},
      {"dist/app.css", "body{}"},
      {"dist/app.js", "const s = \"</script><script>alert(1)</SCRIPT>\";"},
  });
}

TEST(PageFromTest, GoldenDocumentWithEveryChoice) {
  MapFS files = pageFiles();
  // The platform word carries a quote, an end tag and a line feed, so that all three must come out
  // escaped.
  std::string page = PageFrom(files, "li\"nux</script>\n");
  page = WithThemeChoice(page, "dark");
  page = WithPaletteChoice(page, "green-2");
  page = WithRailChoice(page, "collapsed");
  page = WithTourSeen(page, true);

  // The exact text also fixes quieter effects: inlined lines lose their indentation because the
  // pattern consumes it, the icon link stays as it was, and the missing sheet leaves no blank
  // line.
  const std::string want =
      "<!doctype html>\n"
      "<html lang=\"en\">\n"
      "  <head>\n"
      "<script>window.__qmTourSeen=true;</script>\n"
      "<script>window.__qmRailChoice=\"collapsed\";</script>\n"
      "<script>window.__qmPaletteChoice=\"green-2\";</script>\n"
      "<script>window.__qmThemeChoice=\"dark\";</script>\n"
      "<script>\n"
      "applyTheme();\n"
      "</script>\n"
      "<style>\n"
      "@layer a, b;\n"
      "</style>\n"
      "    <link rel=\"icon\" href=\"icon.png\" />\n"
      "<style>\n"
      "body{}\n"
      "</style>\n"
      "  </head>\n"
      "  <body>\n"
      "<script>window.__qmPlatform=\"li\\\"nux\\x3c/script>\\n\";"
      "window.__qmSessionsEnabled=true;window.__qmTerminalsEnabled=true;"
      "window.__qmFilesEnabled=true;</script>\n"
      "    <div id=\"app\"></div>\n"
      "<script>\n"
      "const s = \"<\\/script><script>alert(1)<\\/SCRIPT>\";\n"
      "</script>\n"
      "  </body>\n"
      "</html>\n";
  EXPECT_EQ(page, want);
}

TEST(PageFromTest, HostileSavedChoicesAreLeftOut) {
  MapFS files = pageFiles();
  const std::string plain = PageFrom(files, "linux");
  const std::string hostile = "</script><script>alert(1)</script>";
  std::string page = WithThemeChoice(plain, hostile);
  // Begins like a palette id but fails at the quote, since the whole value has to match.
  page = WithPaletteChoice(page, "a\";alert(1);\"");
  page = WithRailChoice(page, hostile);
  EXPECT_EQ(page, plain);
  // The bundle fixture contains alert(1) too, but its end tag is capitalised and escaped, so this
  // text could only come from a choice.
  EXPECT_THAT(page, Not(HasSubstr("alert(1)</script>")));
}

TEST(PageFromTest, MissingSkeletonGivesTheFixedDocument) {
  MapFS files({{"dist/app.js", "x"}});
  EXPECT_EQ(PageFrom(files, "linux"), kMissingIndexPage);
}

TEST(PageFromTest, OnlyTheFirstHeadAndBodyReceiveInjections) {
  MapFS files({{"assets/index.html", "<head></head><body>a</body>\n<head><body>"}});
  std::string page = WithThemeChoice(PageFrom(files, "linux"), "light");
  // No line feed follows an inserted script, so the existing markup continues on the same line.
  EXPECT_EQ(page,
            "<head>\n<script>window.__qmThemeChoice=\"light\";</script></head>"
            "<body>\n<script>window.__qmPlatform=\"linux\";window.__qmSessionsEnabled=true;"
            "window.__qmTerminalsEnabled=true;window.__qmFilesEnabled=true;</script>a</body>\n"
            "<head><body>");
}

TEST(PageFromTest, OnlyWholeLinesAreInlined) {
  // A tag sharing its line with other markup is not a skeleton line.
  MapFS files(
      {{"assets/index.html", "<p><script src=\"a.js\"></script></p>\n"}, {"assets/a.js", "x"}});
  // a.js exists, so the unchanged output shows that the pattern refused the line, not that a file
  // was missing. There is no body tag either, so no globals appear.
  EXPECT_EQ(PageFrom(files, "linux"), "<p><script src=\"a.js\"></script></p>\n");
}

TEST(ChoicesTest, InjectsOnlyAcceptedWords) {
  using Injector = std::string (*)(std::string, std::string_view);
  // One row per choice. The three functions that take a word share the Injector signature and fit
  // one table; WithTourSeen takes a bool and is tested separately.
  struct Case {
    const char* name;
    Injector inject;
    std::string choice;
    std::string want;  // the injected script, or "" for none
  };
  // The palette rows sit on the length limit: one letter plus 31 more makes 32 characters and
  // passes, plus 32 makes 33 and fails. The trailing newline row checks that the pattern must
  // reach the true end of the text.
  const std::vector<Case> cases = {
      {"theme light", WithThemeChoice, "light",
       "<script>window.__qmThemeChoice=\"light\";</script>"},
      {"theme dark", WithThemeChoice, "dark", "<script>window.__qmThemeChoice=\"dark\";</script>"},
      {"theme system", WithThemeChoice, "system", ""},
      {"theme capital", WithThemeChoice, "Dark", ""},
      {"theme empty", WithThemeChoice, "", ""},
      {"palette id", WithPaletteChoice, "sea-2",
       "<script>window.__qmPaletteChoice=\"sea-2\";</script>"},
      {"palette 32 long", WithPaletteChoice, "a" + std::string(31, 'b'),
       "<script>window.__qmPaletteChoice=\"a" + std::string(31, 'b') + "\";</script>"},
      {"palette 33 long", WithPaletteChoice, "a" + std::string(32, 'b'), ""},
      {"palette blue", WithPaletteChoice, "blue", ""},
      {"palette empty", WithPaletteChoice, "", ""},
      {"palette capital", WithPaletteChoice, "Green", ""},
      {"palette digit first", WithPaletteChoice, "2green", ""},
      {"palette trailing newline", WithPaletteChoice, "green\n", ""},
      {"palette quote", WithPaletteChoice, "g\"x", ""},
      {"rail collapsed", WithRailChoice, "collapsed",
       "<script>window.__qmRailChoice=\"collapsed\";</script>"},
      {"rail expanded", WithRailChoice, "expanded",
       "<script>window.__qmRailChoice=\"expanded\";</script>"},
      {"rail auto", WithRailChoice, "auto", ""},
  };
  const std::string page = "<html><head><title>t</title></head>";
  for (const Case& c : cases) {
    const std::string got = c.inject(page, c.choice);
    if (c.want.empty()) {
      EXPECT_EQ(got, page) << c.name;
    } else {
      EXPECT_EQ(got, "<html><head>\n" + c.want + "<title>t</title></head>") << c.name;
    }
  }
}

TEST(ChoicesTest, PageWithoutHeadIsUnchanged) {
  // An accepted word is used, so only the absent head tag can explain the unchanged page. The last
  // check turns this round: a head tag, but nothing seen.
  EXPECT_EQ(WithThemeChoice("<body></body>", "dark"), "<body></body>");
  EXPECT_EQ(WithTourSeen("<body></body>", true), "<body></body>");
  EXPECT_EQ(WithTourSeen("<head>", false), "<head>");
}

TEST(QuoteTest, EscapesWhatWouldEndTheStringOrTheScript) {
  // Tab has no short form here and becomes a hex escape. The ellipsis row shares its first two
  // bytes, e2 80, with the line separators but must pass through, so the third byte has to be
  // tested as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"linux", "\"linux\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"a\nb", "\"a\\nb\""},
      {"a\rb", "\"a\\rb\""},
      {"a\tb\x01", "\"a\\x09b\\x01\""},
      {"</script>", "\"\\x3c/script>\""},
      {"\\\"<", "\"\\\\\\\"\\x3c\""},
      {"x\xe2\x80\xa8y\xe2\x80\xa9", "\"x\\u2028y\\u2029\""},
      {"caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},  // other UTF-8 kept as is
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

TEST(ReadAssetTest, DistNamesStandAndOthersLiveUnderAssets) {
  // dist.css begins with the word dist but has no slash behind it, so it must resolve under
  // assets.
  MapFS files({{"dist/app.js", "bundle"}, {"assets/a.css", "sheet"}, {"assets/dist.css", "d"}});
  EXPECT_EQ(readAsset(files, "dist/app.js").value_or(""), "bundle");
  EXPECT_EQ(readAsset(files, "a.css").value_or(""), "sheet");
  EXPECT_EQ(readAsset(files, "dist.css").value_or(""), "d");
  // The bundle's app.js is not tried for the bare name, and the error carries the full name that
  // was looked up, prefix included.
  auto missing = readAsset(files, "app.js");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrFileNotFound));
  EXPECT_EQ(missing.error().Text(), "assets/app.js: file does not exist");
}

TEST(EmbeddedTest, CarriedPageIsWholeAndSelfContained) {
  // The carried bundle is several megabytes: report what is missing, not the page.
  const std::string page = PageFrom(Embedded(), "linux");
  auto has = [&](std::string_view text) { return page.find(text) != std::string::npos; };
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_TRUE(has("window.__qmPlatform=\"linux\""));
  EXPECT_TRUE(has("window.setThemeChoice"));  // the theme script
  EXPECT_TRUE(has("__qmResolve"));            // the bundle's side of the contract
  EXPECT_TRUE(has("__qmPush"));
  EXPECT_TRUE(has("@layer desktop"));
  // No skeleton line was left to fetch at run time.
  EXPECT_FALSE(re2::RE2::PartialMatch(page, linkRe()));
  EXPECT_FALSE(re2::RE2::PartialMatch(page, scriptRe()));
  // The theme script comes before the sheets, so the first paint is themed.
  EXPECT_LT(page.find("window.setThemeChoice"), page.find("@layer desktop"));
}

TEST(EmbeddedTest, MenubarImageIsA44PixelRGBAPNG) {
  const std::string_view png = MenubarPNG();
  // The 8-byte signature and the IHDR chunk (4 length, 4 type, 13 data, 4 checksum) make 33 bytes.
  // A shorter image stops the test here, before the fixed offsets below are read.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Reads four bytes, most significant first, as PNG stores its numbers: 0, 0, 0, 44 gives 44. The
  // uint8_t cast keeps bytes above 0x7f from sign-extending.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 44u);
  EXPECT_EQ(be32(20), 44u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // RGBA
}

TEST(EmbeddedTest, DistNamesAreLookedUpInTheBundleSet) {
  // Each set holds a trap: dist/x sits in assets, where the prefix rule does not look for it, and
  // the entry named plain dist covers the branch without a slash.
  const EmbeddedFile assets[] = {{"assets/index.html", "skeleton"}, {"dist/x", "wrong set"}};
  const EmbeddedFile dist[] = {{"dist/app.js", "bundle"}, {"dist", "folder"}};
  EmbeddedFS files(assets, dist);
  EXPECT_EQ(files.Open("assets/index.html").value_or(""), "skeleton");
  EXPECT_EQ(files.Open("dist/app.js").value_or(""), "bundle");
  EXPECT_EQ(files.Open("dist").value_or(""), "folder");
  EXPECT_FALSE(files.Open("dist/x"));
  EXPECT_FALSE(files.Open("distx"));
}

}  // namespace
}  // namespace qm::ui
