// Splits a byte stream into lines as it arrives: a line ends at "\n", one
// "\r" right before it is dropped, and the last line needs no ending. A line
// longer than a limit stops the splitting for good.
//
//   LineSplitter lines(1 << 20);
//   while (auto chunk = Read())
//     if (!lines.Feed(*chunk, on_line)) break;   // over-long line
//   lines.Finish(on_line);
//
// Thread-safety: none; one reader feeds one splitter.
#ifndef BASE_PROCESS_LINE_SPLITTER_H_
#define BASE_PROCESS_LINE_SPLITTER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/process/command.h"

namespace base {

class LineSplitter {
 public:
  // max_line: the longest line accepted, endings not counted. reserve: the
  // room a partial line starts with; it grows as needed up to the limit.
  explicit LineSplitter(std::size_t max_line, std::size_t reserve = 0);

  // Hands every line data completes to on_line. False once a line longer
  // than the limit has been seen (lines before it were delivered); every
  // later call then does nothing and returns false.
  bool Feed(std::string_view data, const LineFunc& on_line);
  // The stream ended: hands the unfinished last line, if any, to on_line.
  // False when that line is too long or the splitter had already stopped.
  bool Finish(const LineFunc& on_line);

  bool Stopped() const { return stopped_; }

 private:
  bool Deliver(std::string_view line, const LineFunc& on_line);

  std::size_t max_line_;
  std::string pending_;
  bool stopped_ = false;
};

}  // namespace base

#endif  // BASE_PROCESS_LINE_SPLITTER_H_
