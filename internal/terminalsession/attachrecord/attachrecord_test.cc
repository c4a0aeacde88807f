/*
 * Compares the encoding with literal bytes, then runs whole, broken and failing streams through
 * Reader. readerOver plays the pipe and limits how much each read returns, which decides where
 * records fall across buffer refills. The failure tests also use base::Is to check which error
 * comes back, so that the end of the stream, a malformed record and a read error stay distinct.
 */
#include "internal/terminalsession/attachrecord/attachrecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/net/errors.h"

namespace qm::attachrecord {
namespace {

using namespace std::string_literals;

// A reader over fixed bytes handed out at most `step` bytes per read, so that
// records cross the reader's buffer refills.
Reader readerOver(std::string bytes, std::size_t step = 4096) {
  // The position is shared through a pointer because the lambda is not mutable and so cannot
  // change its own captures. Copies of the function also go on from the same place.
  auto pos = std::make_shared<std::size_t>(0);
  return Reader([bytes = std::move(bytes), pos, step](std::span<char> buf)
                    -> base::Expected<std::size_t> {
    // Once all bytes are handed out the middle term is 0, and a read of 0 is how Reader learns of
    // the end.
    const std::size_t n = std::min({buf.size(), bytes.size() - *pos, step});
    std::copy_n(bytes.data() + *pos, n, buf.data());
    *pos += n;
    return n;
  });
}

std::string encoded(const Record& r) {
  std::string out;
  Append(out, r);
  return out;
}

TEST(AttachRecordTest, WireBytes) {
  // The literal is split because a hex escape takes as many hex digits as follow, and the a of
  // "abc" is one.
  EXPECT_EQ(encoded({.Kind = Data, .Client = 5, .Payload = "abc"}), "d\x05\x03" "abc");
  // 0xac is 44 with the top bit set and 0x02 adds 2 * 128, which makes 300. The s suffix keeps the
  // final zero byte, the payload length, which a plain literal would lose on conversion to a
  // string.
  EXPECT_EQ(encoded({.Kind = Open, .Client = 300, .Payload = ""}), "o\xac\x02\x00"s);
  // Nine full groups hold 63 bits and the last 0x01 is the 64th.
  EXPECT_EQ(encoded({.Kind = Close, .Client = UINT64_MAX, .Payload = ""}),
            "c\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00"s);

  auto r = readerOver("d\x05\x03" "abc").Next();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, (Record{.Kind = Data, .Client = 5, .Payload = "abc"}));
}

TEST(AttachRecordTest, RoundTripAcrossSmallReads) {
  std::string wire;
  const std::vector<Record> records = {
      {.Kind = Open, .Client = 1, .Payload = ""},
      {.Kind = Data, .Client = 1, .Payload = std::string(MaxPayload, 'x')},
      {.Kind = End, .Client = 1, .Payload = "\x01gone"},
      {.Kind = Close, .Client = 1ull << 40, .Payload = ""},
  };
  // All records share one stream, so a Next that took a byte too many or too few would spoil the
  // record after it.
  for (const Record& r : records) Append(wire, r);
  // The last step takes a long payload in one read, past the buffer.
  for (std::size_t step : {1u, 7u, 4096u, 1u << 20}) {
    Reader reader = readerOver(wire, step);
    for (const Record& want : records) {
      auto got = reader.Next();
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, want);
    }
    auto end = reader.Next();
    ASSERT_FALSE(end.has_value());
    EXPECT_TRUE(base::Is(end.error(), base::ErrEOF));
    EXPECT_FALSE(base::Is(end.error(), ErrMalformed));
  }
}

TEST(AttachRecordTest, MalformedRecords) {
  // Nine groups fill bits 0 to 62, so a 2 in the tenth byte would be bit 64.
  const std::string ten_ending_in_2 = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"s;
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // 0x81 0x80 0x04 is 1 + 4 * 16384 = 65537, one over the bound. The eleven-byte number already
  // fails at its tenth byte, 0x81. In the last row 65536 bytes are promised and 5000 come, so the
  // stream ends in the direct read that bypasses the buffer.
  const Case cases[] = {
      {"unknown kind", "x\x01\x00"s, "malformed attach record: kind 'x'"},
      {"over the bound", "d\x01\x81\x80\x04"s,
       "malformed attach record: a 65537-byte payload, over the 65536-byte bound"},
      {"client over 64 bits", "d" + ten_ending_in_2 + "\x00"s,
       "malformed attach record: a number over 64 bits"},
      {"eleven-byte varint", "d\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81\x00"s,
       "malformed attach record: a number over 64 bits"},
      {"ends after the kind", "d", "malformed attach record: the stream ended inside a record"},
      {"ends inside a varint", "d\x81", "malformed attach record: the stream ended inside a record"},
      {"ends inside the payload", "d\x01\x05" "ab",
       "malformed attach record: the stream ended inside a record"},
      {"ends inside a long payload", "d\x01\x80\x80\x04"s + std::string(5000, 'p'),
       "malformed attach record: the stream ended inside a record"},
  };
  for (const Case& c : cases) {
    auto r = readerOver(c.bytes).Next();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(base::Is(r.error(), ErrMalformed)) << c.name;
    EXPECT_EQ(r.error().Text(), c.text) << c.name;
  }
}

TEST(AttachRecordTest, BoundaryLengthsAndVarints) {
  // 0x80 0x80 0x04 is 65536, exactly MaxPayload, which is still accepted.
  std::string at_bound = "d\x01\x80\x80\x04"s + std::string(MaxPayload, 'p');
  auto r = readerOver(at_bound).Next();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Payload.size(), MaxPayload);

  auto top_bit = readerOver("c\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00"s).Next();
  ASSERT_TRUE(top_bit.has_value()) << top_bit.error().Text();
  EXPECT_EQ(top_bit->Client, UINT64_MAX);
}

TEST(AttachRecordTest, ReadErrorsComeBackUnchanged) {
  const base::Error broken("read child output");
  int calls = 0;
  Reader reader([&](std::span<char> buf) -> base::Expected<std::size_t> {
    // The first read gives a valid kind byte, so the error arrives inside a record, where an end
    // of the stream would have been malformed.
    if (calls++ == 0) {
      buf[0] = 'd';
      return 1;
    }
    return base::Fail(broken);
  });
  auto r = reader.Next();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), broken));
  EXPECT_FALSE(base::Is(r.error(), ErrMalformed));
}

TEST(AttachRecordTest, ParseEnd) {
  struct Case {
    std::string payload;
    bool ok;
    bool failed;
    std::string line;
  };
  // A status byte other than 0 or 1 is refused like a missing one, while a status without a line
  // is accepted.
  const Case cases[] = {
      {"", false, false, ""},
      {"\x02" "x", false, false, ""},
      {"\x00"s, true, false, ""},
      {"\x01gone", true, true, "gone"},
      {"\x00" "detached"s, true, false, "detached"},
  };
  for (const Case& c : cases) {
    auto end = ParseEnd(c.payload);
    ASSERT_EQ(end.has_value(), c.ok) << c.payload;
    if (!c.ok) {
      EXPECT_EQ(end.error().Text(), "malformed attach record: an end with no status");
      EXPECT_TRUE(base::Is(end.error(), ErrMalformed));
      continue;
    }
    EXPECT_EQ(end->failed, c.failed);
    EXPECT_EQ(end->line, c.line);
  }
}

TEST(AttachRecordTest, ClientOverranText) {
  EXPECT_EQ(ErrClientOverran.Sentence(),
            "the client sent over 1048576 bytes its terminal server had not taken");
}

}  // namespace
}  // namespace qm::attachrecord
