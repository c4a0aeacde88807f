/*
 * Runs both functions over a connected socket pair and checks the returned text and, for reads,
 * which bytes reached the callback. What the peer sends, and its close, come before the call under
 * test, so one thread is enough.
 */
#include "vmhelper/process/timed_stream_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/files/files.h"
#include "base/unique_fd.h"

namespace vz {
namespace {

// Only ours is made non-blocking, as readWithin requires; a read on peer still waits for data.
struct Pair {
  base::UniqueFd ours, peer;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours.Reset(fds[0]);
    peer.Reset(fds[1]);
    fcntl(ours.get(), F_SETFL, O_NONBLOCK);
  }
};

TEST(ReadWithinTest, EndsAtEndOfStreamAtTheStopOrWithItsErrorText) {
  // With limit 10 and 300 bytes sent, the first read asks for just 10, so ten are kept. A budget
  // of 0.05 s prints as 0 because the text holds whole seconds.
  struct Case {
    std::string name;
    std::string sent;
    bool closePeer;
    double seconds;
    std::size_t limit;
    std::optional<std::string> want;
    std::string kept;
  } cases[] = {
      {"closed without a byte", "", true, 1.0, 256, std::nullopt, ""},
      {"stops at the line feed", "{\"a\":1}\nrest", false, 1.0, 256, std::nullopt, "{\"a\":1}"},
      {"end of stream without a line feed", "partial", true, 1.0, 256, std::nullopt, "partial"},
      {"limit reached while the peer stays", std::string(256, 'x'), false, 1.0, 256,
       "more than 256 bytes", std::string(256, 'x')},
      {"limit below what was sent", std::string(300, 'y'), true, 1.0, 10, "more than 10 bytes",
       std::string(10, 'y')},
      {"silence past the budget", "", false, 0.05, 256, "no end within 0 s", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    ASSERT_TRUE(base::WriteAll(p.peer.get(), c.sent));
    // Bytes sent before the close stay readable, so the reader gets them first and the end of
    // stream after.
    if (c.closePeer) p.peer.Reset();
    std::string kept;
    auto err = readWithin(p.ours.get(), c.seconds, c.limit, [&](char ch) {
      if (ch == '\n') return false;
      kept += ch;
      return true;
    });
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(WriteWithinTest, WritesAllOrSaysWhy) {
  // Otherwise the write to the closed peer below would end the process by signal instead of
  // failing with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  {
    Pair p;
    EXPECT_EQ(writeWithin(p.ours.get(), "", 1.0), std::nullopt);
    EXPECT_EQ(writeWithin(p.ours.get(), "batch\n", 1.0), std::nullopt);
    char buf[16];
    EXPECT_EQ(read(p.peer.get(), buf, sizeof buf), 6);
  }
  {
    Pair p;
    int small = 4096;
    // Nobody reads from peer, so 4 MiB cannot fit in the shrunken send buffer and the writes meet
    // EAGAIN until the 0.05 s are over.
    setsockopt(p.ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    EXPECT_EQ(writeWithin(p.ours.get(), std::string(1 << 22, 'z'), 0.05),
              "the guest did not read the batch in time");
  }
  {
    Pair p;
    p.peer.Reset();
    EXPECT_EQ(writeWithin(p.ours.get(), "x", 1.0), "Broken pipe");
  }
}

}  // namespace
}  // namespace vz
