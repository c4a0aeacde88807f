// lineScanner: the lines of a byte source, one at a time, within a budget.
//
//   lineScanner lines([&](std::span<std::byte> buf) { return body.ReadSome(buf); },
//                     8 << 20);
//   while (base::Expected<std::string_view> line = lines.Next()) Handle(*line);
//   // then: base::ErrEOF at the end, ErrTooLong, or the source's own error
//
// Lines end at "\n"; a "\r" before it is dropped, and a last line without a
// line end still counts. The buffer starts at 64 KiB (or the budget, when
// smaller) and doubles as long lines need, up to the budget: a line that
// does not fit into it with its line end fails the scanner for good, so a
// peer cannot make it hold an endless line.
//
// Thread-safety: one thread at a time.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_LINE_SCANNER_H_
#define DESKTOP_INTERNAL_QM_APIREAD_LINE_SCANNER_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::apiread {

inline const base::Error ErrTooLong{"token too long"};

class lineScanner {
 public:
  // Reads at least one byte into the buffer; base::ErrEOF at the end.
  using Source = std::function<base::Expected<std::size_t>(std::span<std::byte>)>;

  static constexpr std::size_t kStartSize = 64 * 1024;

  // REQUIRES: budget >= 1.
  lineScanner(Source read, std::size_t budget);

  // The next line without its line end, valid until the next call;
  // base::ErrEOF after the last. A failure stays: every later call returns
  // it again.
  base::Expected<std::string_view> Next();

 private:
  Source read_;
  const std::size_t budget_;
  std::string buf_;
  std::size_t start_ = 0;    // the first byte not handed out yet
  std::size_t scanned_ = 0;  // bytes from start_ on known to hold no "\n"
  std::size_t end_ = 0;      // the end of what was read
  bool eof_ = false;
  std::optional<base::Error> err_;
};

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_LINE_SCANNER_H_
