#include "desktop/internal/qm/sessionfollow/unescape_html.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::sessionfollow {
namespace {

TEST(UnescapeHTMLTest, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"({"t":"plain"})", R"({"t":"plain"})"},
      {R"({"t":"a \u003cb\u003e \u0026 c"})", R"({"t":"a <b> & c"})"},
      // An escaped backslash followed by u003c is text, not an escape.
      {R"({"t":"\\u003c"})", R"({"t":"\\u003c"})"},
      {R"({"t":"\\\u003c"})", R"({"t":"\\<"})"},
      // Other escapes and upper-case hex stay.
      {R"({"t":"\u00e9 \u003C \n"})", R"({"t":"\u00e9 \u003C \n"})"},
      {"\\u00", "\\u00"},
      {"x\\", "x\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(unescapeHTML(c.in), c.out) << c.in;
}

TEST(UnescapeHTMLTest, NoEscapeKeepsTheSameBuffer) {
  std::string data(1 << 20, 'a');
  const char* before = data.data();
  std::string out = unescapeHTML(std::move(data));
  EXPECT_EQ(out.data(), before);
}

}  // namespace
}  // namespace qm::sessionfollow
