// Saves: the save panel, and one attempt that streams a workstation's file
// into a staging file beside the destination, resuming by Range and
// If-Match, then flushes and renames it into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "base/crypto/random.h"
#include "base/gotext/url_escape.h"
#include "desktop/internal/files/errors.h"
#include "desktop/internal/files/relay_rules.h"
#include "desktop/internal/files/transfer.h"

namespace qm::files {

namespace {

constexpr std::string_view kSavedHere = "This could not be saved here: {}.";

base::Error cannotSave(int errnum) {
  return endedError(fmt::format(kSavedHere, std::strerror(errnum)));
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t contentLength(const exchange& ex) {
  auto n = parseOffset(ex.Header("Content-Length"), INT64_MAX);
  return n ? *n : -1;
}

struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> parseContentRange(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto dash = value.substr(0, slash).find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = parseOffset(value.substr(0, dash), INT64_MAX);
  auto total = parseOffset(value.substr(slash + 1), INT64_MAX);
  if (!start || !total) return std::nullopt;
  return std::pair{*start, *total};
}

std::optional<std::int64_t> parseUnsatisfiedRange(std::string_view value) {
  if (!value.starts_with("bytes */")) return std::nullopt;
  return parseOffset(value.substr(8), INT64_MAX);
}

// The staging file sits in the destination's own folder so that the final rename stays within one
// filesystem.
base::Expected<std::string> stagingName(const std::string& dest) {
  auto hex = base::RandomHex(8);
  if (!hex) return base::Fail(hex.error());
  std::string name = baseOf(dest);
  // The dot, 229 bytes of name, the 9 bytes of ".qm-save-" and 16 hex digits add up to 255 bytes,
  // the usual limit for one file name.
  if (name.size() > 229) name.resize(229);
  const std::string folder = folderOf(dest);
  return (folder == "/" ? "/" : folder + "/") + "." + name + ".qm-save-" + *hex;
}

// Takes the last element of an escaped path: "a/b%20c/" gives "b c", or "b c.zip" for an archive.
// An element that does not decode gives an empty suggestion, without ".zip".
std::string suggestedName(std::string_view source, bool archive) {
  std::string_view s = source;
  while (s.ends_with('/')) s.remove_suffix(1);
  std::string name;
  if (s.empty()) {
    name = source.empty() ? "." : "/";
  } else {
    const auto slash = s.rfind('/');
    auto decoded = base::PathUnescape(slash == std::string_view::npos ? s : s.substr(slash + 1));
    name = decoded ? *decoded : "";
  }
  if (archive && !name.empty()) name += ".zip";
  return name;
}

base::Expected<bool> Engine::ChooseSave(const Target& target, const std::string& source,
                                        bool archive, std::optional<base::Context> given) {
  const base::Context admission = admissionOf(given);
  if (!cfg_.ChooseSave) return base::Fail(errNoPanels);
  if (!ValidName(target.Namespace) || !ValidName(target.Workstation)) {
    return base::Fail(errBadName);
  }
  if (!pagePathAllowed(source, true)) return base::Fail(errBadPath);
  if (admission.Done()) return false;
  auto dest = cfg_.ChooseSave(suggestedName(source, archive));
  if (!dest) return base::Fail(dest.error());
  // The panel can stay open for long, so the admission is asked again once it returns. An empty
  // path and an ended admission both give false, which is not an error.
  if (dest->empty() || admission.Done()) return false;
  if (auto added = Save(target, source, archive, *dest, admission); !added) {
    return base::Fail(added.error());
  }
  return true;
}

base::Expected<> Engine::Save(const Target& target, const std::string& source, bool archive,
                              const std::string& dest, std::optional<base::Context> given) {
  // The source forms the route as sent, so it must name one place.
  if (!pagePathAllowed(source, true)) return base::Fail(errBadPath);
  const base::Context admission = admissionOf(given);
  if (admission.Done() || ctx_.Done()) return {};
  auto t = std::make_shared<transfer>();
  {
    std::lock_guard lock(mu_);
    t->rec.batch = fmt::format("host-batch-{}", ++seq_);
  }
  std::string_view path = source;
  if (path.starts_with('/')) path.remove_prefix(1);
  t->admission = admission;
  t->route = (archive ? "/archive/" : "/fs/") + std::string(path);
  t->dest = dest;
  t->rec.target = target;
  t->rec.name = baseOf(dest);
  t->rec.direction = "download";
  add(t);
  return {};
}

// One attempt works on copies of the transfer's fields taken under the lock, so no request or file
// call is made while mu_ is held. The staging path and the ETag stay in the transfer when the
// attempt fails, which lets the next one continue from the bytes already written.
base::Expected<> Engine::saveOnce(const std::shared_ptr<transfer>& t, const base::Context& ctx) {
  std::string staging, etag, dest, route;
  Target target;
  std::int64_t total;
  {
    std::lock_guard lock(mu_);
    staging = t->staging;
    etag = t->etag;
    dest = t->dest;
    route = t->route;
    target = t->rec.target;
    total = t->rec.total;
  }
  int fd = -1;
  if (!staging.empty()) {
    // Never through a link, and only a regular file: whatever took the
    // staging file's place is left alone and the save starts afresh.
    fd = ::open(staging.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // O_NOFOLLOW reports a link as ELOOP, and O_NONBLOCK makes a FIFO without a reader fail with
    // ENXIO instead of hanging; both leave fd at -1 and lead to a new staging file below.
    if (fd < 0 && errno != ELOOP && errno != ENXIO) return base::Fail(cannotSave(errno));
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      staging.clear();
      etag.clear();
      std::lock_guard lock(mu_);
      t->staging.clear();
      t->etag.clear();
    }
  }
  if (fd < 0) {
    auto name = stagingName(dest);
    if (!name) {
      return base::Fail(endedError(fmt::format(kSavedHere, name.error().Text())));
    }
    fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return base::Fail(cannotSave(errno));
    staging = *name;
    std::lock_guard lock(mu_);
    t->staging = staging;
  }
  fdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(cannotSave(errno));
  // Without an ETag nothing ties the bytes on disk to the workstation's present file, so the
  // download starts at 0. With 1000 bytes and an ETag it asks for "bytes=1000-".
  std::int64_t resume = etag.empty() ? 0 : st.st_size;
  std::vector<relaywire::Field> headers;
  if (resume > 0) {
    headers = {{"Range", fmt::format("bytes={}-", resume)}, {"If-Match", etag}};
  }
  if (total == 0) set(t, "waiting", "");
  auto ex = doRequest(ctx, target, "GET", route, headers);
  if (!ex) return base::Fail(ex.error());
  std::int64_t length = -1;
  switch ((*ex)->Status()) {
    case 200: {
      // The whole file is being sent, on a first attempt or because no range was honoured, so
      // copying restarts at 0 and the new ETag covers what follows.
      length = contentLength(**ex);
      std::lock_guard lock(mu_);
      t->etag = (*ex)->Header("ETag");
      resume = 0;
      break;
    }
    case 206: {
      auto range = parseContentRange((*ex)->Header("Content-Range"));
      const std::string tag = (*ex)->Header("ETag");
      // The answer must continue at the very byte asked for; another start or another ETag would
      // join pieces of two versions. An empty ETag is accepted because If-Match already carried
      // the condition.
      if (!range || range->first != resume || (!tag.empty() && tag != etag)) {
        return base::Fail(endedError(kSaveChanged));
      }
      length = range->second;
      break;
    }
    case 412:
      return base::Fail(endedError(kSaveChanged));
    case 416: {
      auto whole = parseUnsatisfiedRange((*ex)->Header("Content-Range"));
      // Nothing lies beyond the bytes on disk: if the file's size equals them, an earlier attempt
      // had received everything and only the finishing steps remain.
      if (whole && *whole == resume) {
        (*ex)->Close();
        t->done = resume;
        return finishSave(t, fd);
      }
      return base::Fail(endedError(kSaveChanged));
    }
    default:
      return base::Fail(refusalFor(**ex));
  }
  // Drops old bytes when starting over at 0. For a resumed save the length is already right, but
  // the descriptor still stands at 0 and must be moved to the end.
  if (::ftruncate(fd, resume) != 0 || ::lseek(fd, resume, SEEK_SET) < 0) {
    return base::Fail(cannotSave(errno));
  }
  t->done = resume;
  {
    std::lock_guard lock(mu_);
    t->rec.total = length < 0 ? 0 : length;
    t->rec.state = "running";
    t->rec.message.clear();
  }
  change();
  // Copying: one buffer, progress every MiB; only a clean end of the body
  // counts as its end, so a cut-off answer of unknown length is retried.
  std::vector<char> buf(saveBuffer);
  std::int64_t last = resume;
  while (true) {
    auto n = (*ex)->Read(buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    for (std::size_t off = 0; off < *n;) {
      const ssize_t w = ::write(fd, buf.data() + off, *n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return base::Fail(cannotSave(errno));
      }
      off += static_cast<std::size_t>(w);
    }
    const std::int64_t done = t->done.fetch_add(static_cast<std::int64_t>(*n)) +
                              static_cast<std::int64_t>(*n);
    if (done - last >= progressStep) {
      last = done;
      change();
    }
  }
  (*ex)->Close();
  // An unknown length is accepted at the clean end of the body. A known one must match exactly, so
  // 900 bytes out of 1000 fail here and stay in the staging file.
  if (length < 0 || t->done.load() == length) return finishSave(t, fd);
  return base::Fail(refusedError(""));
}

// Borrows fd, which saveOnce() closes. The data is flushed before the rename so that after a crash
// the destination's name does not stand for contents that never reached the disk; the rename
// replaces an existing file in one step.
base::Expected<> Engine::finishSave(const std::shared_ptr<transfer>& t, int fd) {
  std::string staging, dest;
  {
    std::lock_guard lock(mu_);
    staging = t->staging;
    dest = t->dest;
  }
  if (::fsync(fd) != 0) return base::Fail(cannotSave(errno));
  if (::rename(staging.c_str(), dest.c_str()) != 0) return base::Fail(cannotSave(errno));
  // The rename itself lasts only once the folder is flushed too.
  const int dir = ::open(folderOf(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  {
    std::lock_guard lock(mu_);
    t->staging.clear();
    t->rec.total = t->done.load();
  }
  settle(t, "complete", "");
  return {};
}

// Takes the name out of the transfer under the lock and unlinks afterwards, so a second call finds
// an empty name and leaves the disk alone.
void Engine::discardStaging(const std::shared_ptr<transfer>& t) {
  std::string staging;
  {
    std::lock_guard lock(mu_);
    staging = std::exchange(t->staging, "");
    t->etag.clear();
  }
  t->done = 0;
  if (!staging.empty()) ::unlink(staging.c_str());
}

}  // namespace qm::files
