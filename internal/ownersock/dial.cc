/*
 * Connects to a daemon's unix socket once its folder, its file and its peer have been judged.
 * DialContext judges the folder if the address lies in a moved one, then the file's owner, then
 * gives VerifiedDial the plain connect and the peer check. The first two checks need only the file
 * system, so they refuse before anything is dialled. The detailed reason of a refusal goes to
 * warn, while the caller's error shows one fixed sentence. No state is kept between calls.
 */
#include "internal/ownersock/dial.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/gotext/quote.h"
#include "base/net/dial.h"
#include "internal/ownersock/socket_path.h"
#include "internal/ownersock/untrusted.h"
#include "internal/sockpath/privatedir/privatedir.h"

namespace qm::ownersock {
namespace {

constexpr std::string_view kFolderRefused =
    "daemon socket is not in a directory only this user can write to, so it was not used";
constexpr std::string_view kOwnerRefused =
    "daemon socket belongs to another user, so it was not used";

// A log attribute's value, quoted when it would not read back as one word.
std::string attrValue(std::string_view value) {
  bool plain = !value.empty();
  for (unsigned char c : value) {
    // Bytes that would split or confuse a key=value line force quoting, as do DEL and non-ASCII
    // bytes: /run/a.sock stays bare, "/run/my dir/a.sock" is quoted for its space.
    if (c <= ' ' || c == '=' || c == '"' || c >= 0x7f) plain = false;
  }
  return plain ? std::string(value) : base::Quote(value);
}

void warn(const DialOptions& options, std::string_view what, std::string_view addr,
          const base::Error& refusal) {
  std::string line = fmt::format("WARN {} socket={} error={}", what, attrValue(addr),
                                 attrValue(refusal.Text()));
  if (options.Warn) {
    options.Warn(std::move(line));
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A moved folder is used only inside a base that only we can write to, and
// only when it is ours alone.
base::Expected<> judgeMovedFolder(const std::string& dir, const DialOptions& options) {
  // The base comes first: AssertLeaf can change the folder's mode, and a private folder means
  // little while others can replace it in its parent. For /run/user/7/qmd-0123456789ab the base is
  // /run/user/7.
  base::Expected<> judged =
      privatedir::checkBase(privatedir::parentDir(dir), options.Top, privatedir::ownerOf);
  if (!judged) return judged;
  return privatedir::AssertLeaf(dir);
}

}  // namespace

base::Expected<base::Socket> DialContext(const base::Context& ctx, std::string_view addr,
                                         const DialOptions& options) {
  const uid_t want = options.Uid.value_or(::getuid());
  if (std::optional<std::string> dir = relocatedDir(addr)) {
    // No folder means no daemon has started yet: the ordinary failure.
    base::Expected<privatedir::FileFacts> found = privatedir::lookUp(*dir);
    // Only ENOENT ends here, unlogged; another lookup failure goes on to the judgement below.
    if (!found && found.error().Errno() == ENOENT) {
      return base::Fail(fmt::format("dial unix {}", addr), found.error());
    }
    if (base::Expected<> judged = judgeMovedFolder(*dir, options); !judged) {
      warn(options, kFolderRefused, addr, judged.error());
      return base::Fail(untrustedError(judged.error()));
    }
  }
  // Each refusal leaves a line: the caller only sees the fixed sentence.
  if (base::Expected<> file = verifySocketFile(addr, want); !file) {
    warn(options, kOwnerRefused, addr, file.error());
    return base::Fail(untrustedError(file.error()));
  }
  // The file's owner does not prove who is listening, so the peer is asked after the connect. For
  // an abstract address, which has no file, this is the only check that can refuse.
  return VerifiedDial(ctx, addr, RawDialContext, [&](const base::Socket& conn) {
    base::Expected<> owner = verifyOwner(conn, want);
    if (!owner) warn(options, kOwnerRefused, addr, owner.error());
    return owner;
  });
}

base::Expected<base::Socket> RawDialContext(const base::Context& ctx, std::string_view addr) {
  return base::DialUnix(ctx, addr);
}

base::Expected<base::Socket> VerifiedDial(const base::Context& ctx, std::string_view addr,
                                          const Dialer& dial, const Verifier& verify) {
  base::Expected<base::Socket> conn = dial(ctx, addr);
  // Passed on without untrustedError, so a failed connect does not match ErrUntrusted by this
  // step.
  if (!conn) return base::Fail(conn.error());
  if (base::Expected<> ok = verify(*conn); !ok) {
    conn->Close();
    return base::Fail(untrustedError(ok.error()));
  }
  return conn;
}

base::Expected<> verifyOwner(const base::Socket& conn, uid_t want) {
  base::Expected<base::Credentials> peer = conn.PeerCredentials();
  // Unreadable credentials count as a refusal, not as a pass.
  if (!peer) return base::Fail("read the daemon's credentials", peer.error());
  if (peer->uid != want) {
    return base::Fail(fmt::format("the daemon runs as user {}, not as user {}", peer->uid, want));
  }
  return {};
}

base::Expected<> verifySocketFile(std::string_view addr, uid_t want) {
  struct stat facts {};
  const std::string path(addr);
  // lstat judges a symlink by its own owner, not by its target's.
  if (::lstat(path.c_str(), &facts) != 0) return {};
  if (facts.st_uid != want) {
    return base::Fail(
        fmt::format("{} is owned by user {}, not by user {}", path, facts.st_uid, want));
  }
  return {};
}

}  // namespace qm::ownersock
