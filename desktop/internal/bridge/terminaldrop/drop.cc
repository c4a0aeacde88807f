// A drop's copy on disk: made empty from the plan, filled chunk by chunk in
// place, removed whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/crypto/encoding.h"
#include "base/files/files.h"
#include "desktop/internal/bridge/terminaldrop/terminaldrop.h"

namespace qm::terminaldrop {

namespace {

// Creates each missing folder from base down to base/rel, mode 0700. Every
// part was checked by the plan, so none is "." or "..".
base::Expected<> makeFolders(const std::string& root, std::string_view rel) {
  // With root "/t/2" and rel "docs/img" this makes "/t/2/docs", then "/t/2/docs/img". An empty rel
  // makes nothing and succeeds, which is the case of a file at the top of its item.
  std::string at = root;
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    at += '/';
    at.append(rel.substr(start, end - start));
    start = end + 1;
    if (mkdir(at.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    // An existing folder is fine, since paths of one item share parents. lstat does not follow
    // links, so a link to a folder is refused. errno was saved first because lstat may overwrite
    // it.
    if (err == EEXIST && lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return base::Fail(base::Error::FromErrno("mkdir " + at, err));
  }
  return {};
}

base::Expected<> removeTree(const std::string& dir) {
  // The error_code form reports a failure instead of throwing, and a folder that is already gone
  // counts as removed.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return base::Fail("remove " + dir, base::Error(ec.message()));
  return {};
}

// "docs/img/p.png" gives "docs/img"; "a.txt" gives an empty string.
std::string parentOf(const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

}  // namespace

Drop::Drop(Target target, bool pasted, base::Context admission, Clock now)
    : Target(std::move(target)),
      Pasted(pasted),
      admission_(std::move(admission)),
      now_(std::move(now)) {}

// The whole layout is built before d is touched, so a failure leaves d without a folder and
// removes what was made. items must be the names Plan returned for the same manifest, or placeOf
// finds no subfolder.
base::Expected<> makeDrop(const base::Context& admission, const std::vector<std::string>& items,
                          const Manifest& m, Drop& d) {
  if (admission.Done()) return std::unexpected(*admission.Err());
  base::Expected<std::string> dir = base::MakeTempDir("qm-drop-");
  if (!dir) return std::unexpected(dir.error());
  auto fail = [&](base::Error err) -> base::Expected<> {
    (void)removeTree(*dir);
    return std::unexpected(std::move(err));
  };
  // Asked again before each item, folder and file, so that a large manifest stops soon after its
  // admission ends.
  auto ended = [&]() -> std::optional<base::Error> {
    if (admission.Done()) return admission.Err();
    return std::nullopt;
  };

  std::map<std::string, std::string, std::less<>> subOf;  // item name -> its subfolder
  std::vector<std::string> itemPaths;
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (auto e = ended()) return fail(*e);
    std::string sub = *dir + "/" + std::to_string(n + 1);
    if (mkdir(sub.c_str(), 0700) != 0) return fail(base::Error::FromErrno("mkdir " + sub, errno));
    // Items "a.txt" and "docs" become "1/a.txt" and "2/docs" under the drop's folder. The path is
    // built before sub is moved into the map on the next line.
    itemPaths.push_back(sub + "/" + items[n]);
    subOf.emplace(items[n], std::move(sub));
  }
  auto placeOf =
      [&](const std::string& rel) -> base::Expected<std::pair<std::string, std::string>> {
    // The part before the first slash picks the subfolder: "docs/img/p.png" looks up "docs".
    // Without a slash the whole of rel is the item name.
    auto it = subOf.find(std::string_view(rel).substr(0, rel.find('/')));
    if (it == subOf.end()) return base::Fail("a path of no planned item");
    base::Expected<std::string> at = PathIn(it->second, rel);
    if (!at) return std::unexpected(at.error());
    return std::pair{it->second, *at};
  };
  for (const std::string& folder : m.Folders) {
    if (auto e = ended()) return fail(*e);
    auto place = placeOf(folder);
    if (!place) return fail(place.error());
    if (auto ok = makeFolders(place->first, folder); !ok) return fail(ok.error());
  }
  std::vector<Drop::dropFile> files;
  files.reserve(m.Files.size());
  for (const File& f : m.Files) {
    if (auto e = ended()) return fail(*e);
    auto place = placeOf(f.Path);
    if (!place) return fail(place.error());
    // A file's parents are made even when the manifest does not list them as folders.
    if (auto ok = makeFolders(place->first, parentOf(f.Path)); !ok) return fail(ok.error());
    // O_EXCL turns a name that already exists into an error, for instance two names differing only
    // in case on a file system that ignores case.
    int fd =
        open(place->second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(base::Error::FromErrno("create " + place->second, errno));
    // Write opens the file anew for each chunk, so a drop of many files holds no descriptors
    // between chunks.
    close(fd);
    files.push_back(Drop::dropFile{.path = place->second, .size = f.Size});
  }
  std::lock_guard lock(d.mu_);
  d.dir_ = std::move(*dir);
  d.items_ = std::move(itemPaths);
  // The order follows m.Files, and Write's index relies on that.
  d.files_ = std::move(files);
  return {};
}

// The text is decoded before the lock is taken. The lock is then held until the bytes are written,
// so Remove cannot delete the folder in the middle of a write.
base::Expected<> Drop::Write(int index, std::int64_t offset, std::string_view chunk) {
  base::Expected<std::string> bytes = base::Base64Decode(chunk);
  if (!bytes) return base::Fail("a chunk that is not base64");
  std::lock_guard lock(mu_);
  if (removed_ || admission_.Done()) return std::unexpected(ErrGone);
  if (index < 0 || static_cast<std::size_t>(index) >= files_.size()) {
    return base::Fail("a chunk for no file of the drop");
  }
  dropFile& f = files_[static_cast<std::size_t>(index)];
  if (offset < 0 || offset % ChunkBytes != 0) {
    return base::Fail("a chunk at an offset no chunk starts at");
  }
  const auto n = static_cast<std::int64_t>(bytes->size());
  // Testing offset > f.size first keeps the subtraction from going negative, and subtracting
  // instead of adding cannot overflow. A file of ChunkBytes + 3 takes at most 3 bytes at offset
  // ChunkBytes.
  if (n == 0 || n > ChunkBytes || offset > f.size || n > f.size - offset) {
    return base::Fail("a chunk of the wrong length");
  }
  if (f.chunks.contains(offset)) return base::Fail("a chunk sent twice");
  // Without O_CREAT a missing file is an error and is not made again; without O_TRUNC the chunks
  // already written survive.
  int fd = open(f.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Fail("write", base::Error::FromErrno("open " + f.path, errno));
  std::size_t done = 0;
  while (done < bytes->size()) {
    ssize_t w = pwrite(fd, bytes->data() + done, bytes->size() - done,
                       static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    // pwrite may write less than asked, which the loop goes on from. A result of 0 is reported as
    // EIO, as retrying it could loop forever.
    if (w <= 0) {
      const int err = w < 0 ? errno : EIO;
      close(fd);
      return base::Fail("write", base::Error::FromErrno("pwrite " + f.path, err));
    }
    done += static_cast<std::size_t>(w);
  }
  if (close(fd) != 0) return base::Fail("write", base::Error::FromErrno("close " + f.path, errno));
  // Recorded only after close succeeds, so a chunk that failed can be sent again at the same
  // offset.
  f.chunks.insert(offset);
  f.received += n;
  lastChunk_ = now_();
  return {};
}

// Gives true at most once, because setting removed_ ends later calls of Write and Finish too. The
// files stay on disk until Remove. Comparing sums is enough since Write refuses repeated offsets,
// and a file of size 0 needs no chunk.
bool Drop::Finish() {
  std::lock_guard lock(mu_);
  if (removed_ || admission_.Done()) return false;
  for (const dropFile& f : files_) {
    if (f.received != f.size) return false;
  }
  removed_ = true;
  return true;
}

base::Expected<> Drop::Remove() {
  std::lock_guard lock(mu_);
  removed_ = true;
  if (dir_.empty()) return {};
  // dir_ is emptied before the removal, so a second call finds nothing to do and succeeds, and Dir
  // gives an empty string from then on.
  std::string dir = std::exchange(dir_, std::string());
  return removeTree(dir);
}

Words Drop::Words() const {
  std::lock_guard lock(mu_);
  return WordsFor(Pasted, files_.size());
}

std::vector<std::string> Drop::Items() const {
  std::lock_guard lock(mu_);
  return items_;
}

std::string Drop::Dir() const {
  std::lock_guard lock(mu_);
  return dir_;
}

}  // namespace qm::terminaldrop
