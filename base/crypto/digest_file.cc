/*
 * Streams the file through a Hasher in pieces of at most 64 KiB, so memory use does not grow with
 * the file, and wraps hasher and context errors in a sentence that names the path.
 */
#include "base/crypto/digest_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace base {

Expected<std::string> DigestFile(const Context& ctx, DigestAlgorithm algorithm,
                                 const std::string& path) {
  const std::string sentence = "digest " + path;
  Expected<Hasher> hasher = Hasher::New(algorithm);
  if (!hasher) return Fail(sentence, hasher.error());

  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::FromErrno("open " + path, errno));
  Defer close_fd([fd] { close(fd); });

  std::vector<char> buf(1 << 16);
  for (;;) {
    // Checked before each read, the first one and a retry after EINTR included, so an already
    // ended context fails even for an empty file.
    if (std::optional<Error> err = ctx.Err()) return Fail(sentence, *err);
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("read " + path, errno));
    }
    if (n == 0) break;
    if (Expected<> ok = hasher->Update({buf.data(), static_cast<std::size_t>(n)}); !ok) {
      return Fail(sentence, ok.error());
    }
  }
  Expected<std::string> sum = hasher->Finish();
  if (!sum) return Fail(sentence, sum.error());
  return sum;
}

}  // namespace base
