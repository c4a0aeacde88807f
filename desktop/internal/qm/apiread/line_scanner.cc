/*
 * Cuts a byte stream into lines that it hands out as views into one reused buffer. Next() searches
 * the bytes it already holds and calls the source only when they contain no line end; once the
 * source has ended, it hands out the unfinished rest. The next call may move or regrow the buffer,
 * which is why a view lasts no longer.
 */
#include "desktop/internal/qm/apiread/line_scanner.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/net/errors.h"

namespace qm::apiread {
namespace {

std::string_view DropCR(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

lineScanner::lineScanner(Source read, std::size_t budget)
    : read_(std::move(read)), budget_(budget), buf_(std::min(kStartSize, budget), '\0') {}

base::Expected<std::string_view> lineScanner::Next() {
  if (err_) return base::Fail(*err_);
  for (;;) {
    const std::string_view held(buf_.data() + start_, end_ - start_);
    if (const std::size_t nl = held.find('\n', scanned_); nl != std::string_view::npos) {
      start_ += nl + 1;
      scanned_ = 0;
      return DropCR(held.substr(0, nl));
    }
    scanned_ = held.size();
    if (eof_) {
      if (held.empty()) {
        err_ = base::ErrEOF;
        return base::Fail(*err_);
      }
      start_ = end_;
      scanned_ = 0;
      return DropCR(held);
    }
    // Room for more: first by moving what is held to the front, then by
    // growing, never past the budget.
    if (start_ > 0 && (end_ == buf_.size() || start_ > buf_.size() / 2)) {
      // The ranges may overlap, hence memmove. scanned_ counts from start_, so the shift leaves it
      // right: with start_ 3 and end_ 16, the 13 held bytes land at 0 and end_ becomes 13.
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) {
      if (buf_.size() >= budget_) {
        err_ = ErrTooLong;
        return base::Fail(*err_);
      }
      buf_.resize(std::min(buf_.size() * 2, budget_));
    }
    base::Expected<std::size_t> n =
        read_(std::as_writable_bytes(std::span(buf_.data() + end_, buf_.size() - end_)));
    if (!n && base::Is(n.error(), base::ErrEOF)) {
      eof_ = true;
      continue;
    }
    if (!n) {
      err_ = n.error();
      return base::Fail(*err_);
    }
    end_ += *n;
  }
}

}  // namespace qm::apiread
