// The answer reader on real connections to the fake daemon: the body bound
// byte for byte in every framing, and reading a body a piece at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "desktop/internal/qm/apiread/wire.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::apiread {
namespace {

using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  // A connection on which GET target has been sent.
  std::unique_ptr<sockdial::Conn> Asked(const std::string& target) {
    base::Expected<base::Socket> socket = base::DialUnix(base::Context(), daemon_->SocketPath());
    EXPECT_TRUE(socket.has_value()) << socket.error().Text();
    if (!socket) return nullptr;
    std::unique_ptr<sockdial::Conn> conn = sockdial::ConnOver(std::move(*socket));
    base::Expected<std::string> bytes =
        requestBytes({.Method = "GET", .Target = target}, {}, "application/json", false);
    EXPECT_TRUE(bytes.has_value());
    EXPECT_TRUE(conn->Write(*bytes).has_value());
    return conn;
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(WireTest, TheBodyBoundHoldsInEveryFraming) {
  constexpr std::size_t kLimit = 10000;
  struct Case {
    const char* name;
    Response response;
    bool fits;
  };
  const std::string exactly(kLimit, 'a');
  const std::string over = exactly + "b";
  const std::vector<Case> cases = {
      {"length, exactly the limit", Response::Text(200, exactly), true},
      {"length, one byte over", Response::Text(200, over), false},
      {"chunked, exactly the limit", Response::Text(200, exactly).Chunked(333), true},
      {"chunked, one byte over", Response::Text(200, over).Chunked(333), false},
      {"chunked in one piece, one byte over", Response::Text(200, over).Chunked(), false},
      {"close delimited, exactly the limit", Response::Text(200, exactly).CloseDelimited(), true},
      {"close delimited, one byte over", Response::Text(200, over).CloseDelimited(), false},
      {"empty", Response::Text(200, ""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    daemon_->Serve(Route::Exact("GET", "/b"), c.response);
    std::unique_ptr<sockdial::Conn> conn = Asked("/b");
    ASSERT_NE(conn, nullptr);
    answerReader reader(*conn, false);
    ASSERT_TRUE(reader.ReadHead().has_value());
    EXPECT_EQ(reader.Status(), 200);
    base::Expected<std::string> body = reader.ReadBody(kLimit, SharedBodyBudget(), base::Context());
    if (c.fits) {
      ASSERT_TRUE(body.has_value()) << body.error().Text();
      EXPECT_EQ(*body, c.response.body);
    } else {
      ASSERT_FALSE(body.has_value());
      EXPECT_TRUE(base::Is(body.error(), errBodyTooLarge)) << body.error().Text();
    }
  }
}

TEST_F(WireTest, ReadsABodyAPieceAtATime) {
  std::string body;
  for (int i = 0; i < 3000; ++i) body += std::to_string(i) + ",";
  for (const Response& response :
       {Response::Text(200, body).Chunked(101), Response::Text(200, body).CloseDelimited(),
        Response::Text(200, body)}) {
    daemon_->ClearRoutes();
    daemon_->Serve(Route::Exact("GET", "/b"), response);
    std::unique_ptr<sockdial::Conn> conn = Asked("/b");
    ASSERT_NE(conn, nullptr);
    answerReader reader(*conn, false);
    ASSERT_TRUE(reader.ReadHead().has_value());
    std::string got;
    std::byte piece[64];
    for (;;) {
      base::Expected<std::size_t> n = reader.ReadSome(piece);
      if (!n) {
        EXPECT_TRUE(base::Is(n.error(), base::ErrEOF)) << n.error().Text();
        break;
      }
      ASSERT_GT(*n, 0u);
      got.append(reinterpret_cast<const char*>(piece), *n);
    }
    EXPECT_EQ(got, body);
  }
}

TEST_F(WireTest, HeaderFieldsAreCopiedInOrder) {
  daemon_->Serve(Route::Exact("GET", "/h"), Response::Json(200, "{}")
                                                .WithHeader("X-Quarrymint-List-Scopes", "a")
                                                .WithHeader("X-Quarrymint-List-Scopes", "b"));
  std::unique_ptr<sockdial::Conn> conn = Asked("/h");
  ASSERT_NE(conn, nullptr);
  answerReader reader(*conn, false);
  ASSERT_TRUE(reader.ReadHead().has_value());
  const Header h = reader.CopyHeader();
  EXPECT_EQ(h.Values("x-quarrymint-list-scopes"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(h.Get("Content-Type"), "application/json");
}

TEST(RequestBytesTest, RefusesWhatCannotBeWritten) {
  struct Case {
    const char* name;
    localapi::Request req;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain", {.Method = "PATCH", .Target = "/apis/x?a=b%20c"}, true},
      {"empty method", {.Method = "", .Target = "/x"}, false},
      {"method with a space", {.Method = "GE T", .Target = "/x"}, false},
      {"method with a line end", {.Method = "GET\r\nX: y", .Target = "/x"}, false},
      {"target without a leading slash", {.Method = "GET", .Target = "x"}, false},
      {"target with a line end", {.Method = "GET", .Target = "/x\r\nHost: evil"}, false},
      {"target with a NUL", {.Method = "GET", .Target = std::string("/x\0y", 4)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requestBytes(c.req, "", "application/json", false).has_value(), c.ok);
  }
}

TEST(RequestBytesTest, BodyFieldsOnlyWithABody) {
  const localapi::Request req{.Method = "POST", .Target = "/x"};
  const std::string with = requestBytes(req, R"({"a":1})", "application/json", false).value();
  EXPECT_TRUE(with.starts_with("POST /x HTTP/1.1\r\n"));
  EXPECT_NE(with.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_NE(with.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(with.ends_with("\r\n\r\n{\"a\":1}"));

  const std::string without = requestBytes(req, "", "text/event-stream", false).value();
  EXPECT_EQ(without.find("Content-Type"), std::string::npos);
  EXPECT_EQ(without.find("Content-Length"), std::string::npos);
  EXPECT_NE(without.find("Accept: text/event-stream\r\n"), std::string::npos);
  EXPECT_TRUE(without.ends_with("\r\n\r\n"));
}

}  // namespace
}  // namespace qm::apiread
