// The terminal relay over real loopback TCP, with Beast's websocket client
// as the page and an in-memory attach client as the child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/internal/bridge/terminal_relay_test_util.h"

namespace qm::bridge {
namespace {

using namespace std::chrono_literals;
using namespace terminalrelaytest;
namespace ws = boost::beast::websocket;

TEST_F(RelayTest, ThePageConnectsOnceAndTalksToTheAttach) {
  auto child = std::make_shared<FakeChild>();
  const Target t = Start(child);
  WaitPhase("listening");
  // A connection without the ticket is refused and spends nothing.
  EXPECT_EQ(StatusLine(t, Upgrade("/", {kOrigin})), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(StatusLine(t, "garbage\r\n\r\n"), "HTTP/1.1 400 Bad Request");

  Page page(t, kOrigin);
  ASSERT_FALSE(page.ec) << page.ec.message();
  WaitPhase("connected");
  page.stream->write(boost::asio::buffer(std::string("ls\n")), page.ec);
  ASSERT_FALSE(page.ec);
  EXPECT_EQ(page.ReadMessage(), "ls\n");

  // The child's end: its last output, then a normal close.
  child->Say("bye\n");
  Result end;
  end.ExitCode = 1;
  end.Stderr = "terminal attach s1: this session is Stopped, and attaching needs it Running\n";
  child->End(end);
  std::string rest;
  while (rest.size() < 4) {
    const std::string m = page.ReadMessage();
    if (page.ec) break;
    rest += m;
  }
  EXPECT_EQ(rest, "bye\n");
  page.ReadMessage();
  EXPECT_TRUE(page.ec);
  EXPECT_EQ(page.stream->reason().code, ws::close_code::normal);
  const std::string pane = WaitPhase("ended");
  EXPECT_THAT(pane, ::testing::HasSubstr(R"("end":"refused")"));
  EXPECT_TRUE(
      log_.WaitFor("terminal relay: the attach ended on its own, read as refused", kTestWait));
  // The ticket was spent: nothing more is accepted.
  Page again(t, kOrigin);
  EXPECT_TRUE(again.ec);
}

TEST_F(RelayTest, RefusedPresentations) {
  struct Case {
    const char* name;
    std::vector<std::string> origins;
    std::string version;
    std::string status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"foreign origin",
       {"https://example.test"},
       "13",
       "HTTP/1.1 403 Forbidden",
       "terminal relay: refused the connection: its Origin names a web page this app does not "
       "serve"},
      {"two origins",
       {kOrigin, kOrigin},
       "13",
       "HTTP/1.1 403 Forbidden",
       "terminal relay: refused the connection: its Origin names a web page this app does not "
       "serve"},
      {"version 8",
       {kOrigin},
       "8",
       "HTTP/1.1 400 Bad Request",
       "terminal relay: refused the connection: not WebSocket version 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Target t = Start(std::make_shared<FakeChild>());
    WaitPhase("listening");
    EXPECT_EQ(StatusLine(t, Upgrade(t.path, c.origins, c.version)), c.status);
    WaitPhase("refused");
    EXPECT_TRUE(log_.Contains(c.line));
    Page late(t, kOrigin);
    EXPECT_TRUE(late.ec);
  }
}

TEST_F(RelayTest, WithoutOriginTheTicketAloneAdmits) {
  auto child = std::make_shared<FakeChild>();
  const Target t = Start(child);
  Page page(t, "");
  ASSERT_FALSE(page.ec) << page.ec.message();
  child->Say("$ ");
  EXPECT_EQ(page.ReadMessage(), "$ ");
}

// A head that presents the ticket but is too long or too slow to read.
TEST_F(RelayTest, BoundedHeads) {
  struct Case {
    const char* name;
    std::size_t pad;
  };
  const std::vector<Case> cases = {
      {"oversized", terminalHandshakeBytes},
      {"slow", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Target t = Start(std::make_shared<FakeChild>());
    const std::string line = "GET " + t.path + " HTTP/1.1\r\n";
    // The slow head never ends; the oversized one ends too late.
    std::string request = line;
    if (c.pad > 0) {
      request = Upgrade(t.path, {kOrigin});
      request.insert(line.size(), "X-Pad: " + std::string(c.pad, 'p') + "\r\n");
    }
    EXPECT_EQ(StatusLine(t, request), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(log_.WaitFor(
        "terminal relay: refused a malformed request that presented the pane's ticket", kTestWait));
    WaitPhase("refused");
  }
}

TEST_F(RelayTest, TicketsExpire) {
  Start(std::make_shared<FakeChild>(), 200ms);
  WaitPhase("expired");
  EXPECT_TRUE(log_.Contains("terminal relay: the pane's ticket expired unused"));

  // Accepted in time, presented too late.
  const Target t = Start(std::make_shared<FakeChild>(), 300ms);
  EXPECT_EQ(StatusLine(t, Upgrade(t.path, {kOrigin}), 600ms), "HTTP/1.1 403 Forbidden");
  WaitPhase("refused");
  EXPECT_TRUE(
      log_.Contains("terminal relay: refused the pane's ticket, presented after it expired"));
}

TEST_F(RelayTest, AnAttachThatCannotStart) {
  const Target t = Start(nullptr);
  Page page(t, kOrigin);
  ASSERT_FALSE(page.ec) << page.ec.message();
  page.ReadMessage();
  // The relay closes its socket right after its close frame, so the
  // client's teardown may fail; the frame's code is what counts.
  EXPECT_TRUE(page.ec);
  EXPECT_EQ(page.stream->reason().code, ws::close_code::internal_error);
  EXPECT_THAT(WaitPhase("ended"), ::testing::HasSubstr(R"("end":"unstarted")"));
  EXPECT_TRUE(log_.Contains("terminal relay: couldn't start the attach: no attach here"));
}

TEST_F(RelayTest, StoppedWhileListening) {
  Start(std::make_shared<FakeChild>());
  const std::string listening = WaitPhase("listening");
  auto relay = TerminalRelayTestPeer::Shown(*t_.app);
  ASSERT_NE(relay, nullptr);
  t_.app->stopTerminalRelay(relay);
  EXPECT_EQ(AppTestPeer::CopyUnderLock(*t_.app).TerminalPane.Text, listening);
  // A second stop is harmless.
  t_.app->stopTerminalRelay(relay);
}

TEST_F(RelayTest, ThePageLeaving) {
  auto child = std::make_shared<FakeChild>();
  const Target t = Start(child);
  {
    Page page(t, kOrigin);
    ASSERT_FALSE(page.ec);
    WaitPhase("connected");
    page.stream->close(ws::close_code::normal, page.ec);
  }
  WaitPhase("closed");
}

}  // namespace
}  // namespace qm::bridge
