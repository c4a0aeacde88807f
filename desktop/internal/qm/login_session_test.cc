/*
 * Checks which reported addresses may be opened: http and https ones with a host and no user part,
 * and nothing else.
 */
#include "desktop/internal/qm/login_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

TEST(OpenableVerifyURLTest, OnlyWebAddressesOpen) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"https://cp.example/device?code=AB", "https://cp.example/device?code=AB"},
      {"HTTP://cp.example/x", "http://cp.example/x"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://user@cp.example/", std::nullopt},
      {"--help", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((LoginEvent{.VerifyURL = c.url}.OpenableVerifyURL()), c.want) << c.url;
  }
}

}  // namespace
}  // namespace qm
