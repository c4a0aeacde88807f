/*
 * Exercises datagram sockets against the real kernel: message boundaries, answering a sender by
 * its reported name, truncation and cancelling a blocked receive. The first three tests send
 * before they receive on one thread, relying on the kernel to queue the messages. The last blocks
 * a second thread and cancels it from the test's own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/net/datagram.h"
#include "base/net/errors.h"
#include "base/net/net_test_util.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using net_testing::TempDir;
using net_testing::WaitUntilPolling;

// Only a view: the text must outlive the returned span.
std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

std::string Text(std::span<const std::byte> bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes.data()), size};
}

TEST(DatagramTest, PairKeepsMessageBoundaries) {
  auto pair = DatagramPair();
  ASSERT_TRUE(pair) << pair.error().Text();
  auto& [a, b] = *pair;
  // The empty string matters: a zero-length datagram is a message of its own with size 0, not an
  // end of stream. All four are queued before the first receive, so a Send that had to wait for
  // room would find nobody draining the queue.
  const std::vector<std::string> messages = {"a", "bcd", "", std::string(9000, 'f')};
  for (const auto& m : messages) ASSERT_TRUE(a.Send(Context(), Bytes(m)));
  std::vector<std::byte> buf(65536);
  for (const auto& m : messages) {
    auto n = b.Receive(Context(), buf);
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(Text(buf, *n), m);
  }
}

TEST(DatagramTest, BoundSocketAnswersWhoeverSent) {
  TempDir dir;
  const std::string path = dir.Path("nic.sock");
  auto server = BindUnixDatagram(path);
  ASSERT_TRUE(server) << server.error().Text();
  auto client = DialUnixDatagram(path);
  ASSERT_TRUE(client) << client.error().Text();

  ASSERT_TRUE(client->Send(Context(), Bytes("hello")));
  std::vector<std::byte> buf(64);
  auto from = server->ReceiveFrom(Context(), buf);
  ASSERT_TRUE(from) << from.error().Text();
  EXPECT_EQ(Text(buf, from->size), "hello");
  // The client never chose a name, so the "@" shows that it was bound automatically and can be
  // answered.
  ASSERT_TRUE(from->sender.starts_with("@")) << from->sender;

  ASSERT_TRUE(server->SendTo(Context(), Bytes("welcome"), from->sender));
  auto n = client->Receive(Context(), buf);
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(Text(buf, *n), "welcome");

  server->Close();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DatagramTest, OversizedMessageIsReportedAndTheNextIsWhole) {
  auto pair = DatagramPair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  ASSERT_TRUE(a.Send(Context(), Bytes("0123456789")));
  ASSERT_TRUE(a.Send(Context(), Bytes("next")));
  std::vector<std::byte> small(4);
  auto cut = b.Receive(Context(), small);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(Is(cut.error(), ErrTruncated)) << cut.error().Text();
  // "next" fills the 4-byte buffer exactly. Getting it here proves that the cut-off "456789" was
  // dropped and not delivered as a message.
  auto n = b.Receive(Context(), small);
  ASSERT_TRUE(n);
  EXPECT_EQ(Text(small, *n), "next");
}

TEST(DatagramTest, BlockedReceiveEndsWithTheContext) {
  auto pair = DatagramPair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  auto [ctx, cancel] = WithCancel(Context());
  Defer end(cancel);
  // A safety net: if the context does not break the call, the deadline does.
  ASSERT_TRUE(b.SetReadDeadline(std::chrono::steady_clock::now() + 5s));
  std::promise<pid_t> tid;
  auto received = std::async(std::launch::async, [&, &ctx = ctx] {
    tid.set_value(::gettid());
    std::byte buf[16];
    return b.Receive(ctx, buf);
  });
  // The worker publishes its thread id before calling Receive, and cancel() comes only after this
  // wait, so that the test breaks off a wait in progress and not a call that starts with an ended
  // context.
  WaitUntilPolling(tid.get_future().get());
  const auto start = std::chrono::steady_clock::now();
  cancel();
  auto n = received.get();
  // One second is well under the 5 s deadline, so a receive ended by the safety net fails here,
  // and again below with the wrong error.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(n);
  EXPECT_TRUE(Is(n.error(), ErrCanceled)) << n.error().Text();
}

}  // namespace
}  // namespace base
