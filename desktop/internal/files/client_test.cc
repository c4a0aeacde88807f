/*
 * Tests of the path, name and listing helpers that transfers rely on, run without a workstation or
 * socket. The path cases fix which routes are accepted and how a path is escaped; the naming cases
 * fix how a free name is built beside taken ones. The listing tests feed XML to parseNames through
 * a BodyReader made by pieces, so the same document can arrive in small or large reads and must
 * give the same names.
 */
#include "desktop/internal/files/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm::files {
namespace {

TEST(ClientTest, LookupEntry) {
  // A percent escape is judged by what it decodes to: %25 gives a plain "%" and passes, while %2F
  // would put a slash inside an element and is refused below.
  for (std::string_view ok : {"/fs/", "/fs/home/u/a%20b", "/fs/a", "/fs/ü/x", "/fs/a%25b"}) {
    EXPECT_TRUE(lookupEntry(ok)) << ok;
  }
  for (std::string_view bad :
       {"/fs", "/fs/home/u/", "/fs/home/../etc", "/fs/./a", "/fs/%2e%2e/a", "/fs/a%2Fb",
        "/fs/a%00b", "/fs/a b", "/fs/a?x", "/fs/a#x", "/fs/a\\b", "/fs//a", "/fs/a%zz", "/fs/a\x7f",
        "/fs/a\tb", "/info", "/archive/a"}) {
    EXPECT_FALSE(lookupEntry(bad)) << bad;
  }
}

TEST(ClientTest, EscapePath) {
  EXPECT_EQ(escapePath("/home/u/a b;c.txt"), "/home/u/a%20b%3Bc.txt");
  EXPECT_EQ(escapePath("//a/,?/"), "//a/%2C%3F/");
  EXPECT_EQ(escapePath("$&+:=@-_.~"), "$&+:=@-_.~");
  EXPECT_EQ(escapePath("100%"), "100%25");
}

TEST(ClientTest, FreeName) {
  struct Case {
    std::string name;
    std::set<std::string> taken;
    std::string want;
  };
  // Numbering starts at 2 and takes the first free number. The suffix goes before the extension,
  // with ".tar.gz" kept whole; a leading dot starts no extension, so ".profile" gets its suffix at
  // the end and ".tar.gz" splits into ".tar" and ".gz".
  const Case cases[] = {
      {"a", {}, "a"},
      {"a", {"a", "a (2)", "a (3)"}, "a (4)"},
      {"report.pdf", {"report.pdf"}, "report (2).pdf"},
      {"backup.tar.gz", {"backup.tar.gz"}, "backup (2).tar.gz"},
      {".profile", {".profile"}, ".profile (2)"},
      {"notes.", {"notes."}, "notes. (2)"},
      {".tar.gz", {".tar.gz"}, ".tar (2).gz"},
      {"a.tar.gz", {"a.tar.gz", "a (2).tar.gz"}, "a (3).tar.gz"},
  };
  for (const Case& c : cases) EXPECT_EQ(FreeName(c.name, c.taken), c.want) << c.name;
}

// Feeds text in pieces of n bytes.
BodyReader pieces(const std::string& text, std::size_t n) {
  // The position is shared because copying a std::function copies its captures; every copy of the
  // reader must go on from the same place.
  auto at = std::make_shared<std::size_t>(0);
  return [text, n, at](std::span<char> out) -> base::Expected<std::size_t> {
    // At the end of the text this is 0, which tells the caller that the body is finished.
    const std::size_t k = std::min({n, out.size(), text.size() - *at});
    std::copy_n(text.data() + *at, k, out.data());
    *at += k;
    return k;
  };
}

TEST(ClientTest, ParseNames) {
  const std::string doc = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:">
  <D:response><D:href>/d/</D:href></D:response>
  <D:response><D:href>/d/x%20y</D:href></D:response>
  <D:response><D:href>/d/sub/</D:href><D:propstat><D:prop><D:displayname>n</D:displayname></D:prop></D:propstat></D:response>
  <D:response><D:href>/d/bad%zz</D:href></D:response>
  <D:response><other:href xmlns:other="urn:x">/d/not-dav</other:href></D:response>
  <D:response><href xmlns="DAV:">/d/a&amp;b</href></D:response>
</D:multistatus>)";
  // One-byte reads split every tag and entity across calls. The folder's own "/d/", the
  // undecodable "bad%zz" and the href outside the DAV: namespace must not appear among the names.
  for (std::size_t n : {std::size_t{1}, std::size_t{7}, doc.size()}) {
    auto names = parseNames(pieces(doc, n), listingBytes);
    ASSERT_TRUE(names) << names.error().Text();
    EXPECT_THAT(*names, ::testing::UnorderedElementsAre("x y", "sub", "a&b")) << n;
  }
}

TEST(ClientTest, ParseNamesRefusesWhatItMustNotRead) {
  const std::string cases[] = {
      R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY e "x">]><m xmlns="DAV:"><href>&e;</href></m>)",
      R"(<!DOCTYPE m SYSTEM "file:///etc/passwd"><m/>)",
      R"(<m xmlns="DAV:"><href>/d/</href><href>/d/x</href>)",
      "not xml",
      "<m xmlns=\"DAV:\"><href>" + std::string(70000, 'a') + "</href></m>",
  };
  for (const std::string& doc : cases) {
    EXPECT_FALSE(parseNames(pieces(doc, 4096), listingBytes)) << doc.substr(0, 80);
  }
  // Cut at the limit, a listing does not end.
  const std::string whole = R"(<m xmlns="DAV:"><href>/d/</href><href>/d/x</href></m>)";
  EXPECT_FALSE(parseNames(pieces(whole, 4096), whole.size() - 1));
  EXPECT_TRUE(parseNames(pieces(whole, 4096), whole.size()));
}

}  // namespace
}  // namespace qm::files
