/*
 * Feeds fixed inputs to the request line check, the Origin allow list and the quoting of Origin
 * values. For the request line, check() writes the bytes into one end of a socket pair, closes
 * that end, runs RequestLinePresents over a BufferedReader on the other, and then reads the bytes
 * back from the same reader. The read back shows that the check consumed nothing, so the same
 * reader can still deliver the request whole. The Origin tests call their functions directly on
 * strings.
 */
#include "desktop/internal/bridge/relaysecurity/relaysecurity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/net/dial.h"

namespace qm::relaysecurity {
namespace {

constexpr std::string_view kTicket = "Tk3_x-9";

// What RequestLinePresents answers for bytes a client sent (and then closed
// its side), and whether the bytes are all still there to read.
struct Seen {
  bool presents;
  bool left_buffered;
};
// Write and close come before the first read, on one thread, so the bytes must fit what the socket
// pair holds unread. The close lets a line without a line feed end instead of waiting for more.
Seen check(const std::string& bytes, std::size_t buffer = 4096) {
  auto p = base::SocketPair();
  EXPECT_TRUE(p.has_value());
  EXPECT_TRUE(p->second.Write(base::Context(), bytes).has_value());
  p->second.Close();
  base::BufferedReader in(p->first, base::Context(), buffer);
  const bool presents = RequestLinePresents(in, kTicket);
  std::string rest(bytes.size(), '\0');
  const bool whole = in.ReadFull(rest).has_value() && rest == bytes;
  return {presents, whole};
}

TEST(RelaySecurityTest, RequestLinePresents) {
  struct Case {
    std::string line;
    bool want;
  };
  const std::vector<Case> cases = {
      {"GET /Tk3_x-9 HTTP/1.1\r\n", true},
      {"GET /Tk3_x-9?reconnect=1 HTTP/1.1\r\n", true},
      {"GET /Tk3%5Fx-9 HTTP/1.1\r\n", true},  // the path is compared decoded
      {"GET http://127.0.0.1:4000/Tk3_x-9 HTTP/1.1\r\n", true},
      {"GET /Tk3_x-9/ HTTP/1.1\r\n", false},
      {"GET /Tk3_x-8 HTTP/1.1\r\n", false},
      {"GET /Tk3_x- HTTP/1.1\r\n", false},
      {"GET / HTTP/1.1\r\n", false},
      {"GET /Tk3_x-9\r\n", false},
      {"GET /Tk3_x-9 HTTP/1.1 extra\r\n", false},
      {"GET Tk3_x-9 HTTP/1.1\r\n", false},
      {"GET /Tk3%zz HTTP/1.1\r\n", false},
      {"GET /Tk3_x-9 HTTP/1.1", false},  // the stream ends before a line feed
  };
  for (const Case& c : cases) {
    const std::string bytes = c.line + "Host: 127.0.0.1\r\n\r\n";
    // A case without a line feed is sent bare: the appended headers would bring one, and the
    // stream would no longer end inside the line.
    Seen seen = check(c.line.ends_with("\n") ? bytes : c.line);
    EXPECT_EQ(seen.presents, c.want) << c.line;
    EXPECT_TRUE(seen.left_buffered) << c.line;
  }
}

TEST(RelaySecurityTest, ALineLongerThanTheBufferPresentsNothing) {
  // 13 + 100 + 11 = 124 bytes, so the line overflows a 64-byte buffer and fits one of 256.
  const std::string line = "GET /Tk3_x-9?" + std::string(100, 'q') + " HTTP/1.1\r\n";
  EXPECT_FALSE(check(line, 64).presents);
  EXPECT_TRUE(check(line, 256).presents);
}

TEST(RelaySecurityTest, OriginAdmitted) {
  const std::vector<std::string> allowed = {"quarrymint-desktop://app", "http://127.0.0.1:5173"};
  // An empty origin is admitted, while any other must equal an entry exactly: case and a trailing
  // slash count.
  EXPECT_TRUE(OriginAdmitted("", allowed));
  EXPECT_TRUE(OriginAdmitted("quarrymint-desktop://app", allowed));
  EXPECT_TRUE(OriginAdmitted("http://127.0.0.1:5173", allowed));
  EXPECT_FALSE(OriginAdmitted("Quarrymint-desktop://app", allowed));
  EXPECT_FALSE(OriginAdmitted("quarrymint-desktop://app/", allowed));
  EXPECT_FALSE(OriginAdmitted("null", allowed));
  EXPECT_FALSE(OriginAdmitted("quarrymint-desktop://app", {}));
}

TEST(RelaySecurityTest, QuotedOrigin) {
  EXPECT_EQ(QuotedOrigin({}), "none");
  const std::vector<std::string> two = {"quarrymint-desktop://app", "evil\"\n"};
  EXPECT_EQ(QuotedOrigin(two), R"("quarrymint-desktop://app", "evil\"\n")");
  // 121 bytes are cut to 120 and marked with an ellipsis; exactly 120 stay as they are.
  const std::vector<std::string> long_one = {std::string(121, 'o')};
  EXPECT_EQ(QuotedOrigin(long_one), "\"" + std::string(120, 'o') + "…\"");
  const std::vector<std::string> exact = {std::string(120, 'o')};
  EXPECT_EQ(QuotedOrigin(exact), "\"" + std::string(120, 'o') + "\"");
}

}  // namespace
}  // namespace qm::relaysecurity
