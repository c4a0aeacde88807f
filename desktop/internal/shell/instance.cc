/*
 * Keeps one running copy per data folder and lets later launches reach it. A launch claims a file
 * lock in the folder; the holder serves a Unix socket there, and a launch that finds the lock
 * taken sends one short word through that socket instead. Both ends check that the peer runs as
 * the same user. The lock, not the socket, decides who is running, because a socket file can
 * outlive its process.
 */
#include "desktop/internal/shell/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <tuple>

#include "base/files/files.h"
#include "base/log/log.h"
#include "base/net/dial.h"
#include "base/net/errors.h"
#include "base/net/listener.h"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;

// A request is one short word; anything longer is not ours to read.
constexpr std::size_t kMaxRequest = 64;
constexpr auto kRequestReadTime = 500ms;
constexpr auto kRevealWriteTime = 2s;
// After a failed accept: a pause long enough for descriptors or memory to be
// freed, short enough that a waiting launch is not noticed.
constexpr auto kResourceBackOff = 100ms;
constexpr auto kOtherBackOff = 10ms;

// Errors that carry no errno count as no shortage and get the shorter pause.
bool IsResourceShortage(const base::Error& err) {
  auto code = err.Errno();
  return code && (*code == EMFILE || *code == ENFILE || *code == ENOBUFS || *code == ENOMEM);
}

std::string Join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

// The folder must be ours and closed to other users' writes, or someone else
// could swap the lock or the socket under us.
base::Expected<> CheckPrivateFolder(const std::string& dir) {
  // stat follows links, so the folder a link points to is the one judged. Mode 0755 passes; 0775
  // fails on the group write bit.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return base::Fail(base::Error::FromErrno("stat " + dir, errno));
  if (!S_ISDIR(st.st_mode)) return base::Fail(dir + " is not a folder");
  if (st.st_uid != geteuid()) return base::Fail(dir + " belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return base::Fail(dir + " is writable by others");
  return {};
}

base::Expected<base::UniqueFd> OpenLockFile(const std::string& path) {
  // Exclusive creation where the file is new; an existing one is opened
  // without following links and must be a regular file of ours.
  base::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  // A link at this path also gives EEXIST above, and O_NOFOLLOW then refuses it here. Without
  // O_CLOEXEC a child process would inherit the descriptor and could keep the lock held after this
  // process ends.
  if (!fd.valid() && errno == EEXIST) fd.Reset(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("open " + path, errno));
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file judged is the one that will be
  // locked.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    return base::Fail(path + " is not a regular file of this user");
  }
  return fd;
}

// Reads up to a newline, the size limit, the deadline or the end of the stream, whichever is
// first. Anything but the exact terminals word, including nothing at all, becomes the show
// request, so the handler gets only these two values.
std::string ReadRequest(base::Socket& conn) {
  (void)conn.SetReadDeadline(std::chrono::steady_clock::now() + kRequestReadTime);
  std::string line;
  std::array<std::byte, kMaxRequest> buf;
  while (line.size() < kMaxRequest) {
    auto n = conn.ReadSome(base::Context::Background(), buf);
    if (!n) break;
    line.append(reinterpret_cast<const char*>(buf.data()), *n);
    if (line.find('\n') != std::string::npos) break;
  }
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line == kTerminalsRequest ? kTerminalsRequest : kShowRequest;
}

}  // namespace

// An empty variable counts as unset. A relative QUARRYMINT_HOME is resolved against the working
// directory: "a/../qm" started in /home/u gives /home/u/qm. With neither variable there is no
// folder to use.
std::optional<std::string> DataDir() {
  if (const char* home = std::getenv("QUARRYMINT_HOME"); home != nullptr && *home != '\0') {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(home, ec);
    return ec ? std::string(home) : abs.lexically_normal().string();
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.quarrymint";
  }
  return std::nullopt;
}

// The caller must keep claim.lock for as long as it counts as the only copy, since closing the
// descriptor releases the lock. The kernel also releases it when the process dies, so a crash
// leaves no stale claim. Failures other than a taken lock are explained in claim.reason.
InstanceClaim ClaimSingleInstance(const std::string& dir) {
  InstanceClaim claim;
  if (auto made = base::MakeDirs(dir, 0700); !made) {
    claim.reason = made.error().Text();
    return claim;
  }
  if (auto ok = CheckPrivateFolder(dir); !ok) {
    claim.reason = ok.error().Text();
    return claim;
  }
  auto fd = OpenLockFile(Join(dir, kLockFile));
  if (!fd) {
    claim.reason = fd.error().Text();
    return claim;
  }
  if (flock(fd->get(), LOCK_EX | LOCK_NB) == 0) {
    claim.result = Claim::kOnly;
    claim.lock = std::move(*fd);
    return claim;
  }
  // LOCK_NB makes a held lock fail at once with this code instead of waiting for the other copy to
  // exit.
  if (errno == EWOULDBLOCK) {
    claim.result = Claim::kAnother;
    return claim;
  }
  claim.reason = base::Error::FromErrno("lock " + Join(dir, kLockFile), errno).Text();
  return claim;
}

base::Expected<> RevealRunningInstance(const base::Context& ctx, const std::string& dir,
                                       std::string_view request) {
  auto conn = base::DialUnix(ctx, Join(dir, kSocketFile));
  if (!conn) return base::Fail(conn.error());
  auto peer = conn->PeerCredentials();
  if (!peer) return base::Fail(peer.error());
  // Checked before writing, so the request goes only to a process of the same user.
  if (peer->uid != geteuid()) return base::Fail("the instance socket is served by another user");
  (void)conn->SetWriteDeadline(std::chrono::steady_clock::now() + kRevealWriteTime);
  std::string line = std::string(request) + "\n";
  return conn->Write(ctx, line);
}

struct InstanceServer::Impl {
  base::Listener listener;
  Handler handler;
  base::Context stop;
  base::CancelFunc cancel;
  // Declared last so that it is destroyed first: the thread uses the members above.
  std::jthread task;

  // Serves one connection at a time on the task thread, and the handler runs there too, so a slow
  // handler delays the next launch. A silent client is cut off by the read deadline.
  void Loop() {
    bool failed_before = false;
    for (;;) {
      auto conn = listener.Accept(stop);
      if (!conn) {
        if (stop.Done() || base::Is(conn.error(), base::ErrClosed)) return;
        // One refused connection (out of descriptors, say) must not end the
        // server: every later launch would then be told it reached us.
        if (!failed_before) {
          base::Logf("shell: the instance socket could not accept a connection, retrying: {}",
                     conn.error().Text());
          // Never reset, so repeated failures give one log line rather than one per retry.
          failed_before = true;
        }
        // The pause also watches the stop context, so shutdown does not have to sit it out.
        if (!stop.Wait(IsResourceShortage(conn.error()) ? kResourceBackOff : kOtherBackOff)) return;
        continue;
      }
      auto peer = conn->PeerCredentials();
      if (!peer || peer->uid != geteuid()) {
        base::Logf("shell: refused an instance request from another user (uid {})",
                   peer ? static_cast<long>(peer->uid) : -1L);
        continue;
      }
      std::string request = ReadRequest(*conn);
      // Closed before the handler runs, so the sender's connection is not held open by the
      // handler's work.
      conn->Close();
      handler(request);
    }
  }
};

// Call this only while holding the claim from ClaimSingleInstance: an existing socket is removed
// without asking whether someone still serves it. It has to go first, because binding to an
// existing path fails.
base::Expected<std::unique_ptr<InstanceServer>> InstanceServer::Serve(const std::string& dir,
                                                                      Handler handler) {
  std::string path = Join(dir, kSocketFile);
  struct stat st {};
  // lstat looks at the entry itself, so a link to a socket is refused rather than removed.
  if (lstat(path.c_str(), &st) == 0) {
    // Only a socket left by a copy that died is ours to remove.
    if (!S_ISSOCK(st.st_mode)) return base::Fail(path + " is not a socket");
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(base::Error::FromErrno("remove " + path, errno));
    }
  }
  auto listener = base::ListenUnix(path, 0600);
  if (!listener) return base::Fail(listener.error());
  auto impl = std::make_unique<Impl>();
  impl->listener = std::move(*listener);
  impl->handler = std::move(handler);
  std::tie(impl->stop, impl->cancel) = base::WithCancel(base::Context::Background());
  // The thread keeps a raw pointer to Impl; moving the unique_ptr below does not move the object
  // it points to.
  impl->task = std::jthread([raw = impl.get()] { raw->Loop(); });
  return std::unique_ptr<InstanceServer>(new InstanceServer(std::move(impl)));
}

InstanceServer::InstanceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Cancelling comes first so that Loop sees stop as done and returns rather than retrying. The join
// then waits for a running handler, so the server must not be destroyed from inside its own
// handler.
InstanceServer::~InstanceServer() {
  impl_->cancel();
  impl_->listener.Close();
  if (impl_->task.joinable()) impl_->task.join();
}

}  // namespace qm::shell
