/*
 * Cuts chunks into lines, holding back only the unfinished tail in pending_ between calls. Feed
 * and Finish both pass lines through Deliver, which drops the "\r" and makes the exact length
 * check; a failure sets stopped_, which nothing clears.
 */
#include "base/process/line_splitter.h"

#include <algorithm>

namespace base {

LineSplitter::LineSplitter(std::size_t max_line, std::size_t reserve) : max_line_(max_line) {
  // The extra byte leaves room for a "\r" after a line of full length.
  pending_.reserve(std::min(reserve, max_line + 1));
}

bool LineSplitter::Deliver(std::string_view line, const LineFunc& on_line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > max_line_) {
    stopped_ = true;
    pending_ = std::string();
    return false;
  }
  on_line(line);
  return true;
}

bool LineSplitter::Feed(std::string_view data, const LineFunc& on_line) {
  if (stopped_) return false;
  while (!data.empty()) {
    const std::size_t newline = data.find('\n');
    const std::string_view piece = data.substr(0, newline);
    // One byte over the limit may still be a "\r" that the ending drops.
    if (pending_.size() + piece.size() > max_line_ + 1) {
      stopped_ = true;
      pending_ = std::string();
      return false;
    }
    if (newline == std::string_view::npos) {
      pending_.append(piece);
      return true;
    }
    data.remove_prefix(newline + 1);
    // A line lying whole within one chunk is delivered straight from it, without a copy.
    if (pending_.empty()) {
      if (!Deliver(piece, on_line)) return false;
    } else {
      pending_.append(piece);
      if (!Deliver(pending_, on_line)) return false;
      // Cleared only after the callback returns, since the line it was given points into pending_.
      pending_.clear();
    }
  }
  return true;
}

bool LineSplitter::Finish(const LineFunc& on_line) {
  if (stopped_) return false;
  if (pending_.empty()) return true;
  std::string last = std::move(pending_);
  pending_.clear();
  return Deliver(last, on_line);
}

}  // namespace base
