/*
 * Exercises listening, dialing and descriptor flags against the real kernel, with socket files in
 * a temporary folder and TCP on loopback ports. Cases that differ only in their input run from
 * tables, under a SCOPED_TRACE that names the failing row. To break off a waiting Accept, a second
 * thread publishes its thread id and then blocks, and the test thread acts once WaitUntilPolling
 * has seen it in ppoll.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/net/address.h"
#include "base/net/datagram.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "base/net/listener.h"
#include "base/net/net_test_util.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using net_testing::TempDir;
using net_testing::WaitUntilPolling;
using Clock = std::chrono::steady_clock;

TEST(ListenerTest, BlockedAcceptEndsWhenClosedOrCanceled) {
  struct Case {
    const char* name;
    std::function<void(Listener&, const CancelFunc&)> stop;
    const Error* expected;
  };
  const Case cases[] = {
      {"close", [](Listener& l, const CancelFunc&) { l.Close(); }, &ErrClosed},
      {"cancel", [](Listener&, const CancelFunc& cancel) { cancel(); }, &ErrCanceled},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = ListenUnix(dir.Path(std::string(c.name) + ".sock"), 0600);
    ASSERT_TRUE(listener) << listener.error().Text();
    // The timeout bounds Accept if stop has no effect: the call then ends after 5s with another
    // error, and the checks below fail instead of hanging.
    auto [ctx, cancel] = WithTimeout(Context(), 5s);
    Defer end(cancel);
    std::promise<pid_t> tid;
    // ctx is a structured binding, so the init-capture hands the lambda an ordinary reference to
    // it.
    auto accepted = std::async(std::launch::async, [&, &ctx = ctx] {
      tid.set_value(::gettid());
      return listener->Accept(ctx);
    });
    WaitUntilPolling(tid.get_future().get());
    // The clock starts once the thread is known to be blocked, so the 1s limit covers only the
    // wake-up.
    const auto start = Clock::now();
    c.stop(*listener, cancel);
    auto result = accepted.get();
    EXPECT_LT(Clock::now() - start, 1s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(Is(result.error(), *c.expected)) << result.error().Text();
  }
}

TEST(ListenerTest, UnixSocketFileHasTheModeAndGoesAtClose) {
  TempDir dir;
  // All rounds share one path, so the second and third can bind only because Close() removed the
  // file of the round before. With a umask of 022 a plain bind() would leave mode 0755, so a match
  // shows that the mode was set explicitly.
  for (mode_t mode : {0600, 0660, 0666}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.Path("api.sock");
    auto listener = ListenUnix(path, mode);
    ASSERT_TRUE(listener) << listener.error().Text();
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray one of
    // those fails the comparison too.
    EXPECT_EQ(st.st_mode & 07777, mode);
    listener->Close();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(ListenerTest, CloseLeavesASuccessorsSocketFileAlone) {
  TempDir dir;
  const std::string path = dir.Path("api.sock");
  auto first = ListenUnix(path, 0600);
  ASSERT_TRUE(first);
  auto taken = ListenUnix(path, 0600);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Errno(), EADDRINUSE) << taken.error().Text();

  // Someone replaces the stale file with their own listener.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The first listener is still open here and still remembers the old file's device and inode,
  // while the path now leads to a new file.
  auto second = ListenUnix(path, 0600);
  ASSERT_TRUE(second) << second.error().Text();
  first->Close();
  EXPECT_TRUE(std::filesystem::exists(path));
  // Dialing shows that the file still leads to a live listener, which mere existence would not. No
  // Accept is needed, as the connection waits in the backlog.
  EXPECT_TRUE(DialUnix(Context(), path));
}

TEST(ListenerTest, TCPOnAPickedLoopbackPort) {
  auto listener = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error().Text();
  ASSERT_NE(listener->Port(), 0);
  auto client = DialTCP(Context(), "localhost", listener->Port());
  ASSERT_TRUE(client) << client.error().Text();
  auto server = listener->Accept(Context());
  ASSERT_TRUE(server) << server.error().Text();

  ASSERT_TRUE(client->Write(Context(), "hello"));
  char buf[5];
  ASSERT_TRUE(server->Read(Context(), std::as_writable_bytes(std::span(buf))));
  EXPECT_EQ(std::string_view(buf, 5), "hello");
  ASSERT_TRUE(server->Write(Context(), "bye"));
  ASSERT_TRUE(client->Read(Context(), std::as_writable_bytes(std::span(buf, 3))));
  EXPECT_EQ(std::string_view(buf, 3), "bye");
}

TEST(DialTest, FailuresKeepTheirCause) {
  TempDir dir;
  // A port that was free a moment ago: nobody listens there now.
  std::uint16_t closed_port;
  {
    auto listener = ListenTCP("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    // The port is saved before the block ends, because leaving it destroys the listener and frees
    // the port.
    closed_port = listener->Port();
  }
  auto [canceled, cancel] = WithCancel(Context());
  cancel();
  struct Case {
    const char* name;
    std::function<Expected<Socket>()> dial;
    // An empty value is a demand as well: the error must then carry no errno.
    std::optional<int> errnum;
    const Error* sentinel;
  };
  // The canceled rows dial targets that would fail anyway, so an attempt made despite the ended
  // context would show as ENOENT or ECONNREFUSED. The long path is one slash plus kMaxUnixPath
  // characters, one more than kMaxUnixPath.
  const Case cases[] = {
      {"no socket file", [&] { return DialUnix(Context(), dir.Path("missing.sock")); }, ENOENT,
       nullptr},
      {"tcp port closed", [&] { return DialTCP(Context(), "127.0.0.1", closed_port); },
       ECONNREFUSED, nullptr},
      {"path too long", [&] { return DialUnix(Context(), "/" + std::string(kMaxUnixPath, 'x')); },
       std::nullopt, nullptr},
      {"unix, context ended", [&] { return DialUnix(canceled, dir.Path("missing.sock")); },
       std::nullopt, &ErrCanceled},
      {"tcp, context ended", [&] { return DialTCP(canceled, "127.0.0.1", closed_port); },
       std::nullopt, &ErrCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialed = c.dial();
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().Errno(), c.errnum) << dialed.error().Text();
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(Is(dialed.error(), *c.sentinel));
    }
    EXPECT_TRUE(dialed.error().Text().starts_with("dial ")) << dialed.error().Text();
  }
}

TEST(DescriptorTest, EverySocketIsNonBlockingAndCloseOnExec) {
  TempDir dir;
  auto listener = ListenUnix(dir.Path("s.sock"), 0600);
  ASSERT_TRUE(listener);
  auto dialed = DialUnix(Context(), dir.Path("s.sock"));
  ASSERT_TRUE(dialed);
  auto accepted = listener->Accept(Context());
  ASSERT_TRUE(accepted);
  auto pair = SocketPair();
  ASSERT_TRUE(pair);
  auto datagrams = DatagramPair();
  ASSERT_TRUE(datagrams);
  int raw[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, raw), 0);  // blocking, inherited
  ::close(raw[1]);
  // Adopt owns raw[0] from here on, even when it fails, so only raw[1] is closed by hand.
  auto adopted = Socket::Adopt(raw[0]);
  ASSERT_TRUE(adopted);

  const std::vector<std::pair<const char*, int>> fds = {
      {"listener", listener->Fd()},        {"dialed", dialed->Fd()},
      {"accepted", accepted->Fd()},        {"pair", pair->first.Fd()},
      {"datagram", datagrams->first.Fd()}, {"adopted", adopted->Fd()},
  };
  for (const auto& [name, fd] : fds) {
    SCOPED_TRACE(name);
    // This has to come before the flag checks: fcntl() on a bad descriptor returns -1, which has
    // every bit set and would pass both.
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
}

}  // namespace
}  // namespace base
