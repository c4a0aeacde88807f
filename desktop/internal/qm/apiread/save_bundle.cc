#include "desktop/internal/qm/apiread/save_bundle.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/files/files.h"
#include "base/files/scratch_file.h"
#include "base/json/tokens.h"
#include "base/net/errors.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "desktop/internal/qm/apiread/bundle_check.h"
#include "desktop/internal/qm/apiread/wire.h"
#include "internal/cli/localapi/objects.h"

namespace qm::apiread {
namespace {

constexpr std::size_t kCopyBuffer = std::size_t{256} << 10;

base::Expected<std::size_t> readFd(int fd, std::span<char> buf, const std::string& path) {
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return base::Fail(base::Error::FromErrno("read " + path, errno));
  }
}

base::Expected<> rewind(const base::ScratchFile& f) {
  if (::lseek(f.Fd(), 0, SEEK_SET) != 0) {
    return base::Fail(base::Error::FromErrno("rewind " + f.Path(), errno));
  }
  return {};
}

// At most limit bytes of the answer body: what a refusal says is in there.
base::Expected<std::string> refusalBody(answerReader& reader, std::size_t limit) {
  std::string body(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    base::Expected<std::size_t> n =
        reader.ReadSome(std::as_writable_bytes(std::span(body.data() + filled, limit - filled)));
    if (!n && base::Is(n.error(), base::ErrEOF)) break;
    if (!n) return base::Fail(n.error());
    filled += *n;
  }
  body.resize(filled);
  return body;
}

// The whole answer body into the staging copy, in large writes.
base::Expected<> copyBody(answerReader& reader, const base::ScratchFile& to) {
  std::vector<std::byte> buf(kCopyBuffer);
  for (bool more = true; more;) {
    std::size_t filled = 0;
    while (filled < buf.size()) {
      base::Expected<std::size_t> n = reader.ReadSome(std::span(buf).subspan(filled));
      if (!n && base::Is(n.error(), base::ErrEOF)) {
        more = false;
        break;
      }
      if (!n) return base::Fail(n.error());
      filled += *n;
    }
    if (base::Expected<> ok = base::WriteAll(
            to.Fd(), std::string_view(reinterpret_cast<const char*>(buf.data()), filled));
        !ok) {
      return base::Fail("write " + to.Path(), ok.error());
    }
  }
  return {};
}

// The staging copy, from its start, into to. The kernel copies when it can;
// a file system that cannot gets a plain read and write.
base::Expected<> copyFile(const base::ScratchFile& from, const base::ScratchFile& to) {
  for (;;) {
    ssize_t n = ::copy_file_range(from.Fd(), nullptr, to.Fd(), nullptr, kCopyBuffer * 16, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return base::Fail(base::Error::FromErrno("copy to " + to.Path(), errno));
  }
  std::vector<char> buf(kCopyBuffer);
  for (;;) {
    base::Expected<std::size_t> n = readFd(from.Fd(), buf, from.Path());
    if (!n) return base::Fail(n.error());
    if (*n == 0) return {};
    if (base::Expected<> ok = base::WriteAll(to.Fd(), std::string_view(buf.data(), *n)); !ok) {
      return base::Fail("write " + to.Path(), ok.error());
    }
  }
}

std::string folderOf(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Expected<std::string> ended(const base::Context& ctx) {
  return base::Fail(ctx.Err().value_or(base::ErrCanceled));
}

// A transfer that failed because ctx ended (its end breaks the connection
// off) says so, rather than naming the broken read.
base::Expected<std::string> brokenOff(const base::Context& ctx, const base::Error& err) {
  return base::Fail(ctx.Err().value_or(err));
}

// Checks the staged record, asks where to save it and saves it there.
base::Expected<std::string> saveStaged(const base::Context& ctx, const base::ScratchFile& staging,
                                       std::string_view uid, const SavePathChooser& choose) {
  if (base::Expected<> ok = rewind(staging); !ok) return base::Fail(ok.error());
  base::JSONTokens tokens(
      [&staging](std::span<char> buf) { return readFd(staging.Fd(), buf, staging.Path()); });
  base::Expected<bundleFacts> facts = readBundle(tokens);
  if (!facts) return base::Fail(facts.error());
  base::Expected<bundleVerdict> verdict = judgeBundle(*facts, uid);
  if (!verdict) return base::Fail(verdict.error());
  if (*verdict == bundleVerdict::kBox) return std::string(bundleBox);

  if (ctx.Err()) return ended(ctx);
  base::Expected<std::string> path = choose();
  if (!path) return base::Fail(path.error());
  if (path->empty()) return std::string(bundleCancelled);

  if (base::Expected<> ok = rewind(staging); !ok) return base::Fail(ok.error());
  // Beside the chosen path, so that the rename is one step on one file
  // system; the saved file keeps its private mode.
  base::Expected<base::ScratchFile> placed =
      base::ScratchFile::Create(folderOf(*path), bundleTempPrefix);
  if (!placed) return base::Fail(placed.error());
  if (base::Expected<> ok = copyFile(staging, *placed); !ok) return base::Fail(ok.error());
  if (ctx.Err()) return ended(ctx);
  if (base::Expected<> ok = placed->Sync(); !ok) return base::Fail(ok.error());
  if (base::Expected<> ok = placed->Close(); !ok) return base::Fail(ok.error());
  if (ctx.Err()) return ended(ctx);
  if (base::Expected<> ok = placed->RenameTo(*path); !ok) return base::Fail(ok.error());
  return std::string(bundleSaved);
}

}  // namespace

base::Expected<std::string> SaveBundle(const base::Context& ctx, const std::string& socket,
                                       std::string_view ns, std::string_view name,
                                       std::string_view uid, const SavePathChooser& choose,
                                       const Dialer& dial) {
  base::Expected<std::unique_ptr<sockdial::Conn>> dialed = [&] {
    auto [dial_ctx, release] = base::WithTimeout(ctx, dialBound);
    base::Defer released(release);
    return dial(dial_ctx, socket);
  }();
  if (!dialed) return base::Fail(dialed.error());
  sockdial::Conn& conn = **dialed;
  // Declared before the hook, so it runs after the hook is withdrawn: the
  // hook never touches a closed connection.
  base::Defer close([&conn] { conn.Close(); });

  if (std::optional<base::SteadyTime> deadline = ctx.Deadline()) {
    if (base::Expected<> set = conn.SetDeadline(*deadline); !set) return base::Fail(set.error());
  }
  base::DoneRegistration hook = ctx.OnDone([&conn] { (void)conn.SetDeadline(longPast); });

  const localapi::Request req = localapi::AgentSessionBundle(ns, name);
  base::Expected<std::string> request = requestBytes(req, "", "application/json", false);
  if (!request) return base::Fail(request.error());
  if (ctx.Err()) return ended(ctx);
  if (base::Expected<> sent = conn.Write(*request); !sent) return brokenOff(ctx, sent.error());
  answerReader reader(conn, false);
  if (base::Expected<> head = reader.ReadHead(); !head) return brokenOff(ctx, head.error());

  if (reader.Status() != 200) {
    base::Expected<std::string> body = refusalBody(reader, bundleRefusalLimit);
    if (!body) return brokenOff(ctx, body.error());
    return base::Fail(answerMessage(reader.Status(), *body));
  }

  base::Expected<base::ScratchFile> staging =
      base::ScratchFile::Create(base::TempFolder(), bundleTempPrefix);
  if (!staging) return base::Fail(staging.error());
  // The body may be large: read it in large pieces.
  reader.ReadInLargePieces(std::size_t{64} << 10);
  if (base::Expected<> ok = copyBody(reader, *staging); !ok) return brokenOff(ctx, ok.error());
  // Everything has arrived: let the daemon go before the user is asked.
  conn.Close();
  return saveStaged(ctx, *staging, uid, choose);
}

}  // namespace qm::apiread
