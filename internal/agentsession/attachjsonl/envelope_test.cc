/*
 * Pins the exact bytes the envelope encoder puts on the stream, and the cases in which it writes
 * nothing. Most checks go through a helper that runs Write with a collecting callback, so they
 * cover the builder, the version stamp, the encoding and the line end together.
 */
#include "internal/agentsession/attachjsonl/envelope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qm::attachjsonl {
namespace {

// Keeps one entry per callback call, so a dropped line shows as an empty list and a line split
// over two calls as two entries. The view is copied because it need not outlive the call.
std::vector<std::string> written(const Envelope& env) {
  std::vector<std::string> lines;
  Write([&](std::string_view l) { lines.emplace_back(l); }, env);
  return lines;
}

TEST(WriteTest, GoldenLines) {
  struct Case {
    const char* what;
    Envelope env;
    std::string line;
  };
  // Lines are compared byte for byte, so a changed member order or a newly written empty member
  // fails here. The refused result passes input 17 and expects it to be gone; the failed recovery
  // expects frames 0 but no positions.
  const Case cases[] = {
      {"sendable hello", Hello("team", "s1", "u-1", false),
       R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u-1","inputKinds":["turn","permission","interrupt"]})"
       "\n"},
      {"read-only hello", Hello("team", "s1", "u-1", true),
       R"({"v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u-1"})"
       "\n"},
      {"refused result", Result(3, 17, base::Error("busy")),
       R"({"v":1,"kind":"result","line":3,"accepted":false,"reason":"busy"})"
       "\n"},
      {"accepted result", Result(3, 17, std::nullopt),
       R"({"v":1,"kind":"result","line":3,"input":17,"accepted":true})"
       "\n"},
      {"html stays", Frame(R"({"note":{"text":"<b>a & b</b>"}})"),
       R"({"v":1,"kind":"frame","frame":{"note":{"text":"<b>a & b</b>"}}})"
       "\n"},
      {"padding of raw frame dropped", RecoveredFrame("{ \"event\" :\n {\"seq\": 4} }\n"),
       R"({"v":1,"kind":"frame","frame":{"event":{"seq":4}},"recovered":true})"
       "\n"},
      {"gap with recovery",
       Gap(R"({"gap":{"cause":"sink-truncated"}})",
           Recovery{"partial", 2, {{0, 4, "event"}, {1, 2, "transition"}}}),
       R"({"v":1,"kind":"frame","frame":{"gap":{"cause":"sink-truncated"}},"recovery":{"state":"partial","frames":2,"positions":[{"run":0,"seq":4,"stream":"event"},{"run":1,"seq":2,"stream":"transition"}]}})"
       "\n"},
      {"failed recovery keeps frames 0", Gap(R"({"gap":{}})", Recovery{"failed", 0, {}}),
       R"({"v":1,"kind":"frame","frame":{"gap":{}},"recovery":{"state":"failed","frames":0}})"
       "\n"},
      {"bye", Bye("rested"), "{\"v\":1,\"kind\":\"bye\",\"reason\":\"rested\"}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = written(c.env);
    // Must be an assertion that stops the test, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0], c.line) << c.what;
  }
}

TEST(WriteTest, VersionIsAlwaysSetOnTheCopy) {
  Envelope e = Bye("stream-ended");
  e.V = 7;
  EXPECT_EQ(written(e)[0], "{\"v\":1,\"kind\":\"bye\",\"reason\":\"stream-ended\"}\n");
  // The caller's envelope keeps its 7, which shows that Write stamped a copy.
  EXPECT_EQ(e.V, 7);
}

TEST(WriteTest, FrameThatIsNotExactlyOneValueIsDropped) {
  // In turn: two values back to back, text after a complete value, an object that never closes,
  // and two values parted by a line end.
  for (const char* frame : {"{}{}", "{\"a\":1}</script><script>x()", "{", "{\"a\":1}\n{\"b\":2}"}) {
    EXPECT_TRUE(written(Frame(frame)).empty()) << frame;
    EXPECT_FALSE(MarshalFrame(Frame(frame))) << frame;
  }
}

TEST(MarshalFrameTest, ValueWithoutHTMLEscapesOrLineEnd) {
  // Given with text first but expected with n first, because the object sorts its names.
  nlohmann::json v = {{"text", "<a>&"}, {"n", 1}};
  base::Expected<std::string> got = MarshalFrame(v);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, R"({"n":1,"text":"<a>&"})");
}

}  // namespace
}  // namespace qm::attachjsonl
