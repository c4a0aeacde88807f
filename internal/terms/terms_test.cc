// Versions, the re-acceptance rule and the embedded document's digests.
#include "internal/terms/terms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "internal/terms/document_page.h"

namespace qm::terms {
namespace {

TEST(Terms, ParseVersion) {
  struct Case {
    std::string md;
    std::string want;  // the version, or the error
  };
  // The row with "12" shows spaces trimmed around key and value, and a line without a colon
  // skipped. In the one after it "versions" is not the key, and 4 wins over 5 by coming first. -2
  // parses and fails the range check, while twenty nines overflow 64 bits and are reported as no
  // integer.
  const Case cases[] = {
      {"---\nversion: 3\n---\nbody", "3"},
      {"---\r\nversion: 3\r\n---\r\nbody", "3"},
      {"---\ntitle: x\nno colon here\n  version  :  12 \n---\n", "12"},
      {"---\nversions: 2\nversion: 4\nversion: 5\n---\n", "4"},
      {"version: 3\n", "no leading `---` front-matter block"},
      {"---\nversion: 3\n", "front-matter block is not terminated by `---`"},
      {"---\ntitle: x\n---\n", "front matter declares no `version:`"},
      {"---\nversion:   \n---\n", "`version:` is empty"},
      {"---\nversion: 0\n---\n", R"(version "0" must be >= 1)"},
      {"---\nversion: 03\n---\n", R"(version "03" is not in canonical form (write 3))"},
      {"---\nversion: +3\n---\n", R"(version "+3" is not in canonical form (write 3))"},
      {"---\nversion: -2\n---\n", R"(version "-2" must be >= 1)"},
      {"---\nversion: three\n---\n",
       R"(version "three" is not an integer (the convention is a monotonic integer starting at 1))"},
      {"---\nversion: 99999999999999999999\n---\n",
       R"(version "99999999999999999999" is not an integer (the convention is a monotonic integer starting at 1))"},
  };
  for (const Case& c : cases) {
    base::Expected<std::string> v = parseVersion(c.md);
    EXPECT_EQ(v ? *v : v.error().Text(), c.want) << c.md;
  }
  // Spellings that ValidateVersion refuses have no ordinal, even where a looser parser would find
  // a number in them.
  EXPECT_EQ(ordinal("7"), 7);
  EXPECT_EQ(ordinal("07"), std::nullopt);
  EXPECT_EQ(ordinal("+-3"), std::nullopt);
}

TEST(Terms, MustReaccept) {
  const Document& now = Current();
  struct Case {
    std::string name, version, digest;
    bool want;
  };
  // Version 1 matches its table row, but later releases require acceptance. Version 3 with another
  // digest leaves the table, and 3 >= 3 asks again. Version 4 is in no row, and 3 >= 4 is false,
  // so its digest is not looked at. "03" is asked again despite the current digest, because it
  // equals no version as text and has no ordinal.
  const std::vector<Case> cases = {
      {"the current document", "3", now.SHA256, false},
      {"version 1 as released", "1", std::string(Released()[0].SHA256), true},
      {"version 3 with another digest", "3", std::string(64, 'a'), true},
      {"a newer version than embedded", "4", "whatever", false},
      {"version written 03", "03", now.SHA256, true},
      {"not a number", "x", now.SHA256, true},
      {"nothing accepted", "", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustReaccept(c.version, c.digest), c.want) << c.name;
  }
  // The last release needs no re-acceptance: an acceptance of the one before
  // it still holds.
  const Release relaxed[] = {{"1", "d1", true}, {"2", "d2", false}};
  const Document two{.Version = "2", .SHA256 = "d2"};
  // "d1" matches its row, and the only later release does not require acceptance. "other" leaves
  // the table, so that flag no longer counts and the numbers decide.
  EXPECT_FALSE(mustReaccept(relaxed, two, "1", "d1"));
  EXPECT_TRUE(mustReaccept(relaxed, two, "1", "other"));  // 2 >= 1
}

// The markdown, the last row of the release table and the HTML must agree. An edit to the markdown
// changes its digest, so this test fails until the other two follow.
TEST(Terms, TheEmbeddedDocumentMatchesItsReleaseAndItsHTML) {
  const Document& doc = Current();
  EXPECT_EQ(doc.Version, "3");
  base::Expected<std::string> sum = base::Sha256(Markdown());
  ASSERT_TRUE(sum);
  EXPECT_EQ(doc.SHA256, base::HexEncode(*sum));
  EXPECT_EQ(Released().back().Version, doc.Version);
  EXPECT_EQ(Released().back().SHA256, doc.SHA256);
  // Digests are compared as text, so an entry in capitals or cut short would not match the
  // lowercase hex that HexEncode gives.
  for (const Release& r : Released()) {
    EXPECT_TRUE(r.SHA256.size() == 64 && std::all_of(r.SHA256.begin(), r.SHA256.end(), [](char c) {
                  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                }))
        << r.Version;
  }
  // The HTML names the digest of the markdown it was made from.
  const std::string head = doc.HTML.substr(0, doc.HTML.find('\n'));
  const std::size_t at = head.find("sha256:");
  // This has to stop the test: npos + 7 would wrap round to 6, and the next check would compare
  // unrelated text. The 7 is the length of "sha256:" and 64 that of a SHA-256 digest in hex.
  ASSERT_NE(at, std::string::npos) << head;
  EXPECT_EQ(head.substr(at + 7, 64), doc.SHA256) << "run scripts/terms-html";
  EXPECT_NE(doc.HTML.find("<h3>15. Contact</h3>"), std::string::npos);
}

}  // namespace
}  // namespace qm::terms

namespace qm::terms {
namespace {

TEST(DocumentPage, CarriesTheVersionTitleAndBody) {
  const DocumentPage page =
      NewDocumentPage("Quarrymint Terms of Service, version {{.Version}}", {.LocalFileTheme = true});
  std::string html;
  ASSERT_TRUE(page.Execute(html, Current()));
  EXPECT_NE(html.find("<title>Quarrymint Terms of Service, version 3</title>"), std::string::npos);
  EXPECT_NE(html.find(R"(data-tos-version="3")"), std::string::npos);
  EXPECT_NE(html.find("<h3>6. Acceptable use</h3>"), std::string::npos);
  EXPECT_NE(html.find(R"(aria-label="Toggle dark mode")"), std::string::npos);
  EXPECT_NE(html.find("data:image/svg+xml;base64,"), std::string::npos);
  // The lockup's own title is gone: the link names the page.
  EXPECT_EQ(html.find("<title>Quarrymint</title>"), std::string::npos);
  // The page stands alone, so it must not name an outside host for its fonts.
  EXPECT_EQ(html.find("fonts.googleapis.com"), std::string::npos);
  // A version is escaped like any text.
  std::string odd;
  // A second string is needed because Execute appends, and the first page would otherwise stay in
  // front. The same DocumentPage serves both documents, as Execute is const and fills in the title
  // anew each time.
  ASSERT_TRUE(page.Execute(odd, Document{.Version = "<b>", .HTML = ""}));
  EXPECT_NE(odd.find("version &lt;b&gt;</title>"), std::string::npos);
}

}  // namespace
}  // namespace qm::terms
