#include "desktop/internal/qm/web_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

TEST(WebLinkTest, AcceptsPlainWebAddressesInNormalForm) {
  struct Case {
    std::string in;
    std::optional<std::string> want;  // nullopt: refused
  };
  const std::vector<Case> cases = {
      // Accepted, written back as given but for the scheme.
      {"https://example.com", "https://example.com"},
      {"http://example.com/", "http://example.com/"},
      {"https://example.com:8443/a/b", "https://example.com:8443/a/b"},
      {"HTTPS://Example.COM/Path", "https://Example.COM/Path"},
      {"hTTp://localhost:3000", "http://localhost:3000"},
      {"https://127.0.0.1/x", "https://127.0.0.1/x"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"https://host:/", "https://host:/"},
      {"https://e.com/s?q=caf\u00e9&x={1}|\"2\"#top",
       "https://e.com/s?q=caf\u00e9&x={1}|\"2\"#top"},
      {"https://e.com/a%2Fb/(c)!*;=:@[d]", "https://e.com/a%2Fb/(c)!*;=:@[d]"},
      {"https://e.com?", "https://e.com?"},
      {"https://e.com/??", "https://e.com/??"},
      {"https://e.com/#", "https://e.com/"},  // an empty fragment is dropped
      {"https://e.com/x#a/b?c", "https://e.com/x#a/b?c"},
      {"https://e.com/x?a#", "https://e.com/x?a"},
      // Refused by the rules themselves.
      {"mailto:someone@example.com", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://user@example.com/", std::nullopt},
      {"https://user:secret@example.com/", std::nullopt},
      {"https://@example.com/", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"https://example.com/?q=a b", std::nullopt},  // even in the query
      {"https://example.com/a\tb", std::nullopt},
      {"https://example.com/a\u00a0b", std::nullopt},  // no-break space
      {" https://example.com/", std::nullopt},
      {"https://example.com/\n", std::nullopt},
      {"https:example.com", std::nullopt},   // opaque
      {"https:/example.com", std::nullopt},  // no host
      {"https:///path", std::nullopt},
      {"https://:443/", std::nullopt},  // a port but no host name
      {"https://[]/", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
      {"//example.com/", std::nullopt},
      // Refused as odd: a parser would rewrite or refuse them.
      {"https://example.com:http/", std::nullopt},
      {"https://a:1:2/", std::nullopt},
      {"https://ex%61mple.com/", std::nullopt},
      {"https://ex\u00e4mple.com/", std::nullopt},
      {"https://exa{mple.com/", std::nullopt},
      {"https://[fe80::1%25eth0]/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://e.com/caf\u00e9", std::nullopt},
      {"https://e.com/a<b>", std::nullopt},
      {"https://e.com/a%zz", std::nullopt},
      {"https://e.com/a%2", std::nullopt},
      {"https://e.com/#a#b", std::nullopt},
      {"https://e.com/#caf\u00e9", std::nullopt},
      {"https://e.com/\u202e", std::nullopt},  // a direction override is not printable
      {"https://e.com/?\x7f", std::nullopt},
      {"https://e.com/?\xff", std::nullopt},  // broken UTF-8
      {"https://e.com\\@evil.com/", std::nullopt},
  };
  for (const Case& c : cases) {
    base::Expected<std::string> got = WebLink(c.in);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
      EXPECT_TRUE(base::Is(got.error(), ErrNotAWebLink));
    }
  }
}

TEST(OpenWebLinkTest, OpensTheNormalFormOrNothing) {
  std::vector<std::string> opened;
  auto open = [&](std::string_view link) -> base::Expected<> {
    opened.emplace_back(link);
    return {};
  };
  EXPECT_TRUE(OpenWebLink("HTTP://example.com/x", open).has_value());
  base::Expected<> refused = OpenWebLink("mailto:a@b.c", open);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), ErrNotAWebLink));
  EXPECT_EQ(opened, std::vector<std::string>{"http://example.com/x"});

  const base::Error broken("opener failed");
  base::Expected<> failed =
      OpenWebLink("https://example.com/", [&](std::string_view) { return base::Fail(broken); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(base::Is(failed.error(), broken));
}

}  // namespace
}  // namespace qm
