/*
 * Checks how calls on connected sockets end: by cancellation, deadline, Interrupt, Close, the end
 * of the stream or a closed peer. A parameterised suite crosses the ways to break off a call with
 * reading and writing, and with acting before or during the call; the other tests each cover one
 * rule of the stream. Where a call must be blocked first, it runs through std::async, hands over
 * its thread id by a promise, and the test goes on once WaitUntilPolling finds it in ppoll.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "base/net/listener.h"
#include "base/net/net_test_util.h"
#include "base/net/socket.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using net_testing::TempDir;
using net_testing::WaitUntilPolling;
using Clock = std::chrono::steady_clock;

struct Pair {
  Socket client;
  Socket server;
};

// Two ends of a real connection through a socket file in dir.
Pair ConnectUnix(const TempDir& dir) {
  // The listener lives only for this call. Its destructor removes the socket file, so the name is
  // free for another pair in the same folder, while the accepted connection lives on.
  auto listener = ListenUnix(dir.Path("s.sock"), 0600);
  // EXPECT is used because a failing ASSERT returns without a value, which a function returning
  // Pair cannot do.
  EXPECT_TRUE(listener) << listener.error().Text();
  auto client = DialUnix(Context(), dir.Path("s.sock"));
  EXPECT_TRUE(client) << client.error().Text();
  auto server = listener->Accept(Context());
  EXPECT_TRUE(server) << server.error().Text();
  return {std::move(*client), std::move(*server)};
}

Pair ConnectTCP() {
  auto listener = ListenTCP("127.0.0.1", 0);
  EXPECT_TRUE(listener) << listener.error().Text();
  auto client = DialTCP(Context(), "127.0.0.1", listener->Port());
  EXPECT_TRUE(client) << client.error().Text();
  auto server = listener->Accept(Context());
  EXPECT_TRUE(server) << server.error().Text();
  return {std::move(*client), std::move(*server)};
}

std::string Text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Waits until size bytes have come, with no limit of its own beyond the socket's deadline. A read
// that fails is reported here, and the text returned then holds zero bytes where nothing arrived.
std::string ReadText(Socket& socket, std::size_t size) {
  std::vector<std::byte> buf(size);
  auto read = socket.Read(Context(), buf);
  EXPECT_TRUE(read) << read.error().Text();
  return Text(buf);
}

// What breaks off a socket call, and the error the call must then end with.
struct Breaker {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores.
  const char* name;
  std::function<void(Socket&, const CancelFunc&)> apply;
  const Error* expected;
};

const Breaker kBreakers[] = {
    {"ContextCanceled", [](Socket&, const CancelFunc& cancel) { cancel(); }, &ErrCanceled},
    // What a caller does whose own context ended: a moment long past.
    {"DeadlineMovedIntoThePast",
     [](Socket& s, const CancelFunc&) { ASSERT_TRUE(s.SetDeadline(SteadyTime{} + 1s)); },
     &ErrTimeout},
    {"Interrupt", [](Socket& s, const CancelFunc&) { s.Interrupt(); }, &ErrInterrupted},
    {"Close", [](Socket& s, const CancelFunc&) { s.Close(); }, &ErrClosed},
};

enum class Op { kRead, kWrite };
// kBefore: the breaker comes first, while data (or room) is there to be had;
// kWhileBlocked: another thread breaks off a call that waits.
enum class When { kBefore, kWhileBlocked };

class BreakOffTest : public testing::TestWithParam<std::tuple<Breaker, Op, When>> {};

TEST_P(BreakOffTest, EndsTheCallWithItsOwnError) {
  const auto& [breaker, op, when] = GetParam();
  TempDir dir;
  auto [client, server] = ConnectUnix(dir);
  auto [ctx, cancel] = WithCancel(Context());
  // Cancels on every way out, including a failed ASSERT; canceling a second time after the breaker
  // did is expected here.
  Defer end(cancel);
  // A safety net: a breaker that does not work shows as a timeout, not a hang.
  ASSERT_TRUE(client.SetDeadline(Clock::now() + 5s));
  // A blocked write needs more than the socket buffers hold.
  std::vector<std::byte> buf(op == Op::kRead ? 16 : 8 << 20);
  // op is a structured binding, so it is copied into the lambda by an init-capture.
  auto call = [&, op = op]() -> Expected<> {
    // Write goes on until all 8 MiB are sent and the server reads none of it, so it must block
    // once the buffers are full. WriteSome would return after the first part.
    if (op == Op::kWrite) return client.Write(ctx, buf);
    auto n = client.ReadSome(ctx, buf);
    if (!n) return Fail(n.error());
    return {};
  };

  Expected<> result;
  if (when == When::kBefore) {
    // Gives the read something to return at once, so the case passes only if the breaker wins over
    // data that is ready. For a write, the empty send buffer plays that part.
    ASSERT_TRUE(server.Write(Context(), "waiting data"));
    breaker.apply(client, cancel);
    result = call();
  } else {
    std::promise<pid_t> tid;
    auto pending = std::async(std::launch::async, [&] {
      tid.set_value(::gettid());
      return call();
    });
    WaitUntilPolling(tid.get_future().get());
    const auto start = Clock::now();
    breaker.apply(client, cancel);
    result = pending.get();
    // For the moved deadline this is the check that counts: the 5s safety net ends in ErrTimeout
    // as well, so only the time tells the two apart.
    EXPECT_LT(Clock::now() - start, 1s);
  }
  ASSERT_FALSE(result);
  EXPECT_TRUE(Is(result.error(), *breaker.expected)) << result.error().Text();
}

// Builds names such as InterruptWriteWhileBlocked, which must be unique within the suite.
std::string CaseName(const testing::TestParamInfo<BreakOffTest::ParamType>& info) {
  const auto& [breaker, op, when] = info.param;
  return std::string(breaker.name) + (op == Op::kRead ? "Read" : "Write") +
         (when == When::kBefore ? "Before" : "WhileBlocked");
}

// Four breakers, two operations and two moments make 16 tests.
INSTANTIATE_TEST_SUITE_P(AllBreakers, BreakOffTest,
                         testing::Combine(testing::ValuesIn(kBreakers),
                                          testing::Values(Op::kRead, Op::kWrite),
                                          testing::Values(When::kBefore, When::kWhileBlocked)),
                         CaseName);

TEST(SocketTest, DeadlinesRunOutOnTheirOwnAndLeaveTheSocketUsable) {
  struct Case {
    const char* name;
    bool socket_deadline;  // else the context's
    const Error* expected;
    // Both errors mean that time ran out; this checks that a caller can tell whose limit it was.
    const Error* not_expected;
  };
  const Case cases[] = {
      {"socket deadline", true, &ErrTimeout, &ErrDeadlineExceeded},
      {"context timeout", false, &ErrDeadlineExceeded, &ErrTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [client, server] = ConnectTCP();
    Context ctx;
    // Does nothing, so that the cancel() after the read also works in the row without a context
    // timeout.
    CancelFunc cancel = [] {};
    // Measured from before the deadline is set: the call may not end early.
    const auto start = Clock::now();
    if (c.socket_deadline) {
      ASSERT_TRUE(client.SetReadDeadline(Clock::now() + 150ms));
    } else {
      std::tie(ctx, cancel) = WithTimeout(Context(), 150ms);
      ASSERT_TRUE(client.SetReadDeadline(Clock::now() + 5s));  // a safety net
    }
    std::byte buf[8];
    auto n = client.ReadSome(ctx, buf);
    cancel();
    ASSERT_FALSE(n);
    EXPECT_GE(Clock::now() - start, 150ms);
    EXPECT_LT(Clock::now() - start, 2s);  // not the safety net
    EXPECT_TRUE(Is(n.error(), *c.expected)) << n.error().Text();
    EXPECT_FALSE(Is(n.error(), *c.not_expected));

    // Lifts the read deadline, which in the first row has already passed and would fail the next
    // read too. The read after it shows that a timeout costs the connection nothing.
    ASSERT_TRUE(client.SetReadDeadline(std::nullopt));
    ASSERT_TRUE(server.Write(Context(), "x"));
    EXPECT_EQ(ReadText(client, 1), "x");
  }
}

TEST(SocketTest, HalfCloseEndsOneDirectionWithEOF) {
  TempDir dir;
  auto [client, server] = ConnectUnix(dir);
  ASSERT_TRUE(client.Write(Context(), "request"));
  ASSERT_TRUE(client.CloseWrite());

  // Bytes sent before the shutdown arrive first; the end of the stream shows only after they are
  // read.
  EXPECT_EQ(ReadText(server, 7), "request");
  std::byte buf[16];
  auto end = server.ReadSome(Context(), buf);
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), ErrEOF)) << end.error().Text();

  // The other direction still carries the answer.
  ASSERT_TRUE(server.Write(Context(), "answer"));
  // The server has read the whole request by now. Closing with unread data could reach the client
  // as a reset instead of a plain end.
  server.Close();
  EXPECT_EQ(ReadText(client, 6), "answer");
  end = client.ReadSome(Context(), buf);
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), ErrEOF));
}

TEST(SocketTest, FullReadCutShortIsAnUnexpectedEnd) {
  TempDir dir;
  auto [client, server] = ConnectUnix(dir);
  ASSERT_TRUE(server.Write(Context(), "ab"));
  server.Close();
  // Twice what the server sent, so the read gets 2 bytes and then meets the end of the stream.
  std::vector<std::byte> buf(4);
  auto read = client.Read(Context(), buf);
  ASSERT_FALSE(read);
  EXPECT_TRUE(Is(read.error(), ErrUnexpectedEOF)) << read.error().Text();
  // The two sentinels must stay distinct, or a caller looping until ErrEOF would take a cut-off
  // message for a normal end.
  EXPECT_FALSE(Is(read.error(), ErrEOF));
  EXPECT_EQ(Text(std::span(buf).first(2)), "ab");
}

TEST(SocketTest, WriteToAClosedPeerFailsWithoutSIGPIPE) {
  // With the default action a SIGPIPE would end this test binary.
  struct sigaction previous {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &previous), 0);
  // Puts the earlier action back even when an ASSERT leaves the test early.
  Defer restore([&] { ::sigaction(SIGPIPE, &previous, nullptr); });

  TempDir dir;
  const std::vector<std::pair<const char*, std::function<Pair()>>> transports = {
      {"unix", [&] { return ConnectUnix(dir); }},
      {"tcp", [] { return ConnectTCP(); }},
  };
  for (const auto& [name, connect] : transports) {
    SCOPED_TRACE(name);
    auto [client, server] = connect();
    server.Close();
    // TCP learns of the close from the peer's reset, after a first write.
    Expected<> written;
    // An Expected<> starts out as success, so the loop runs at least once and stops at the first
    // failure. The bound of 1000 keeps it finite if no write ever fails.
    for (int i = 0; i < 1000 && written; ++i) written = client.Write(Context(), "data");
    ASSERT_FALSE(written);
    // Which of the two comes depends on whether the write meets the reset itself or a connection
    // already shut.
    EXPECT_THAT(written.error().Errno(), testing::AnyOf(EPIPE, ECONNRESET))
        << written.error().Text();
  }
}

TEST(SocketTest, PeerCredentialsNameOurOwnProcess) {
  TempDir dir;
  auto [client, server] = ConnectUnix(dir);
  for (Socket* end : {&client, &server}) {
    auto cred = end->PeerCredentials();
    ASSERT_TRUE(cred) << cred.error().Text();
    EXPECT_EQ(cred->pid, ::getpid());
    EXPECT_EQ(cred->uid, ::getuid());
    EXPECT_EQ(cred->gid, ::getgid());
  }
}

TEST(SocketTest, BlockedReaderDoesNotHoldUpTheWriter) {
  auto pair = SocketPair();
  ASSERT_TRUE(pair) << pair.error().Text();
  auto& [a, b] = *pair;
  // Bounds only the reader. If reading and writing excluded each other, the Write below would be
  // stuck until this deadline ended the read, and the reply would never match.
  ASSERT_TRUE(a.SetReadDeadline(Clock::now() + 5s));
  std::promise<pid_t> tid;
  auto reply = std::async(std::launch::async, [&] {
    tid.set_value(::gettid());
    return ReadText(a, 4);
  });
  WaitUntilPolling(tid.get_future().get());

  ASSERT_TRUE(a.Write(Context(), "ping"));
  EXPECT_EQ(ReadText(b, 4), "ping");
  ASSERT_TRUE(b.Write(Context(), "pong"));
  EXPECT_EQ(reply.get(), "pong");
}

TEST(SocketTest, EmptySocketRefusesEverything) {
  Socket empty;
  std::byte buf[1];
  EXPECT_TRUE(Is(empty.ReadSome(Context(), buf).error(), ErrClosed));
  // The text must not be empty, since Write returns success for empty data before it checks the
  // socket.
  EXPECT_TRUE(Is(empty.Write(Context(), "x").error(), ErrClosed));
  EXPECT_TRUE(Is(empty.SetDeadline(std::nullopt).error(), ErrClosed));
  EXPECT_FALSE(empty.Valid());
}

}  // namespace
}  // namespace base
