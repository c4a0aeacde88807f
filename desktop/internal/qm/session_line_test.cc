/*
 * Feeds hand-built lines to ParseSessionLine and checks the verdict, the exact error text and the
 * fields returned. Small builders wrap the changing part of a line in a valid envelope, so a row
 * differs from a good line in the one thing it tests. A table covers the rules for each kind, and
 * two further tests cover the result of a hello and very long input.
 */
#include "desktop/internal/qm/session_line.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

// Members without braces, so that hello() can append more before closing the object.
constexpr const char* kHello =
    R"("v":1,"kind":"hello","namespace":"team","session":"s1","uid":"u1")";

std::string hello(const std::string& extra = "") { return std::string("{") + kHello + extra + "}"; }
// extra is pasted in after the frame value and must bring its own leading comma, as in
// ,"reason":"x".
std::string frame(const std::string& frameText, const std::string& extra = "") {
  return R"({"v":1,"kind":"frame","frame":)" + frameText + extra + "}";
}
// Here the comma is already in place, so members starts directly with a name.
std::string result(const std::string& members) {
  return R"({"v":1,"kind":"result",)" + members + "}";
}
// Built on a gap because validFrame accepts recovery on no other kind; a failing row then fails
// for its recovery or extra part and not for the frame.
std::string gapWith(const std::string& recovery, const std::string& extra = "") {
  return frame(R"({"gap":{"cause":"sink-truncated"}})", R"(,"recovery":)" + recovery + extra);
}

// Each row is a line and the full message expected for it. Rows expecting "invalid session stream
// envelope" fail in the decoder; the others fail in the version check, the kind check or a
// validator, so the text also shows which stage refused the line.
TEST(ParseSessionLineTest, Table) {
  struct Case {
    std::string line;
    std::string err;  // empty: valid
  };
  // Some rows differ only in presence against value. A hello without inputKinds is valid while
  // inputKinds null is not, and a result without "accepted" fails although its other members are
  // good. For recovery, frames 2 with a single position fails on the count, and the same position
  // given twice fails as a duplicate although the count agrees.
  const Case cases[] = {
      // hello
      {hello(), ""},
      {hello(R"(,"inputKinds":["turn","permission","interrupt"])"), ""},
      {hello(R"(,"inputKinds":["interrupt","turn","permission"])"), ""},
      {hello(R"(,"inputKinds":["turn","turn","permission"])"), "invalid session hello"},
      {hello(R"(,"inputKinds":["turn","permission","interrupt","turn"])"), "invalid session hello"},
      {hello(R"(,"inputKinds":null)"), "invalid session hello"},
      {R"({"v":1,"kind":"hello","namespace":"team","session":"s1"})", "invalid session hello"},
      {R"({"v":1,"kind":"hello","namespace":"","session":"s1","uid":"u"})",
       "invalid session hello"},
      {hello(R"(,"line":1)"), "invalid session hello"},
      // A key the decoder fills ignoring case is still not a hello key.
      {R"({"v":1,"Kind":"hello","namespace":"team","session":"s1","uid":"u1"})",
       "invalid session hello"},
      // envelope
      {R"({"v":2,"kind":"hello"})", "unsupported session stream version 2"},
      {R"({"kind":"bye","reason":"x"})", "unsupported session stream version 0"},
      {R"({"v":1,"kind":"ping"})", R"(unsupported session stream message "ping")"},
      {R"({"v":1,"kind":"bye","reason":"x","extra":1})",
       R"(invalid session stream envelope: json: unknown field "extra")"},
      {R"({"v":"1","kind":"bye","reason":"x"})",
       "invalid session stream envelope: json: cannot decode a string into field v of type int"},
      {R"({"v":1.0,"kind":"bye","reason":"x"})",
       "invalid session stream envelope: json: cannot decode number 1.0 into field v of type int"},
      {R"({"v":1,"kind":"bye","reason":"x"}{"v":1,"kind":"bye","reason":"y"})",
       "invalid session stream envelope: more than one JSON value"},
      {R"({"v":1,"kind":"bye","reason":"x"} trailing)",
       "invalid session stream envelope: more than one JSON value"},
      {"{\"v\":1,\"kind\":\"bye\",\"reason\":\"x\"}  \t", ""},
      {R"([1])",
       "invalid session stream envelope: json: cannot decode an array into field "
       "(the envelope) of type sessionEnvelope"},
      // frame
      {frame(R"({"event":{"run":1,"seq":2}})"), ""},
      {frame(R"({"event":{"run":1},"turn":{"run":1,"seq":2}})"), ""},
      {frame(R"({"event":{},"note":{}})"), "invalid session frame"},
      {frame(R"({"event":null})"), "invalid session frame"},
      {frame(R"({"event":{},"turn":[]})"), "invalid session frame"},
      {frame(R"({"input":{},"x":{}})"), "invalid session frame"},
      {frame(R"({"note":{"text":"hi"}})"), ""},
      {frame(R"({"ask":[]})"), "invalid session frame"},
      {frame(R"({"other":{}})"), "invalid session frame"},
      {frame("null"), "invalid session frame"},
      {frame("[]"), "invalid session frame"},
      {R"({"v":1,"kind":"frame"})", "invalid session frame"},
      {frame(R"({"note":{}})", R"(,"reason":"x")"), "invalid session frame"},
      // recovery
      {gapWith(R"({"state":"failed","frames":0})"), ""},
      {gapWith(
           R"({"state":"complete","frames":2,"positions":[{"run":1,"seq":2,"stream":"event"},{"run":0,"seq":3,"stream":"transition"}]})"),
       ""},
      {frame(R"({"event":{}})", R"(,"recovery":{"state":"failed","frames":0})"),
       "invalid session frame"},
      {gapWith(R"({"state":"failed","frames":0})", R"(,"recovered":true)"),
       "invalid session frame"},
      {gapWith(R"({"state":"partial","frames":0})"), "invalid session frame"},
      {gapWith(
           R"({"state":"complete","frames":2,"positions":[{"run":1,"seq":2,"stream":"event"}]})"),
       "invalid session frame"},
      {gapWith(
           R"({"state":"partial","frames":1,"positions":[{"run":1,"seq":0,"stream":"event"}]})"),
       "invalid session frame"},
      {gapWith(
           R"({"state":"partial","frames":2,"positions":[{"run":1,"seq":2,"stream":"event"},{"run":1,"seq":2,"stream":"event"}]})"),
       "invalid session frame"},
      {gapWith(
           R"({"state":"partial","frames":1,"positions":[{"run":1,"seq":2,"stream":"other"}]})"),
       "invalid session frame"},
      {gapWith(R"({"state":"done","frames":1})"), "invalid session frame"},
      {gapWith(R"({"state":"failed","frames":-1})"), "invalid session frame"},
      {gapWith("null"), "invalid session frame"},
      {gapWith(R"({"state":"failed","frames":0,"extra":1})"),
       R"(invalid session stream envelope: json: unknown field "extra")"},
      // result
      {result(R"("line":3,"input":17,"accepted":true)"), ""},
      {result(R"("line":3,"input":17,"joined":9,"accepted":true)"), ""},
      {result(R"("line":3,"accepted":false,"reason":"busy")"), ""},
      {result(R"("line":3,"accepted":false)"), "invalid session input result"},
      {result(R"("line":3,"accepted":true)"), "invalid session input result"},
      {result(R"("line":3,"input":0,"accepted":true)"), "invalid session input result"},
      {result(R"("line":3,"input":17,"joined":17,"accepted":true)"),
       "invalid session input result"},
      {result(R"("line":3,"joined":1,"accepted":false,"reason":"x")"),
       "invalid session input result"},
      {result(R"("line":3,"input":17)"), "invalid session input result"},
      {result(R"("line":0,"input":17,"accepted":true)"), "invalid session input result"},
      // bye
      {R"({"v":1,"kind":"bye","reason":"rested"})", ""},
      {R"({"v":1,"kind":"bye","reason":""})", "invalid session stream end"},
      {R"({"v":1,"kind":"bye","reason":"x","uid":"u"})", "invalid session stream end"},
  };
  for (const Case& c : cases) {
    base::Expected<SessionLine> got = ParseSessionLine(c.line);
    if (c.err.empty()) {
      // Uses EXPECT so that one wrongly refused line does not hide the rows after it; the error
      // text is read only when there is an error.
      EXPECT_TRUE(got) << c.line << "\n  " << (got ? "" : got.error().Text());
    } else {
      // Uses ASSERT because the next line reads the error, which a successful result does not
      // have. A line wrongly accepted therefore ends the whole table.
      ASSERT_FALSE(got) << c.line;
      // Compared whole, so a change of wording in the decoder or in ParseSessionLine has to be
      // made here too.
      EXPECT_EQ(got.error().Text(), c.err) << c.line;
    }
  }
}

// Covers what the table leaves out, the contents of the SessionLine: a hello with all three input
// kinds sets CanSend, one without the member is valid but leaves it false.
TEST(ParseSessionLineTest, WhatAHelloSays) {
  base::Expected<SessionLine> sendable =
      ParseSessionLine(hello(R"(,"inputKinds":["turn","permission","interrupt"])"));
  ASSERT_TRUE(sendable);
  // The values are given by position, so they follow the order in which SessionLine declares its
  // fields.
  EXPECT_EQ(*sendable, (SessionLine{"hello", "team", "s1", "u1", true}));
  base::Expected<SessionLine> readOnly = ParseSessionLine(hello());
  ASSERT_TRUE(readOnly);
  EXPECT_FALSE(readOnly->CanSend);
  base::Expected<SessionLine> bye = ParseSessionLine(R"({"v":1,"kind":"bye","reason":"rested"})");
  ASSERT_TRUE(bye);
  // The fields not named here take their defaults, so this also checks that a bye carries no names
  // and cannot send.
  EXPECT_EQ(*bye, (SessionLine{.Kind = "bye"}));
}

TEST(ParseSessionLineTest, LongFrameLine) {
  // 12 << 20 is 12,582,912 bytes, used first as text inside a frame and then as the kind itself.
  std::string text(12 << 20, 'x');
  std::string line = frame(R"({"event":{"run":1,"seq":2,"update":"agent_message_chunk","text":")" +
                           text + R"("}})");
  // Expected to pass as an event: frameKind looks at the outer members and at whether event is an
  // object, not at how long the text inside is.
  EXPECT_TRUE(ParseSessionLine(line));
  // An unknown kind as long as the line is quoted cut, not whole.
  base::Expected<SessionLine> odd = ParseSessionLine(R"({"v":1,"kind":")" + text + R"("})");
  ASSERT_FALSE(odd);
  // The fixed words before the quoted kind take 35 characters, which leaves at most 164 for the
  // cut quote.
  EXPECT_LT(odd.error().Text().size(), 200u);
}

}  // namespace
}  // namespace qm
