/*
 * Pins the exact text of the control answers and the rules for reading a command: number parsing,
 * trimming, and which peer may connect. The balloon tests run against a small fake machine that
 * stores its target in a public field, so a test can set the starting state, send a command and
 * see the result in the next report.
 */
#include "vmhelper/process/control_answers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vmhelper/process/control_socket.h"

namespace vz {
namespace {

TEST(ControlAnswersTest, ErrorTextsAreEscapedIntoValidJSON) {
  // The samples cover what breaks a JSON string when copied as is: quotes, a backslash, control
  // characters and a byte that is not valid UTF-8.
  for (std::string text : {std::string("plain"), std::string("it's \"quoted\""),
                           std::string("back\\slash and\nnew line\x01"), std::string("\xff")}) {
    SCOPED_TRACE(text);
    std::string answer = errorAnswer(text);
    ASSERT_TRUE(answer.ends_with("}\n"));
    // The last argument turns exceptions off, so bad JSON yields a discarded value that the next
    // line can report with the answer's text.
    auto doc = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << answer;
    EXPECT_EQ(doc["ok"], false);
  }
  EXPECT_EQ(errorAnswer("unknown command"), "{\"ok\":false,\"error\":\"unknown command\"}\n");
  EXPECT_EQ(errorAnswer("say \"no\""), "{\"ok\":false,\"error\":\"say \\\"no\\\"\"}\n");
  EXPECT_EQ(okAnswer(), "{\"ok\":true}\n");
}

TEST(ControlAnswersTest, ParseMiBTakesWholeUnsignedNumbers) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"+512", 512},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"1.5", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseMiB(c.text), c.want) << c.text;
}

TEST(ControlAnswersTest, DecodeCommandTrimsAndReplacesBrokenUTF8) {
  EXPECT_EQ(decodeCommand("status\n"), "status");
  EXPECT_EQ(decodeCommand(" \t\r\nstop \n"), "stop");
  EXPECT_EQ(decodeCommand("balloon 12\n"), "balloon 12");
  // The single broken byte becomes U+FFFD, which is three bytes in UTF-8, and the text after it is
  // kept.
  EXPECT_EQ(decodeCommand("\xff"
                          "ok"),
            "\xEF\xBF\xBD"
            "ok");
  EXPECT_EQ(decodeCommand("\n\n"), "");
}

TEST(ControlAnswersTest, OnlyPeersOfTheOwnUserAreServed) {
  EXPECT_TRUE(peerAllowed(ucred{.pid = 1, .uid = 1000, .gid = 1000}, 1000));
  EXPECT_FALSE(peerAllowed(ucred{.pid = 1, .uid = 1001, .gid = 1000}, 1000));
  // Root is refused as well: the user id must be equal, and a higher privilege does not help.
  EXPECT_FALSE(peerAllowed(ucred{.pid = 1, .uid = 0, .gid = 0}, 1000));
}

// A machine with free-page reporting, as the own monitor has, or without a
// balloon at all.
class ReportingMachine : public GuestMachine {
 public:
  // Empty means the machine has no balloon. setBalloonTarget writes the same field that
  // balloonTargetMiB reads, so a report shows the size just set.
  std::optional<std::uint64_t> target;
  void start(StartDone) override {}
  std::optional<std::string> requestStop() override { return std::nullopt; }
  void connect(std::uint32_t, ConnectDone) override {}
  std::optional<std::uint64_t> balloonTargetMiB() const override { return target; }
  void setBalloonTarget(std::uint64_t mib) override { target = mib; }
  std::uint64_t balloonMinimumMiB() const override { return 64; }
  // Three different numbers, so that swapped counters would show in the report.
  std::optional<FreedReports> freedReports() const override {
    return FreedReports{.reportedMiB = 10, .reports = 2, .failedMiB = 1};
  }
};

TEST(ControlAnswersTest, BalloonReportCarriesFreePageCountersBeforeTheTarget) {
  ReportingMachine machine;
  machine.target = 4096;
  EXPECT_EQ(balloonAnswer("", machine, 4096, "running"),
            "{\"ok\":true,\"reportedMiB\":10,\"reports\":2,\"reportFailedMiB\":1,"
            "\"targetMiB\":4096,\"memoryMiB\":4096,\"minimumMiB\":64}\n");
  // The limits are 64 from the fake machine and 4096 from the memory argument. 0 and 4097 fall
  // outside and leave the target alone, while 64 is accepted and shows up in the same answer.
  EXPECT_EQ(balloonAnswer("0", machine, 4096, "running"),
            errorAnswer("the size must be between 64 and 4096 MiB"));
  EXPECT_EQ(balloonAnswer("4097", machine, 4096, "running"),
            errorAnswer("the size must be between 64 and 4096 MiB"));
  EXPECT_NE(balloonAnswer("64", machine, 4096, "running").find("\"targetMiB\":64,"),
            std::string::npos)
      << "the bounds are inclusive";
  // The fake still offers free-page counters here, yet the answer is the error, because the
  // balloon is checked first.
  machine.target.reset();
  EXPECT_EQ(balloonAnswer("", machine, 4096, "running"),
            errorAnswer("this VM has no memory balloon"));
}

}  // namespace
}  // namespace vz
