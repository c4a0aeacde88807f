/*
 * Checks which strings UnixAddress and TcpAddress accept and what the resulting address holds.
 * Accepted paths are read back through UnixPath, so both directions have to agree. Accepted hosts
 * are checked for their family and, through PortOf, for the port.
 */
#include "base/net/address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstddef>
#include <string>

namespace base {
namespace {

TEST(UnixAddressTest, PathsThatFitAndPathsThatDoNot) {
  struct Case {
    std::string path;
    bool ok;
  };
  // With kMaxUnixPath at 107, "/" plus 106 letters is 107 bytes and fits; one letter more is
  // refused. The last path is given its length, 8, because a plain literal would end at the zero
  // byte and pass as "/tmp/a".
  const Case cases[] = {
      {"/tmp/api.sock", true},
      {"/" + std::string(kMaxUnixPath - 1, 'x'), true},  // the longest that fits
      {"/" + std::string(kMaxUnixPath, 'x'), false},
      {"@" + std::string(kMaxUnixPath - 1, 'x'), true},
      {"", false},
      {std::string("/tmp/a\0b", 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    auto address = UnixAddress(c.path);
    ASSERT_EQ(address.has_value(), c.ok) << (address ? "" : address.error().Text());
    if (c.ok) {
      EXPECT_EQ(UnixPath(*address), c.path);
    }
  }
}

TEST(UnixAddressTest, AbstractNamesAreCountedNotTerminated) {
  auto address = UnixAddress("@qm");
  ASSERT_TRUE(address);
  // The kernel tells "@qm" from "@qm\0..." by the length alone.
  EXPECT_EQ(address->length, offsetof(sockaddr_un, sun_path) + 3);
  auto file = UnixAddress("/qm");
  ASSERT_TRUE(file);
  // Three characters and the terminating zero, which a file path counts and an abstract name does
  // not.
  EXPECT_EQ(file->length, offsetof(sockaddr_un, sun_path) + 4);
}

TEST(TcpAddressTest, NumericHostsOnly) {
  struct Case {
    const char* host;
    int family;  // 0: refused
  };
  const Case cases[] = {
      {"127.0.0.1", AF_INET}, {"localhost", AF_INET}, {"::1", AF_INET6}, {"[::1]", AF_INET6},
      {"example.com", 0},     {"127.0.0.1.5", 0},     {"", 0},           {"127.0.0.1:80", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto address = TcpAddress(c.host, 8080);
    if (c.family == 0) {
      EXPECT_FALSE(address);
      continue;
    }
    ASSERT_TRUE(address) << address.error().Text();
    EXPECT_EQ(address->family(), c.family);
    EXPECT_EQ(PortOf(*address), 8080);
  }
}

}  // namespace
}  // namespace base
