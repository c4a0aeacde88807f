// Uploads: the open panel, the walk of chosen items into transfers, and one
// attempt of a resumable upload with its commit.
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/crypto/encoding.h"
#include "base/gotext/url_escape.h"
#include "desktop/internal/files/errors.h"
#include "desktop/internal/files/relay_rules.h"
#include "desktop/internal/files/transfer.h"

namespace qm::files {

namespace fs = std::filesystem;

struct Engine::uploadBatch {
  Target target;
  std::string folder;
  std::string batch;
  base::Context admission;
};

namespace {

std::vector<relaywire::Field> tusHeader(std::vector<relaywire::Field> extra = {}) {
  extra.insert(extra.begin(), {"Tus-Resumable", "1.0.0"});
  return extra;
}

std::string lastElement(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() ? "." : std::string(last);
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Closes a descriptor on every way out.
struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Accepts plain decimal digits only, so a sign, a space or an empty value gives nothing. INT64_MAX
// has 19 digits, and the length limit also shuts out longer runs of leading zeros.
std::optional<std::int64_t> parseOffset(std::string_view value, std::int64_t max) {
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, since signed overflow is undefined: with n at 922337203685477580
    // a next digit 7 still fits and gives INT64_MAX, while 8 is refused.
    if (n > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

// Takes the id from the last path element: "/uploads/abc/" gives "abc". The id is later pasted
// into routes unescaped, so the pattern keeps out "/", "?", "%" and a leading dot.
std::optional<std::string> uploadIDFrom(std::string_view location) {
  static const RE2 pattern("^[A-Za-z0-9][A-Za-z0-9._~-]*$");
  while (location.ends_with('/')) location.remove_suffix(1);
  std::string id = lastElement(location);
  if (id.starts_with('/')) id.erase(0, 1);
  if (!RE2::FullMatch(id, pattern)) return std::nullopt;
  return id;
}

// Parsing without exceptions yields a discarded value for bad JSON. A missing or null field stays
// empty and unknown keys are ignored, but a known field that is not a string rejects the whole
// answer.
std::optional<commitResult> parseCommit(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  commitResult r;
  for (auto [key, field] :
       {std::pair{"state", &r.state}, {"etag", &r.etag}, {"kind", &r.kind}, {"message", &r.message}}) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return r;
}

// Judges a path element by element. With escaped set, each element is decoded before the test, so
// "%2e%2e" is refused as ".." and "a%2Fb" for its hidden slash; without it, "%2e%2e" is a plain
// file name.
bool pagePathAllowed(std::string_view path, bool escaped) {
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return false;
    // Sent as it is, an escaped path would end or bend its route at these;
    // a plain path is escaped later, so they are ordinary characters there.
    if (escaped && (c == '?' || c == '#' || c == '\\')) return false;
  }
  std::string_view rest = path;
  // One slash at either end is tolerated, so "/a/b/" is judged as "a" and "b"; an empty element in
  // the middle, as in "a//b", is refused.
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return true;
  while (true) {
    const auto slash = rest.find('/');
    std::string element(rest.substr(0, slash));
    if (escaped) {
      auto decoded = base::PathUnescape(element);
      if (!decoded) return false;
      element = *decoded;
    }
    // The explicit length 2 puts the NUL byte into the searched set; a plain C string would end
    // before it.
    if (element.empty() || element == "." || element == ".." ||
        element.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

base::Expected<bool> Engine::ChooseUpload(const Target& target, const std::string& folder,
                                          bool folders, std::optional<base::Context> given) {
  const base::Context admission = admissionOf(given);
  if (!cfg_.ChooseOpen) return base::Fail(errNoPanels);
  if (!ValidName(target.Namespace) || !ValidName(target.Workstation)) {
    return base::Fail(errBadName);
  }
  if (!pagePathAllowed(folder, false)) return base::Fail(errBadPath);
  if (admission.Done()) return false;
  auto paths = cfg_.ChooseOpen(folders);
  if (!paths) return base::Fail(paths.error());
  if (paths->empty() || admission.Done()) return false;
  if (auto added = Upload(target, folder, *paths, admission); !added) {
    return base::Fail(added.error());
  }
  return true;
}

base::Expected<> Engine::Upload(const Target& target, const std::string& folder,
                                const std::vector<std::string>& paths,
                                std::optional<base::Context> given) {
  // The folder forms every route of this upload, so it is checked here too.
  if (!pagePathAllowed(folder, false)) return base::Fail(errBadPath);
  uploadBatch b{target, folder, "", admissionOf(given)};
  if (b.admission.Done() || ctx_.Done()) return {};
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    b.batch = fmt::format("host-batch-{}", ++seq_);
  }
  for (const std::string& path : paths) walkChosen(b, path);
  return {};
}

// Turns one chosen path into records: a regular file becomes one upload, a folder becomes one
// upload for each regular file found below it, and what is left out becomes a failed record
// through addOmitted(), so that it does not vanish silently.
void Engine::walkChosen(const uploadBatch& b, const std::string& path) {
  if (b.admission.Done()) return;
  std::string trimmedPath = path;
  while (trimmedPath.size() > 1 && trimmedPath.ends_with('/')) trimmedPath.pop_back();
  const std::string name = lastElement(trimmedPath);
  struct stat st {};
  if (::stat(trimmedPath.c_str(), &st) != 0) {
    addOmitted(b, name, "", kCantRead);
    return;
  }
  if (S_ISREG(st.st_mode)) {
    addUpload(b, trimmedPath, name, "", st.st_size, st.st_mtim);
    return;
  }
  struct stat lst {};
  // A link to a folder is left out like any other non-regular file: the
  // walk never follows links.
  if (!S_ISDIR(st.st_mode) || ::lstat(trimmedPath.c_str(), &lst) != 0 || S_ISLNK(lst.st_mode)) {
    addOmitted(b, name, "", kNotRegular);
    return;
  }
  // A folder: its entries in lexical order, links not followed; relative
  // paths start at the folder's own name.
  const fs::path root(trimmedPath);
  // An empty folder has no file whose transfer would carry its path, so the walk notes it here and
  // makeFolders() creates it afterwards.
  std::vector<std::string> emptyFolders;
  std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& dir,
                                                                      const std::string& rel) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      addOmitted(b, rel, name, kCantRead);
      return;
    }
    std::vector<fs::directory_entry> entries;
    // A failed increment turns the iterator into the end, so the loop can finish with ec set. It
    // is tested again below, and a partly read folder is reported as a whole instead of being half
    // uploaded.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(*it);
    }
    if (ec) {
      addOmitted(b, rel, name, kCantRead);
      return;
    }
    if (entries.empty()) emptyFolders.push_back(rel);
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return x.path().filename() < y.path().filename(); });
    for (const auto& e : entries) {
      if (b.admission.Done()) return;
      const std::string childRel = rel + "/" + e.path().filename().string();
      std::error_code lec;
      const auto ls = e.symlink_status(lec);
      if (lec) {
        addOmitted(b, childRel, name, kCantRead);
        continue;
      }
      // The type comes from the entry itself, not from what a link points to, so a linked folder
      // is not descended into and a loop of links cannot trap the walk.
      if (fs::is_directory(ls)) {
        walk(e.path(), childRel);
        continue;
      }
      struct stat cst {};
      if (::stat(e.path().c_str(), &cst) != 0) {
        addOmitted(b, childRel, name, kCantRead);
      } else if (!S_ISREG(cst.st_mode)) {
        addOmitted(b, childRel, name, kNotRegular);
      } else {
        addUpload(b, e.path().string(), childRel, name, cst.st_size, cst.st_mtim);
      }
    }
  };
  walk(root, name);
  for (const std::string& rel : emptyFolders) {
    if (b.admission.Done()) return;
    makeFolders(b, rel, name);
  }
}

// Creates each level in turn, since MKCOL needs an existing parent: folder "/x/" with "a/b" asks
// for "/x/a" and then "/x/a/b". The first level that fails ends the work and is recorded under the
// full relative path.
void Engine::makeFolders(const uploadBatch& b, const std::string& relative,
                         const std::string& group) {
  std::string path = b.folder;
  if (path.ends_with('/')) path.pop_back();
  std::string_view rest = relative;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    path += "/";
    path += rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    std::string route = escapePath(path);
    if (route.starts_with('/')) route.erase(0, 1);
    auto ex = doRequest(b.admission, b.target, "MKCOL", "/fs/" + route);
    if (!ex) {
      addOmitted(b, relative, group, kDropped);
      return;
    }
    const int status = (*ex)->Status();
    // 405 is WebDAV's answer to MKCOL on a path that already exists, which is expected here
    // because folders of one batch can share their upper levels.
    if (status != 201 && status != 405) {
      addOmitted(b, relative, group, (*ex)->sentence());
      return;
    }
  }
}

// Makes a record that is failed from the start and offers only "dismiss". It goes straight into
// order_ and byID_ instead of through add(), as there is nothing to run.
void Engine::addOmitted(const uploadBatch& b, const std::string& relative,
                        const std::string& group, std::string_view sentence) {
  if (b.admission.Done()) return;
  auto t = std::make_shared<transfer>();
  t->rec.direction = "upload";
  t->rec.target = b.target;
  t->folder = b.folder;
  t->relative = relative;
  t->rec.relativePath = relative;
  t->rec.name = lastElement(relative);
  t->rec.group = group;
  t->rec.batch = b.batch;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    t->rec.id = fmt::format("host-{}", ++seq_);
    t->rec.state = "failed";
    t->rec.message = sentence;
    t->rec.actions = {"dismiss"};
    order_.push_back(t);
    byID_[t->rec.id] = t;
  }
  change();
}

void Engine::addUpload(const uploadBatch& b, const std::string& localPath,
                       const std::string& relative, const std::string& group, std::int64_t size,
                       struct timespec modTime) {
  if (b.admission.Done()) return;
  auto t = std::make_shared<transfer>();
  t->admission = b.admission;
  t->localPath = localPath;
  t->size = size;
  t->modTime = modTime;
  t->folder = b.folder;
  t->relative = relative;
  t->rec.target = b.target;
  t->rec.name = lastElement(relative);
  t->rec.relativePath = relative;
  t->rec.direction = "upload";
  t->rec.total = size;
  t->rec.group = group;
  t->rec.batch = b.batch;
  add(t);
}

// One attempt checks the local file, creates the upload or takes up the stored id, asks how much
// has arrived, sends chunks from there and settles the commit. A later attempt can resume because
// uploadID stays in the transfer; the daemon's offset, not the local count, decides where sending
// goes on.
base::Expected<> Engine::uploadOnce(const std::shared_ptr<transfer>& t, const base::Context& ctx) {
  std::string id;
  bool restat;
  std::string localPath;
  {
    std::lock_guard lock(mu_);
    id = t->uploadID;
    // Taken and cleared in one step: a single attempt may adopt the file's present size and time,
    // after which a change counts as a change again.
    restat = std::exchange(t->restat, false);
    localPath = t->localPath;
  }
  // O_NONBLOCK keeps the open from hanging when a FIFO has taken the file's place. The checks
  // below use fstat on the open descriptor, so they apply to the very file that is read.
  const int fd = ::open(localPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Fail(endedError(kCantRead));
  fdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(endedError(kCantRead));
  if (!S_ISREG(st.st_mode)) return base::Fail(endedError(kNotRegular));
  std::int64_t size;
  {
    std::lock_guard lock(mu_);
    if (restat) {
      t->size = st.st_size;
      t->modTime = st.st_mtim;
      t->rec.total = st.st_size;
    }
    size = t->size;
    // Sending on from an offset is only right for the same bytes, so a file with another size or
    // time ends the attempt instead of mixing two versions.
    if (st.st_size != t->size || !sameTime(st.st_mtim, t->modTime)) {
      return base::Fail(endedError(kChanged));
    }
  }
  if (id.empty()) {
    auto created = createUpload(t, ctx, size);
    if (!created) return base::Fail(created.error());
    id = *created;
  }
  auto offset = uploadOffset(t, ctx, id, size);
  if (!offset) return base::Fail(offset.error());
  std::int64_t at = *offset;
  // The loop ends because sendChunk() returns only offsets above at and not above size. An empty
  // file skips it and goes straight to its commit.
  while (at < size) {
    auto next = sendChunk(t, ctx, id, fd, at, size);
    if (!next) return base::Fail(next.error());
    at = *next;
  }
  t->done = size;
  return settleCommit(t, ctx, id);
}

base::Expected<std::string> Engine::createUpload(const std::shared_ptr<transfer>& t,
                                                 const base::Context& ctx, std::int64_t size) {
  std::string folder, relative;
  Target target;
  {
    std::lock_guard lock(mu_);
    folder = t->folder;
    relative = t->relative;
    target = t->rec.target;
  }
  // Base64 keeps spaces, commas and non-ASCII bytes of the names out of the header, where a space
  // separates key from value and a comma separates pairs.
  const std::string metadata = fmt::format("folder {},relative-path {}", base::Base64Encode(folder),
                                           base::Base64Encode(relative));
  auto ex = doRequest(ctx, target, "POST", "/uploads/",
                      tusHeader({{"Upload-Length", std::to_string(size)},
                                 {"Upload-Metadata", metadata}}));
  if (!ex) return base::Fail(ex.error());
  if ((*ex)->Status() != 201) return base::Fail(refusalFor(**ex));
  auto id = uploadIDFrom((*ex)->Header("Location"));
  if (!id) return base::Fail(endedError(kBadUploadID));
  std::lock_guard lock(mu_);
  t->uploadID = *id;
  return *id;
}

base::Expected<std::int64_t> Engine::uploadOffset(const std::shared_ptr<transfer>& t,
                                                  const base::Context& ctx, const std::string& id,
                                                  std::int64_t size) {
  Target target;
  {
    std::lock_guard lock(mu_);
    target = t->rec.target;
  }
  auto ex = doRequest(ctx, target, "HEAD", "/uploads/" + id, tusHeader());
  if (!ex) return base::Fail(ex.error());
  const int status = (*ex)->Status();
  if (status >= 200 && status <= 299) {
    auto offset = parseOffset((*ex)->Header("Upload-Offset"), size);
    if (!offset) return base::Fail(refusedError(""));
    t->done = *offset;
    change();
    return *offset;
  }
  if (status == 404 || status == 410) return base::Fail(gone(t));
  return base::Fail(refusedError((*ex)->sentence()));
}

// Sends at most chunkBytes from offset and returns the offset the daemon confirms. The done
// counter runs ahead while bytes are read, so each way out corrects it: to the confirmed offset,
// back to the starting one, or to 0 through gone().
base::Expected<std::int64_t> Engine::sendChunk(const std::shared_ptr<transfer>& t,
                                               const base::Context& ctx, const std::string& id,
                                               int fd, std::int64_t offset, std::int64_t size) {
  Target target;
  {
    std::lock_guard lock(mu_);
    target = t->rec.target;
  }
  const std::int64_t length = std::min(size - offset, chunkBytes);
  // Streamed from the file by the writing task: never held whole.
  struct progressReader {
    int fd;
    std::int64_t at;
    std::int64_t end;
    std::int64_t last;
  };
  // Held by a shared pointer because the callable may be copied; all copies then advance one
  // position.
  auto reader = std::make_shared<progressReader>(progressReader{fd, offset, offset + length, offset});
  BodyReader body = [this, t, reader](std::span<char> out) -> base::Expected<std::size_t> {
    const std::int64_t want = std::min<std::int64_t>(out.size(), reader->end - reader->at);
    if (want <= 0) return 0;
    const ssize_t n = ::pread(reader->fd, out.data(), want, reader->at);
    if (n < 0) return base::Fail(base::Error::FromErrno("read the file", errno));
    // Reading 0 bytes before end means the file shrank after the check; it is an error because the
    // request has already promised length bytes.
    if (n == 0) return base::Fail("the file ended early");
    reader->at += n;
    const std::int64_t done = t->done.fetch_add(n) + n;
    if (done - reader->last >= progressStep) {
      reader->last = done;
      change();
    }
    return static_cast<std::size_t>(n);
  };
  auto ex = doRequest(ctx, target, "PATCH", "/uploads/" + id,
                      tusHeader({{"Content-Type", "application/offset+octet-stream"},
                                 {"Upload-Offset", std::to_string(offset)}}),
                      std::move(body), static_cast<std::uint64_t>(length));
  if (!ex) {
    t->done = offset;
    return base::Fail(ex.error());
  }
  const int status = (*ex)->Status();
  if (status == 204) {
    auto next = parseOffset((*ex)->Header("Upload-Offset"), size);
    // The confirmed offset may stop short of the chunk, and the next chunk then starts there, but
    // it must pass offset or uploadOnce() could send the same bytes forever.
    if (!next || *next <= offset) {
      t->done = offset;
      return base::Fail(refusedError(""));
    }
    t->done = *next;
    return *next;
  }
  if (status == 404 || status == 410) return base::Fail(gone(t));
  t->done = offset;
  if (status == 409 || status == 423) return base::Fail(refusedError(""));
  return base::Fail(refusedError((*ex)->sentence()));
}

// Forgets the id the daemon no longer knows, so the next attempt starts with createUpload() and
// counts from 0.
base::Error Engine::gone(const std::shared_ptr<transfer>& t) {
  {
    std::lock_guard lock(mu_);
    t->uploadID.clear();
  }
  t->done = 0;
  return endedError(kGone);
}

namespace {

// The result has two levels: an error is a failed read, an empty optional is a body that was read
// but is not a usable commit answer. Reading stops at commitBytes, so a huge answer cannot fill
// the memory.
base::Expected<std::optional<commitResult>> readCommit(exchange& ex) {
  std::string body;
  std::vector<char> buf(8192);
  while (body.size() < commitBytes) {
    auto n = ex.Read(std::span(buf.data(), std::min(buf.size(), commitBytes - body.size())));
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    body.append(buf.data(), *n);
  }
  return parseCommit(body);
}

}  // namespace

// Polls the commit: a false from applyCommit() means undecided, which leads to a wait and another
// request.
base::Expected<> Engine::settleCommit(const std::shared_ptr<transfer>& t, const base::Context& ctx,
                                      const std::string& id) {
  set(t, "committing", "");
  Target target;
  {
    std::lock_guard lock(mu_);
    target = t->rec.target;
  }
  for (std::size_t asked = 0;; ++asked) {
    auto ex = doRequest(ctx, target, "GET", "/uploads/" + id + "/commit");
    if (!ex) return base::Fail(ex.error());
    const int status = (*ex)->Status();
    if (status == 200) {
      auto result = readCommit(**ex);
      if (!result) return base::Fail(result.error());
      if (!*result) return base::Fail(refusedError(""));
      (*ex)->Close();
      auto decided = applyCommit(t, ctx, id, **result);
      if (!decided) return base::Fail(decided.error());
      if (*decided) return {};
    } else if (status == 404 || status == 410) {
      return base::Fail(gone(t));
    } else {
      return base::Fail(refusedError((*ex)->sentence()));
    }
    // With two delays there are at most three requests: asked 0 and 1 wait, asked 2 gives up.
    if (asked >= cfg_.CommitDelays.size()) return base::Fail(refusedError(kUndecided));
    if (!ctx.Wait(cfg_.CommitDelays[asked])) return base::Fail(*ctx.Err());
  }
}

// True means that the transfer is complete or its conflict noted, false that there is no decision
// yet. An unknown or missing state also counts as undecided and is asked for again.
base::Expected<bool> Engine::applyCommit(const std::shared_ptr<transfer>& t,
                                         const base::Context& ctx, const std::string& id,
                                         const commitResult& result) {
  if (result.state == "committed") {
    settle(t, "complete", "");
    return true;
  }
  if (result.state == "conflict") {
    if (auto noted = noteConflict(t, ctx, id, result); !noted) return base::Fail(noted.error());
    return true;
  }
  if (result.state == "failed") {
    {
      std::lock_guard lock(mu_);
      // The upload is spent once its commit has failed, so a later attempt must create a new one.
      t->uploadID.clear();
    }
    return base::Fail(endedError(result.message.empty() ? std::string(kGone) : result.message));
  }
  return false;
}

}  // namespace qm::files
