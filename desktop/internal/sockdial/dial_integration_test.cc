/*
 * Runs Dial against real Unix sockets in temporary folders, with the test holding the listening
 * end itself. One test passes bytes both ways through the returned Conn; the others check which
 * error comes back when the socket is missing, lies below a folder open to others, or has another
 * owner. The two refusals must carry ErrUntrusted and also leave their reason in the log, so those
 * tests start the log capture before they dial.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "base/net/errors.h"
#include "base/net/listener.h"
#include "desktop/internal/sockdial/dial.h"
#include "internal/ownersock/untrusted.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace qm::sockdial {
namespace {

const base::Context kBackground;

TEST(DialTest, ConnectsToTheDaemonSocket) {
  qmtest::TempDir dir;
  base::Expected<base::Listener> listener = base::ListenUnix(dir.Join("api.sock"), 0600);
  ASSERT_TRUE(listener) << listener.error().Text();

  // Dial comes back before Accept is called, because the kernel queues the connection on the
  // listening socket; one thread can therefore play both sides.
  base::Expected<std::unique_ptr<Conn>> conn = Dial(kBackground, dir.Join("api.sock"));
  ASSERT_TRUE(conn) << conn.error().Text();
  base::Expected<base::Socket> served = listener->Accept(kBackground);
  ASSERT_TRUE(served) << served.error().Text();

  ASSERT_TRUE((*conn)->Write("GET"));
  std::array<std::byte, 3> got{};
  ASSERT_TRUE(served->Read(kBackground, got));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()), "GET");

  ASSERT_TRUE(served->Write(kBackground, "200"));
  // A Conn read may return fewer bytes than the buffer holds, so only the first *n characters are
  // compared: with *n == 2 the expected text is "20".
  base::Expected<std::size_t> n = (*conn)->Read(got);
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), *n), std::string("200", *n));
}

TEST(DialTest, NoDaemonIsTheOrdinaryConnectFailure) {
  qmtest::TempDir dir;
  base::Expected<std::unique_ptr<Conn>> conn = Dial(kBackground, dir.Join("api.sock"));
  ASSERT_FALSE(conn);
  // The folder exists but nothing was ever bound in it, hence ENOENT; a socket file whose listener
  // had gone would give ECONNREFUSED instead.
  EXPECT_EQ(conn.error().Errno(), ENOENT);
  EXPECT_FALSE(base::Is(conn.error(), ownersock::ErrUntrusted));
}

TEST(DialTest, MovedSocketInAnOpenFolderIsRefused) {
  qmtest::TempDir dir;
  // A folder anyone may write to holds the moved folder: whatever lies above
  // the temporary folder, this base is refused.
  const std::string open = dir.Join("open");
  const std::string moved = open + "/qmd-0123456789ab";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // The umask trims the mode given to mkdir (0777 under 022 becomes 0755), while chmod sets it
  // exactly, so the folder really is writable by others.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(moved.c_str(), 0700), 0);
  base::Expected<base::Listener> listener = base::ListenUnix(moved + "/api.sock", 0600);
  ASSERT_TRUE(listener) << listener.error().Text();

  qmtest::LogCapture log;
  base::Expected<std::unique_ptr<Conn>> conn = Dial(kBackground, moved + "/api.sock");
  ASSERT_FALSE(conn);
  EXPECT_TRUE(base::Is(conn.error(), ownersock::ErrUntrusted));
  // The warning goes to the app log, which the app keeps in desktop.log.
  EXPECT_TRUE(log.Contains("WARN daemon socket is not in a directory only this user can write "
                           "to, so it was not used socket=" +
                           moved + "/api.sock"))
      << ::testing::PrintToString(log.Lines());
  // A queued connection makes a listening socket readable, so a zero-timeout poll that returns 0
  // shows the refusal came before any connect.
  pollfd p{listener->Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the refused socket was dialled";
}

// The caller sees one fixed sentence; why the socket was refused is in the
// app log.
TEST(DialTest, SocketOfAnotherUserLeavesALogLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the socket to another user";
  qmtest::LogCapture log;
  qmtest::TempDir dir;
  base::Expected<base::Listener> listener = base::ListenUnix(dir.Join("api.sock"), 0600);
  ASSERT_TRUE(listener) << listener.error().Text();
  // Only the socket file changes owner; its folder and the listening process stay with the test's
  // user.
  ASSERT_EQ(::chown(dir.Join("api.sock").c_str(), 65534, 65534), 0);

  base::Expected<std::unique_ptr<Conn>> conn = Dial(kBackground, dir.Join("api.sock"));
  ASSERT_FALSE(conn);
  EXPECT_TRUE(base::Is(conn.error(), ownersock::ErrUntrusted));
  EXPECT_TRUE(log.Contains("WARN daemon socket belongs to another user, so it was not used socket=" +
                           dir.Join("api.sock")))
      << ::testing::PrintToString(log.Lines());
}

}  // namespace
}  // namespace qm::sockdial
