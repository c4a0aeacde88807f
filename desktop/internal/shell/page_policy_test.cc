#include "desktop/internal/shell/page_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::shell {
namespace {

TEST(ServePageTest, OnlyGetOfRootOnTheAppHost) {
  struct Case {
    std::string method;
    std::string url;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "quarrymint-desktop://app/", 200},
      {"GET", "quarrymint-desktop://app", 200},
      {"GET", "quarrymint-desktop://app/?x=1#top", 200},
      {"GET", "quarrymint-desktop://APP/", 200},
      {"GET", "quarrymint-desktop://app/app.js", 404},
      {"GET", "quarrymint-desktop://app//", 404},
      {"POST", "quarrymint-desktop://app/", 404},
      {"GET", "quarrymint-desktop://other/", 404},
      {"GET", "quarrymint-desktop://app.evil/", 404},
      {"GET", "quarrymint-desktop://user@app/", 404},
      {"GET", "quarrymint-desktop:app", 404},
      {"GET", "https://app/", 404},
  };
  for (const auto& c : cases) {
    SchemeAnswer answer = ServePage(c.method, c.url);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.url;
    EXPECT_EQ(answer.content_type.empty(), c.status != 200) << c.url;
    EXPECT_EQ(answer.content_security_policy.empty(), c.status != 200) << c.url;
  }
  // Frames and objects are refused by the engine itself.
  const std::string csp = ServePage("GET", "quarrymint-desktop://app/").content_security_policy;
  for (const char* directive : {"default-src 'none'", "connect-src http://127.0.0.1:* ws://127.0.0.1:*",
                                "frame-src 'none'", "child-src 'none'",
                                "object-src 'none'"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  }
  EXPECT_EQ(ServePage("GET", "quarrymint-desktop://app/").content_type, "text/html; charset=utf-8");
}

TEST(NavigationTest, MainFrameStaysOnTheAppAndWebLinksGoOutside) {
  struct Case {
    std::string url;
    bool main_frame;
    Navigation want;
  };
  const std::vector<Case> cases = {
      {"quarrymint-desktop://app/", true, Navigation::kAllow},
      {"quarrymint-desktop://app/#/terminals", true, Navigation::kAllow},
      {"https://example.com/docs", true, Navigation::kOpenExternally},
      {"HTTP://example.com", true, Navigation::kOpenExternally},
      {"http:///nohost", true, Navigation::kRefuse},
      // A link leaves the app only as a plain web address.
      {"https://user:secret@example.com/", true, Navigation::kRefuse},
      {"https://example.com/a b", true, Navigation::kRefuse},
      {"https://exa mple.com/", true, Navigation::kRefuse},
      {"https://example.com:8443/x?y=1#z", true, Navigation::kOpenExternally},
      {"file:///etc/passwd", true, Navigation::kRefuse},
      {"javascript:alert(1)", true, Navigation::kRefuse},
      {"data:text/html,<b>x</b>", true, Navigation::kRefuse},
      {"mailto:a@b.c", true, Navigation::kRefuse},
      {"about:blank", true, Navigation::kRefuse},
      {"quarrymint-desktop://other/", true, Navigation::kRefuse},
      // A frame inside the page loads nothing, whatever it asks for.
      {"quarrymint-desktop://app/", false, Navigation::kRefuse},
      {"about:blank", false, Navigation::kRefuse},
      {"about:srcdoc", false, Navigation::kRefuse},
      {"data:text/html,<script>x</script>", false, Navigation::kRefuse},
      {"https://example.com/", false, Navigation::kRefuse},
      {"", true, Navigation::kRefuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideNavigation(c.url, c.main_frame), c.want)
        << c.url << (c.main_frame ? " (main)" : " (sub)");
  }
}

TEST(NavigationTest, NewWindowsOpenOutsideOnlyForWebLinks) {
  struct Case {
    std::string url;
    Navigation want;
  };
  const std::vector<Case> cases = {
      {"https://example.com/", Navigation::kOpenExternally},
      {"http://example.com/", Navigation::kOpenExternally},
      {"https://user:secret@example.com/", Navigation::kRefuse},
      {"https://user@example.com/", Navigation::kRefuse},
      {"https://example.com/a b", Navigation::kRefuse},
      {"https://example.com/\n", Navigation::kRefuse},
      {"mailto:someone@example.com", Navigation::kRefuse},
      {"mailto://x", Navigation::kRefuse},
      {"file:///tmp/x", Navigation::kRefuse},
      {"quarrymint-desktop://app/", Navigation::kRefuse},
      {"ssh://host", Navigation::kRefuse},
      {"", Navigation::kRefuse},
  };
  for (const auto& c : cases) EXPECT_EQ(DecideNewWindow(c.url), c.want) << c.url;
}

TEST(MessageAcceptedTest, TextFromTheAppOriginOnly) {
  struct Case {
    std::string view_url;
    bool text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"quarrymint-desktop://app/", true, true},
      {"quarrymint-desktop://app/", false, false},
      {"https://example.com/", true, false},
      {"about:blank", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageAccepted(c.view_url, c.text), c.want) << c.view_url;
}

TEST(DeveloperModeTest, OnlyInsideTheBuildFolder) {
  struct Case {
    std::string exe;
    std::string build;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/home/dev/quarrymint/build/desktop/cmd/quarrymint-desktop", "/home/dev/quarrymint/build", true},
      {"/home/dev/quarrymint/build/x", "/home/dev/quarrymint/build/", true},
      {"/home/dev/quarrymint/build-release/x", "/home/dev/quarrymint/build", false},
      {"/usr/bin/quarrymint-desktop", "/home/dev/quarrymint/build", false},
      {"/home/dev/quarrymint/build", "/home/dev/quarrymint/build", false},
      {"/usr/bin/quarrymint-desktop", "", false},
      {"", "/home/dev/quarrymint/build", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DeveloperMode(c.exe, c.build), c.want) << c.exe;
}

}  // namespace
}  // namespace qm::shell
