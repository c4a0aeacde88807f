/*
 * Drives a Conn from the client's end of a socket pair and compares both the payload it reads and
 * the frames it writes. Tests build client bytes with Frame, send them with ClientSends and
 * usually drain the Conn with ReadAll. The server's output does not cross the socket: the
 * fixture's write function appends it to written, which is compared with ServerFrame. ClientSends
 * closes the client's end, so it is called once per connection, and that close is what ends a
 * ReadAll when no frame does.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "internal/websocket/conn.h"
#include "internal/websocket/frame_test_util.h"

namespace qm::websocket {
namespace {

using wstest::ClosePayload;
using wstest::Frame;
using wstest::ServerFrame;

// A Conn reading what a client wrote over a socket pair; the server's frames
// are kept in `written`.
class ConnTest : public ::testing::Test {
 protected:
  // Also called directly by a test that needs a new connection for each case, so it clears
  // written; writes is not reset. The reader is replaced before the Conn, which holds a reference
  // to it.
  void SetUp() override {
    written.clear();
    auto p = base::SocketPair();
    ASSERT_TRUE(p.has_value());
    server_ = std::move(p->first);
    client_ = std::move(p->second);
    reader_.emplace(server_, base::Context());
    // Counts one write per call, however many pieces it carries, so a test can tell a gathered
    // frame from a header sent separately.
    conn_.emplace(*reader_, [this](std::span<const std::string_view> pieces) -> base::Expected<> {
      for (std::string_view piece : pieces) written += piece;
      ++writes;
      return {};
    });
  }

  // Sends bytes as the client, then ends the client's side.
  void ClientSends(const std::string& bytes) {
    // The bytes are written before the same thread starts to read, so the whole input has to fit
    // in the socket's buffers.
    ASSERT_TRUE(client_.Write(base::Context(), bytes).has_value());
    client_.Close();
  }

  // Reads until the first failure: the payload bytes and that failure.
  std::pair<std::string, base::Error> ReadAll() {
    std::string got;
    std::array<char, 3> buf;  // small, so payloads span reads
    while (true) {
      auto n = conn_->Read(buf);
      if (!n) return {got, n.error()};
      got.append(buf.data(), *n);
    }
  }

  std::string written;
  int writes = 0;
  base::Socket server_;
  base::Socket client_;
  // Declared after server_ and before conn_: members are destroyed in reverse, so the Conn goes
  // before the reader it refers to.
  std::optional<base::BufferedReader> reader_;
  std::optional<Conn> conn_;
};

// The message arrives as "hel", an empty fragment and "lo", with a ping after the first piece.
// Neither the empty fragment nor the empty message may show up as a read of 0 bytes or end the
// stream. The pong stands before the close answer in written, as frames are answered in the order
// they are read.
TEST_F(ConnTest, FragmentsWithAPingBetweenReadAsOneStream) {
  ClientSends(Frame(opBinary, "hel", {.final = false}) + Frame(opPing, "are you there") +
              Frame(opContinuation, "", {.final = false}) + Frame(opContinuation, "lo") +
              Frame(opBinary, "") +
              Frame(opBinary, std::string(300, 'x'), {.key = "\xff\x01\xaa\x55"}) +
              Frame(opClose, ""));
  auto [got, end] = ReadAll();
  EXPECT_EQ(got, "hello" + std::string(300, 'x'));
  EXPECT_TRUE(base::Is(end, base::ErrEOF)) << end.Text();
  EXPECT_EQ(written,
            ServerFrame(opPong, "are you there") + ServerFrame(opClose, ClosePayload(CloseNormal)));
}

TEST_F(ConnTest, LongerThanNeededLengthsAreAccepted) {
  ClientSends(Frame(opBinary, "ab", {.length_bytes = 2}) +
              Frame(opBinary, "cd", {.length_bytes = 8}));
  auto [got, end] = ReadAll();
  EXPECT_EQ(got, "abcd");
  // The client ends between two frames without a close frame: that also reads as ErrEOF, but there
  // is nothing to answer, so written stays empty.
  EXPECT_TRUE(base::Is(end, base::ErrEOF)) << end.Text();
  EXPECT_EQ(written, "");
}

// Reads of every length land anywhere in the masking cycle, and the mask
// goes on from where the last read left it.
TEST_F(ConnTest, PayloadsAreUnmaskedWhateverTheReadLengths) {
  std::string payload(5000, '\0');
  // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern as it goes, so that bytes
  // from a wrong place are more likely to show.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  ClientSends(Frame(opBinary, payload, {.key = "\x9e\x37\x79\xb9"}) +
              Frame(opBinary, payload.substr(0, 11), {.key = "\x01\x80\xff\x42"}) +
              Frame(opClose, ""));
  std::string got;
  std::array<char, 600> buf;
  // The lengths start 1, 3, 5, 7; the remainder keeps them at 598 + 2 = 600 or less, the size of
  // buf.
  for (std::size_t step = 1;; step = step % 599 + 2) {
    auto n = conn_->Read(std::span<char>(buf.data(), step));
    if (!n) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, payload + payload.substr(0, 11));
}

TEST_F(ConnTest, TextMessagesAreRefusedWith1003) {
  ClientSends(Frame(opText, "hi"));
  auto [got, end] = ReadAll();
  EXPECT_EQ(got, "");
  // The refusal comes from the header alone, so "hi" is neither unmasked nor delivered.
  EXPECT_TRUE(base::Is(end, ErrTextMessage));
  EXPECT_EQ(written, ServerFrame(opClose, ClosePayload(CloseUnsupported)));
}

// One malformed input. The name becomes part of the test's name through the lambda at the
// instantiation, so it must be unique and free of blanks and punctuation.
struct Broken {
  std::string name;
  std::string bytes;
};

class ProtocolErrorTest : public ConnTest, public ::testing::WithParamInterface<Broken> {};

// A good binary frame is sent after the broken bytes, and "a" must still be all that is read. The
// extra Read afterwards shows that the failure comes from the Conn's kept error and that no second
// close frame is needed to report it.
TEST_P(ProtocolErrorTest, ClosesWith1002AndKeepsTheFailure) {
  ClientSends(GetParam().bytes + Frame(opBinary, "never read"));
  auto [got, end] = ReadAll();
  EXPECT_EQ(got, "a");
  EXPECT_TRUE(base::Is(end, ErrProtocol)) << end.Text();
  EXPECT_EQ(written, ServerFrame(opClose, ClosePayload(CloseProtocolError)));
  std::array<char, 8> buf;
  auto again = conn_->Read(buf);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(base::Is(again.error(), ErrProtocol));
}

// Each case reads one byte "a" first, so the failure comes after good data.
const std::string kFirst = Frame(opBinary, "a");
// Leaves its message open, so the next data frame has to be a continuation.
const std::string kOpen = Frame(opBinary, "a", {.final = false});
// An empty frame whose 64-bit length has its top bit set. Frame derives the length from the
// payload, so the byte is overwritten afterwards: index 2 is the first length byte, behind the two
// fixed header bytes.
std::string topBitLength() {
  std::string f = Frame(opBinary, "", {.length_bytes = 8});
  f[2] = static_cast<char>(0x80);
  return f;
}

// Every case must end in 1002. Text inside an open message is among them because nextFrame looks
// at inMessage before it refuses text with 1003. The ping of 126 bytes is one over the control
// limit, and the one-byte close is too short to hold a code.
INSTANTIATE_TEST_SUITE_P(
    Frames, ProtocolErrorTest,
    ::testing::Values(Broken{"BinaryWhileAMessageIsOpen", kOpen + Frame(opBinary, "b")},
                      Broken{"ContinuationWithNoMessage", kFirst + Frame(opContinuation, "b")},
                      Broken{"TextWhileAMessageIsOpen", kOpen + Frame(opText, "b")},
                      Broken{"Unmasked", kFirst + Frame(opBinary, "b", {.masked = false})},
                      Broken{"ReservedBit", kFirst + Frame(opBinary, "b", {.reserved = 0x40})},
                      Broken{"UnknownOpcode", kFirst + Frame(3, "b")},
                      Broken{"ControlOf126Bytes", kFirst + Frame(opPing, std::string(126, 'p'))},
                      Broken{"FragmentedControl", kFirst + Frame(opPing, "p", {.final = false})},
                      Broken{"TopBitOf64BitLength", kFirst + topBitLength()},
                      Broken{"OneByteClose", kFirst + Frame(opClose, "\x03")}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConnTest, CloseCodesAreEchoedOrReplacedBy1000) {
  struct Case {
    std::string payload;
    std::uint16_t echoed;
  };
  // An absent code and the codes 1005, 999 and 2000, which may not be sent, are answered with
  // 1000. For 3001 the code comes back without "bye", and for 1001 the reason's bad UTF-8 makes no
  // difference, as a received reason is not looked at.
  const std::vector<Case> cases = {
      {"", CloseNormal},
      {ClosePayload(1005), CloseNormal},
      {ClosePayload(999), CloseNormal},
      {ClosePayload(2000), CloseNormal},
      {ClosePayload(3001, "bye"), 3001},
      {ClosePayload(1001, "\xff not utf-8"), 1001},
  };
  for (const Case& c : cases) {
    // A close frame ends its Conn for good, so each case needs a new one.
    SetUp();
    ClientSends(Frame(opClose, c.payload));
    auto [got, end] = ReadAll();
    EXPECT_TRUE(base::Is(end, base::ErrEOF)) << end.Text();
    EXPECT_EQ(written, ServerFrame(opClose, ClosePayload(c.echoed))) << c.echoed;
  }
}

TEST_F(ConnTest, APayloadThatEndsEarlyFailsForGood) {
  std::string cut = Frame(opBinary, "abcdef");
  // The frame is 2 header bytes, 4 mask bytes and 6 payload bytes. Cutting 12 to 10 leaves "abcd"
  // readable while the header still announces two bytes more.
  cut.resize(cut.size() - 2);
  ClientSends(cut);
  auto [got, end] = ReadAll();
  EXPECT_EQ(got, "abcd");
  EXPECT_TRUE(base::Is(end, base::ErrUnexpectedEOF)) << end.Text();
  std::array<char, 8> buf;
  auto again = conn_->Read(buf);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(base::Is(again.error(), base::ErrUnexpectedEOF));
}

// A read that fails inside a payload (here: its context ended) is kept,
// even though the socket later brings the rest of the frame.
TEST_F(ConnTest, AFailureInsideAPayloadIsKept) {
  const std::string frame = Frame(opBinary, "abcdef");
  // The first 8 of 12 bytes: header, mask and "ab". The Read below asks for 6 payload bytes and
  // returns with the 2 that have arrived, leaving 4 outstanding.
  const std::string head = frame.substr(0, frame.size() - 4);
  ASSERT_TRUE(client_.Write(base::Context(), head).has_value());
  std::array<char, 8> buf;
  auto first = conn_->Read(buf);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(std::string(buf.data(), *first), "ab");

  auto [ended, cancel] = base::WithCancel(base::Context());
  cancel();
  reader_->SetContext(ended);
  auto failed = conn_->Read(buf);
  ASSERT_FALSE(failed.has_value());
  const base::Error kept = failed.error();

  // With a live context and the missing bytes delivered, the reader itself could go on; only the
  // error kept in the Conn holds "cdef" and "gh" back.
  reader_->SetContext(base::Context());
  ClientSends(frame.substr(frame.size() - 4) + Frame(opBinary, "gh"));
  for (int i = 0; i < 2; ++i) {
    auto again = conn_->Read(buf);
    // The message is evaluated only when the assertion fails, which is just when again holds a
    // value to print.
    ASSERT_FALSE(again.has_value()) << "read " << std::string(buf.data(), *again);
    EXPECT_EQ(again.error().Text(), kept.Text());
  }
}

TEST_F(ConnTest, NothingIsWrittenAfterTheCloseFrame) {
  ASSERT_TRUE(conn_->WriteClose(CloseNormal, "done").has_value());
  auto late = conn_->WriteBinary("late");
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(base::Is(late.error(), errClosed));

  // A ping after our close is not answered, and reading goes on.
  ClientSends(Frame(opPing, "p") + Frame(opBinary, "z"));
  auto [got, end] = ReadAll();
  EXPECT_EQ(got, "z");
  // The ping's pong was refused with errClosed, yet that did not become the Conn's failure: "z"
  // was read and the end is the client's own.
  EXPECT_TRUE(base::Is(end, base::ErrEOF)) << end.Text();
  EXPECT_EQ(written, ServerFrame(opClose, ClosePayload(CloseNormal, "done")));
}

TEST_F(ConnTest, WriteCloseRefusesWhatMayNotBeSent) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::string text;
  };
  // Each case misses by little: 2999 is one below a permitted range, 124 bytes is one over the
  // limit, and "\xc3" starts a two-byte character that never ends.
  const std::vector<Case> cases = {
      {1005, "", "websocket: a close frame may not carry this: code 1005"},
      {2999, "", "websocket: a close frame may not carry this: code 2999"},
      {1000, std::string(124, 'r'),
       "websocket: a close frame may not carry this: a reason of 124 bytes, over 123"},
      {1000, "\xc3", "websocket: a close frame may not carry this: a reason that is not UTF-8"},
  };
  for (const Case& c : cases) {
    auto sent = conn_->WriteClose(c.code, c.reason);
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(base::Is(sent.error(), ErrUnsendableClose));
    EXPECT_EQ(sent.error().Text(), c.text);
  }
  EXPECT_EQ(written, "");

  const std::string reason(123, 'r');
  // The same Conn still sends, since a refused close does not count as the close frame.
  ASSERT_TRUE(conn_->WriteClose(CloseNormal, reason).has_value());
  EXPECT_EQ(written, ServerFrame(opClose, ClosePayload(CloseNormal, reason)));
  // Two header bytes, then 2 for the code and 123 for the reason: 125, the most a control frame
  // may carry.
  EXPECT_EQ(written.size(), 2u + 125u);
}

// Each frame is one write: a header written alone would hold its payload
// back until the peer acknowledged it.
TEST_F(ConnTest, BinaryFramesUseTheShortestLengthInOneWrite) {
  // Sizes on both sides of each change of length form: up to 125 the header is 2 bytes, up to
  // 65535 it is 4, and from 65536 it is 10.
  for (std::size_t n : {0u, 1u, 125u, 126u, 65535u, 65536u}) {
    written.clear();
    writes = 0;
    const std::string payload(n, 'q');
    ASSERT_TRUE(conn_->WriteBinary(payload).has_value());
    EXPECT_EQ(written, ServerFrame(opBinary, payload)) << n;
    EXPECT_EQ(writes, 1) << n;
  }
}

TEST(CloseCodeTest, Sendable) {
  // Both ends of each permitted range; the list below has the neighbours just outside them.
  for (int code : {1000, 1003, 1007, 1011, 3000, 4999})
    EXPECT_TRUE(closeCodeSendable(code)) << code;
  for (int code : {0, 999, 1004, 1005, 1006, 1012, 2999, 5000}) {
    EXPECT_FALSE(closeCodeSendable(code)) << code;
  }
}

}  // namespace
}  // namespace qm::websocket
