/*
 * Runs the guarded dial against real unix sockets in a temporary tree and checks the answer, the
 * log line and what reached the listener. Pending tells a refusal made before the connect from one
 * made after it, and ExpectConnected proves that an accepted connection carries bytes. The test's
 * own user makes the sockets, so a foreign owner is simulated by asking for another user's id
 * through Uid. VerifiedDial and verifyOwner are also tested directly, on socket pairs.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "base/net/dial.h"
#include "base/net/listener.h"
#include "internal/cli/localapi/socket_path.h"
#include "internal/ownersock/dial.h"
#include "internal/ownersock/socket_path.h"
#include "internal/ownersock/untrusted.h"
#include "internal/sockpath/privatedir/test_tree.h"
#include "testing/scoped_env.h"

namespace qm::ownersock {
namespace {

// Has exactly the form relocatedDir accepts; with another form the dial would skip the folder
// judgement.
constexpr char kMoved[] = "qmd-0123456789ab";
const base::Context kBackground;

// True when a connection waits to be accepted. A unix connect completes at
// once, so after a dial has returned this needs no waiting.
bool Pending(const base::Listener& listener) {
  pollfd p{listener.Fd(), POLLIN, 0};
  // A listening socket polls as readable while a connection is queued. The timeout of 0 makes poll
  // answer at once, so a test that expects no connection does not block.
  return ::poll(&p, 1, 0) > 0;
}

// A helper that returns a value cannot use ASSERT, so a failed listen is recorded and the test
// goes on with an empty listener.
base::Listener Listen(const std::string& path) {
  base::Expected<base::Listener> listener = base::ListenUnix(path, 0600);
  EXPECT_TRUE(listener) << path << ": " << listener.error().Text();
  return listener ? std::move(*listener) : base::Listener();
}

// The bytes sent on client arrive at the listener's next connection.
void ExpectConnected(base::Listener& listener, base::Socket& client) {
  // The kernel queues a finished connect until it is accepted, so one thread can dial first and
  // accept afterwards.
  base::Expected<base::Socket> served = listener.Accept(kBackground);
  ASSERT_TRUE(served) << served.error().Text();
  ASSERT_TRUE(client.Write(kBackground, "ping"));
  std::array<std::byte, 4> got{};
  ASSERT_TRUE(served->Read(kBackground, got));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()), "ping");
}

// A temporary tree standing in for "/": its folders are judged, the
// world-writable temporary folder above it is not.
class DialTest : public ::testing::Test {
 protected:
  DialOptions Options() {
    DialOptions options;
    options.Top = tree_.Root();
    // The callback writes into the fixture, so the options must not outlive it. Options from
    // several calls share one list.
    options.Warn = [this](std::string line) { warnings_.push_back(std::move(line)); };
    return options;
  }
  std::string P(std::string_view rel) const { return tree_.Path(rel); }

  privatedir::TestTree tree_;
  std::vector<std::string> warnings_;
};

TEST_F(DialTest, OrdinarySocketOfOurOwn) {
  base::Listener listener = Listen(P("api.sock"));
  // The socket's folder has no moved name, so only the file's owner and the peer are checked.
  base::Expected<base::Socket> conn = DialContext(kBackground, P("api.sock"), Options());
  ASSERT_TRUE(conn) << conn.error().Text();
  ExpectConnected(listener, *conn);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(DialTest, MovedSocketInAPrivateFolder) {
  tree_.Dir("base", 0700);
  // Made wider than private on purpose, to see the dial narrow it.
  tree_.Dir(std::string("base/") + kMoved, 0755);
  const std::string addr = P(std::string("base/") + kMoved + "/api.sock");
  base::Listener listener = Listen(addr);

  base::Expected<base::Socket> conn = DialContext(kBackground, addr, Options());
  ASSERT_TRUE(conn) << conn.error().Text();
  ExpectConnected(listener, *conn);
  // AssertLeaf has taken the folder from 0755 to 0700 as part of the dial.
  EXPECT_EQ(tree_.Mode(std::string("base/") + kMoved), 0700u);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(DialTest, MissingMovedFolderIsTheOrdinaryFailure) {
  // Only the base exists, so looking up the moved folder gives ENOENT before any judgement is
  // made.
  tree_.Dir("base", 0700);
  const std::string dir = P(std::string("base/") + kMoved);
  const std::string addr = dir + "/api.sock";
  base::Expected<base::Socket> conn = DialContext(kBackground, addr, Options());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Text(),
            "dial unix " + addr + ": lstat " + dir + ": No such file or directory");
  // The error number survives the added "dial unix" prefix, so callers can still test for it.
  EXPECT_EQ(conn.error().Errno(), ENOENT);
  EXPECT_FALSE(base::Is(conn.error(), ErrUntrusted));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(DialTest, RefusedFoldersAreNeverDialled) {
  // Each tree has one flaw: a base the group can write to, a private base inside a world-writable
  // folder, a symlink in the moved folder's place, and a plain file there.
  tree_.Dir("group", 0775);
  tree_.Dir(std::string("group/") + kMoved, 0700);
  tree_.Dir("sticky", 01777);
  tree_.Dir("sticky/base", 0700);
  tree_.Dir(std::string("sticky/base/") + kMoved, 0700);
  tree_.Dir("base", 0700);
  tree_.Dir("elsewhere", 0700);
  tree_.Link(std::string("base/") + kMoved, P("elsewhere"));
  tree_.Dir("file", 0700);
  tree_.File(std::string("file/") + kMoved);

  struct Case {
    std::string dir;     // the moved folder, below the tree
    std::string listen;  // where the socket really is
    std::string reason;
  };
  // For the symlink the socket lives in the link's target, so a dial that followed the link would
  // reach the listener and show up in Pending. Nothing can live below a plain file, so there the
  // listener sits beside it.
  const std::vector<Case> cases = {
      {std::string("group/") + kMoved, std::string("group/") + kMoved,
       P("group") + " can be written to by other users (mode 0775)"},
      {std::string("sticky/base/") + kMoved, std::string("sticky/base/") + kMoved,
       P("sticky/base") + " is inside " + P("sticky") +
           ", which can be written to by other users (mode 1777)"},
      {std::string("base/") + kMoved, "elsewhere",
       P(std::string("base/") + kMoved) + " is a symlink; refusing to put a socket behind it"},
      {std::string("file/") + kMoved, "file",
       P(std::string("file/") + kMoved) + " exists and is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // The list belongs to the fixture and would otherwise still hold the previous case's line.
    warnings_.clear();
    base::Listener listener = Listen(P(c.listen + "/api.sock"));
    const std::string addr = P(c.dir + "/api.sock");

    base::Expected<base::Socket> conn = DialContext(kBackground, addr, Options());
    ASSERT_FALSE(conn);
    EXPECT_TRUE(base::Is(conn.error(), ErrUntrusted));
    // The caller's text leaves out the folder and the mode; those appear only in the warning.
    EXPECT_EQ(conn.error().Text(), "local daemon server is not owned by the current user");
    EXPECT_FALSE(Pending(listener));
    // The address is expected bare and the reason in quotes, because attrValue quotes only what
    // holds spaces or similar bytes. One element in the vector also proves that a refusal is
    // logged once.
    EXPECT_EQ(warnings_, std::vector<std::string>{
                             "WARN daemon socket is not in a directory only this user can write "
                             "to, so it was not used socket=" +
                             addr + " error=\"" + c.reason + "\""});
  }
}

TEST_F(DialTest, SocketFileOfAnotherUserIsNeverDialled) {
  base::Listener listener = Listen(P("api.sock"));
  DialOptions options = Options();
  // The file really is ours; asking for a different owner makes it look foreign without needing
  // root to change its owner.
  options.Uid = static_cast<uid_t>(privatedir::TestTree::OtherUser());
  base::Expected<base::Socket> conn = DialContext(kBackground, P("api.sock"), options);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(base::Is(conn.error(), ErrUntrusted));
  // An empty queue shows that the file check refused before the connect.
  EXPECT_FALSE(Pending(listener));
  // The file's actual owner comes first in the message and the wanted user second.
  const std::string reason = P("api.sock") + " is owned by user " + std::to_string(::getuid()) +
                             ", not by user " + std::to_string(*options.Uid);
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "WARN daemon socket belongs to another user, so it was not used "
                           "socket=" + P("api.sock") + " error=\"" + reason + "\""});
}

TEST_F(DialTest, PeerOfAnotherUserIsHungUpOn) {
  // An abstract socket has no file to judge: only the peer check stands.
  const std::string addr = "@qm-ownersock-test-" + std::to_string(::getpid());
  base::Listener listener = Listen(addr);
  DialOptions options = Options();
  options.Uid = static_cast<uid_t>(privatedir::TestTree::OtherUser());

  // lstat finds no file of this name, so verifySocketFile passes and the connect goes ahead.
  base::Expected<base::Socket> conn = DialContext(kBackground, addr, options);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(base::Is(conn.error(), ErrUntrusted));
  EXPECT_EQ(conn.error().Text(), "local daemon server is not owned by the current user");
  const std::string reason = "the daemon runs as user " + std::to_string(::getuid()) +
                             ", not as user " + std::to_string(*options.Uid);
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "WARN daemon socket belongs to another user, so it was not used "
                           "socket=" + addr + " error=\"" + reason + "\""});

  // Unlike the earlier refusals, this one leaves a connection to accept. Taking it here also
  // clears the queue, so that ExpectConnected below gets the new connection and not this one.
  base::Expected<base::Socket> served = listener.Accept(kBackground);
  ASSERT_TRUE(served) << served.error().Text();
  std::array<std::byte, 1> byte{};
  base::Expected<std::size_t> read = served->ReadSome(kBackground, byte);
  ASSERT_FALSE(read);
  // End of stream on the server's side proves that the refused client end was closed.
  EXPECT_TRUE(base::Is(read.error(), base::ErrEOF)) << read.error().Text();

  // The same peer passes for its own user.
  base::Expected<base::Socket> ours = DialContext(kBackground, addr, Options());
  ASSERT_TRUE(ours) << ours.error().Text();
  ExpectConnected(listener, *ours);
}

TEST_F(DialTest, RuntimeFolderOpenToTheGroupIsRefusedOnceTheDaemonMovedThere) {
  // The daemon API path does not judge XDG_RUNTIME_DIR; the dial does.
  tree_.Dir("run", 0775);
  // Must be set before socketPath is called, since the address is expected to lie under this
  // folder.
  qmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", P("run"));
  // The home alone is 6 + 100 = 106 bytes, already over the limit of 100, so the socket has to
  // move.
  const std::string home = "/home/" + std::string(100, 'h');
  const std::string addr = localapi::socketPath("linux", home);
  ASSERT_EQ(addr, P("run") + "/" + movedDirName(home) + "/api.sock");

  // Before the daemon made its folder: the ordinary failure.
  base::Expected<base::Socket> early = DialContext(kBackground, addr, Options());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Errno(), ENOENT);
  EXPECT_FALSE(base::Is(early.error(), ErrUntrusted));

  // The folder itself is private, so the refusal that follows can only come from its 0775 parent.
  tree_.Dir("run/" + movedDirName(home), 0700);
  base::Listener listener = Listen(addr);
  base::Expected<base::Socket> conn = DialContext(kBackground, addr, Options());
  ASSERT_FALSE(conn);
  EXPECT_TRUE(base::Is(conn.error(), ErrUntrusted));
  EXPECT_FALSE(Pending(listener));
}

TEST(VerifiedDialTest, VerifiesWhatWasDialled) {
  const base::Error refused{"peer refused"};
  const base::Error unreachable{"unreachable"};
  // Holds the other end of the latest pair outside the dialer, so that it stays open and can show
  // what VerifiedDial did to its own end.
  base::Socket far;
  auto pairDialer = [&](const base::Context&, std::string_view) -> base::Expected<base::Socket> {
    base::Expected<std::pair<base::Socket, base::Socket>> pair = base::SocketPair();
    if (!pair) return base::Fail(pair.error());
    far = std::move(pair->second);
    return std::move(pair->first);
  };
  auto failingDialer = [&](const base::Context&, std::string_view) -> base::Expected<base::Socket> {
    return base::Fail(unreachable);
  };
  // Counts the calls of both verifiers together.
  std::atomic<int> verified = 0;
  auto accept = [&](const base::Socket&) -> base::Expected<> {
    ++verified;
    return {};
  };
  auto refuse = [&](const base::Socket&) -> base::Expected<> {
    ++verified;
    return base::Fail(refused);
  };

  // Neither dialer looks at the address, so "x" is enough.
  base::Expected<base::Socket> failed = VerifiedDial(kBackground, "x", failingDialer, accept);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), unreachable));
  EXPECT_FALSE(base::Is(failed.error(), ErrUntrusted));
  // With no connection there is nothing to verify, so the verifier must not run.
  EXPECT_EQ(verified, 0);

  base::Expected<base::Socket> refusedConn = VerifiedDial(kBackground, "x", pairDialer, refuse);
  ASSERT_FALSE(refusedConn);
  EXPECT_TRUE(base::Is(refusedConn.error(), ErrUntrusted));
  // The refusal's own error can still be matched behind the fixed sentence.
  EXPECT_TRUE(base::Is(refusedConn.error(), refused));
  std::array<std::byte, 1> byte{};
  base::Expected<std::size_t> read = far.ReadSome(kBackground, byte);
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::Is(read.error(), base::ErrEOF)) << "the refused connection stays open";

  base::Expected<base::Socket> accepted = VerifiedDial(kBackground, "x", pairDialer, accept);
  EXPECT_TRUE(accepted);
  // One refusal and one acceptance; the failed dial added nothing.
  EXPECT_EQ(verified, 2);
}

TEST(VerifyOwnerTest, ComparesThePeersUser) {
  // This process made both ends, so the peer's credentials name our own user.
  base::Expected<std::pair<base::Socket, base::Socket>> pair = base::SocketPair();
  ASSERT_TRUE(pair);
  EXPECT_TRUE(verifyOwner(pair->first, ::getuid()));
  const uid_t other = static_cast<uid_t>(privatedir::TestTree::OtherUser());
  base::Expected<> refused = verifyOwner(pair->first, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "the daemon runs as user " + std::to_string(::getuid()) +
                                        ", not as user " + std::to_string(other));
}

}  // namespace
}  // namespace qm::ownersock
