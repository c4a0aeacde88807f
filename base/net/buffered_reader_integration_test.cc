/*
 * Drives a buffered reader over one end of a connected in-process socket pair while the test
 * writes to, and in one case closes, the other end. Each test writes before it reads, on a single
 * thread, so the data has to fit the kernel's socket queue.
 */
#include "base/net/buffered_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/net/dial.h"
#include "base/net/errors.h"

namespace base {
namespace {

struct Pair {
  Socket near;
  Socket far;
};

// Throws rather than asserts, because gtest's ASSERT macros only work in functions returning void.
Pair pair() {
  auto p = SocketPair();
  if (!p) throw std::runtime_error(p.error().Text());
  return Pair{std::move(p->first), std::move(p->second)};
}

TEST(BufferedReaderTest, PeekKeepsBytesForTheNextRead) {
  Pair p = pair();
  BufferedReader in(p.near, Context(), 8);
  ASSERT_TRUE(p.far.Write(Context(), "GET /x HTTP/1.1\r\n").has_value());

  auto head = in.Peek(3);
  ASSERT_TRUE(head.has_value()) << head.error().Text();
  EXPECT_EQ(*head, "GET");
  EXPECT_TRUE(in.Buffered().starts_with("GET"));

  // Nine bytes exceed the 8-byte buffer, so the peek fails although 17 bytes were sent.
  auto too_far = in.Peek(9);
  ASSERT_FALSE(too_far.has_value());
  EXPECT_TRUE(Is(too_far.error(), ErrBufferFull));

  std::string all(17, '\0');
  ASSERT_TRUE(in.ReadFull(all).has_value());
  EXPECT_EQ(all, "GET /x HTTP/1.1\r\n");
}

TEST(BufferedReaderTest, EndsOfTheStream) {
  Pair p = pair();
  BufferedReader in(p.near, Context());
  ASSERT_TRUE(p.far.Write(Context(), "abc").has_value());
  p.far.Close();

  auto short_peek = in.Peek(4);
  ASSERT_FALSE(short_peek.has_value());
  EXPECT_TRUE(Is(short_peek.error(), ErrEOF));
  EXPECT_EQ(in.Buffered(), "abc");

  std::array<char, 5> buf{};
  // Three bytes fill part of the five before the stream ends. They are used up by this failure,
  // which is why the next read meets a plain end of stream.
  auto whole = in.ReadFull(buf);
  ASSERT_FALSE(whole.has_value());
  EXPECT_TRUE(Is(whole.error(), ErrUnexpectedEOF));

  auto after = in.Read(buf);
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(Is(after.error(), ErrEOF));
}

TEST(BufferedReaderTest, LargeReadsBypassTheBuffer) {
  Pair p = pair();
  BufferedReader in(p.near, Context(), 4);
  std::string data(1000, 'z');
  ASSERT_TRUE(p.far.Write(Context(), data).has_value());
  std::string got(1000, '\0');
  ASSERT_TRUE(in.ReadFull(got).has_value());
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace base
