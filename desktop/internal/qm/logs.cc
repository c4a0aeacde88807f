#include "desktop/internal/qm/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "desktop/internal/qm/home.h"

namespace qm {

namespace {

constexpr off_t kBlock = 64 << 10;

bool lineBreak(char c) { return c == '\n' || c == '\r'; }

bool readAt(int fd, char* buf, std::size_t len, off_t at) {
  while (len > 0) {
    const ssize_t n = ::pread(fd, buf, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// The last n lines of the open regular file of size bytes, read backwards
// a block at a time; nothing when a read fails.
std::optional<std::string> tail(int fd, off_t size, int n) {
  if (n <= 0) return std::string();
  // Blocks as read, the last one first.
  std::vector<std::string> blocks;
  bool trailing = true;  // still inside the line breaks at the end
  off_t contentEnd = 0;  // the end of the text without those breaks
  off_t start = -1;      // where the kept lines begin, once found
  int breaks = 0;
  for (off_t end = size; end > 0 && start < 0;) {
    const off_t from = end > kBlock ? end - kBlock : 0;
    std::string& block = blocks.emplace_back(static_cast<std::size_t>(end - from), '\0');
    if (!readAt(fd, block.data(), block.size(), from)) return std::nullopt;
    for (off_t i = end - from; i-- > 0;) {
      const char c = block[static_cast<std::size_t>(i)];
      if (trailing) {
        if (lineBreak(c)) continue;
        trailing = false;
        contentEnd = from + i + 1;
      } else if (c == '\n' && ++breaks == n) {
        start = from + i + 1;
        break;
      }
    }
    end = from;
  }
  if (trailing) return std::string();
  if (start < 0) start = 0;
  // The blocks cover [size - total, size); cut the kept range out of them.
  std::string out;
  out.reserve(static_cast<std::size_t>(contentEnd - start));
  off_t blockStart = size;
  for (const std::string& b : blocks) blockStart -= static_cast<off_t>(b.size());
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    const off_t bFrom = blockStart;
    const off_t bTo = blockStart + static_cast<off_t>(it->size());
    blockStart = bTo;
    const off_t lo = std::max(bFrom, start);
    const off_t hi = std::min(bTo, contentEnd);
    if (lo < hi)
      out.append(*it, static_cast<std::size_t>(lo - bFrom), static_cast<std::size_t>(hi - lo));
  }
  return out;
}

}  // namespace

std::string AppLogPath() { return Home() + "/desktop.log"; }

std::string DaemonLogPath() { return Home() + "/daemon.log"; }

std::string TailLog(const std::string& path, int n) {
  const std::string none = "(no log yet at " + path + ")";
  // Non-blocking open: a FIFO in the log's place must not hang the page call.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return none;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return none;
  std::optional<std::string> text = tail(fd.get(), st.st_size, n);
  return text ? std::move(*text) : none;
}

}  // namespace qm
