// A whole App on loopback for terminal pane tests: the fake attach child
// behind the fake tool, a fake clock, and the page's websocket client.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINAL_ROAD_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINAL_ROAD_TEST_UTIL_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/net/beast_stream.h"
#include "base/net/dial.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/terminal_panes_test_util.h"
#include "desktop/internal/bridge/terminalpool/terminalpool.h"
#include "desktop/internal/qm/launcher.h"
#include "testing/fake_attach/fake_attach.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/temp_dir.h"

namespace qm::bridge {

namespace roadtest {
using namespace std::chrono_literals;
namespace ws = boost::beast::websocket;
using P = TerminalPanesTestPeer;
// The fixture lists this origin in the host's TerminalOrigins and Page sends it in its handshake,
// so both ends of a test share one value.
inline const std::string kOrigin = "quarrymint-desktop://app";
// Bounds WaitPhase and WaitParked. A wait that runs out returns false and fails nothing by itself,
// so the caller has to check the result.
inline constexpr auto kWait = std::chrono::seconds(10);
}  // namespace roadtest
using namespace roadtest;

// The page's client of one relay.
struct Page {
  // The stream is built on this context, so it is declared first and destroyed last.
  boost::asio::io_context io;
  std::optional<ws::stream<base::WebsocketLayer>> stream;
  // Holds the result of the latest dial, handshake, read or write. ReadUntil starts no read while
  // it is set.
  boost::system::error_code ec;

  explicit Page(const std::string& url) {
    const std::string rest = url.substr(std::string("ws://").size());
    const std::size_t colon = rest.find(':'), slash = rest.find('/');
    auto sock = base::DialTCP(base::Context(), rest.substr(0, colon),
                              static_cast<std::uint16_t>(std::stoi(rest.substr(colon + 1))));
    if (!sock) {
      ec = boost::asio::error::connection_refused;
      return;
    }
    stream.emplace(std::move(*sock), base::Context(), io);
    // The decorator edits the upgrade request, so it has to be set before the handshake sends it.
    stream->set_option(ws::stream_base::decorator(
        [](ws::request_type& req) { req.set(boost::beast::http::field::origin, kOrigin); }));
    stream->handshake(rest.substr(0, colon), rest.substr(slash), ec);
    if (!ec) stream->binary(true);
  }
  // Reads until text came (or the connection failed); all that came.
  std::string ReadUntil(const std::string& text) {
    // Searches all that came so far rather than one message, so a text split as "he" and "llo" is
    // still found as "hello".
    std::string got;
    while (!ec && got.find(text) == std::string::npos) {
      boost::beast::flat_buffer buf;
      stream->read(buf, ec);
      got += boost::beast::buffers_to_string(buf.data());
    }
    return got;
  }
  void Write(const std::string& text) {
    stream->write(boost::asio::buffer(text.data(), text.size()), ec);
  }
};

class TerminalRoadTest : public ::testing::Test {
 protected:
  explicit TerminalRoadTest(qmtest::FakeAttach attach = {.greet = "$ "}) {
    // The launcher below names this stub as the app's executable. The temporary stream closes the
    // file at the end of the statement; the execute bit then has to be added, as a newly written
    // file lacks it.
    std::ofstream(dir_.Join("quarrymint-desktop")) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(dir_.Join("quarrymint-desktop"),
                                 std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_.Join("bin"));
    tool_.emplace(dir_.Join("bin"));
    tool_->On(qmtest::Match::Prefix({"terminal", "attach"}),
              qmtest::FakeAttachReply(attach));
    const std::string exe = dir_.Join("quarrymint-desktop");
    const Launcher launcher{.Executable = [exe] { return exe; }, .Env = {"PATH=/usr/bin:/bin"}};
    Host h = rec_.MakeHost();
    h.TerminalsEnabled = true;
    h.TerminalOrigins = {kOrigin};
    // The app reads the time from clock_ on whatever thread asks, so the value is atomic and a
    // test can move it while the app runs.
    h.Now = [this] { return Clock::time_point(Clock::duration(clock_.load())); };
    h.StartTerminalStreams = [launcher](const base::Context& ctx, const TerminalKey& key) {
      return terminalpool::StartTerminalStreamsFenced(ctx, key, {}, launcher);
    };
    app_ = New(std::move(h));
    P::List(*app_, {SessionRow("team", "a", {{"main", 1}}), SessionRow("team", "b", {{"main", 1}})});
  }
  // Closes the app while the recorder, the fake tool and the directory still exist.
  ~TerminalRoadTest() override { app_->Close(); }

  // The answer has the form "true,<json>", and the JSON starts after those five characters. The
  // name is pasted in unescaped, so it must not hold quotes or backslashes.
  nlohmann::json Open(const std::string& name) {
    const std::string answer =
        SendCall(*app_, rec_, "openTerminalPane", R"(["team",")" + name + R"(","",false,false])");
    EXPECT_THAT(answer, ::testing::StartsWith("true,")) << answer;
    // EXPECT_THAT does not stop the test, so a rejection returns a null value here instead of
    // reaching the parser.
    if (answer.rfind("true,", 0) != 0) return {};
    return nlohmann::json::parse(answer.substr(5));
  }
  bool WaitPhase(const std::string& phase) {
    // The deadline uses the real steady clock, because the fake one moves only when a test changes
    // clock_.
    const auto giveUp = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < giveUp) {
      if (P::Pane(*app_).value("phase", "") == phase) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool WaitParked(std::vector<std::uint64_t> want) {
    const auto giveUp = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < giveUp) {
      // Compares whole vectors, so the order of the ids counts too.
      if (P::Parked(*app_) == want) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  qmtest::TempDir dir_{"qm-terminal-road-"};
  std::optional<qmtest::FakeTool> tool_;
  HostRecorder rec_;
  std::atomic<Clock::rep> clock_{
      std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24 * 365 * 50)).count()};
  // Declared last so that it is destroyed first: the host's Now callback reads clock_ through this
  // fixture.
  std::unique_ptr<App> app_;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINAL_ROAD_TEST_UTIL_H_
