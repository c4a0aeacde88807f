/*
 * Reads a Socket through a fixed buffer whose unread bytes lie in buf_ from start_ up to end_.
 * Peek fills until enough bytes are there and leaves start_ alone; Read and Discard move it
 * forward. FillOnce shifts the bytes, so a view from Peek or Buffered holds only until the next
 * fill.
 */
#include "base/net/buffered_reader.h"

#include <algorithm>
#include <cstring>

#include "base/net/errors.h"

namespace base {

BufferedReader::BufferedReader(Socket& socket, Context ctx, std::size_t size)
    : socket_(&socket), ctx_(std::move(ctx)), buf_(std::max<std::size_t>(size, 1)) {}

std::string_view BufferedReader::Buffered() const {
  return std::string_view(buf_.data() + start_, end_ - start_);
}

Expected<> BufferedReader::FillOnce() {
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto n = socket_->ReadSome(
      ctx_, std::as_writable_bytes(std::span<char>(buf_.data() + end_, buf_.size() - end_)));
  if (!n) return Fail(n.error());
  end_ += *n;
  return {};
}

Expected<std::string_view> BufferedReader::Peek(std::size_t n) {
  if (n > buf_.size()) return Fail(ErrBufferFull);
  // There is room for each fill, since fewer than n bytes are buffered and n is at most the
  // buffer's size. If the stream ends early, the bytes that did arrive stay buffered for Read.
  while (end_ - start_ < n) {
    if (auto ok = FillOnce(); !ok) return Fail(ok.error());
  }
  return std::string_view(buf_.data() + start_, n);
}

void BufferedReader::Discard(std::size_t n) { start_ += std::min(n, end_ - start_); }

Expected<std::size_t> BufferedReader::Read(std::span<char> out) {
  if (out.empty()) return 0;
  if (start_ == end_) {
    start_ = end_ = 0;
    // Only with nothing buffered, or the bytes would arrive out of order.
    if (out.size() >= buf_.size()) return socket_->ReadSome(ctx_, std::as_writable_bytes(out));
    if (auto ok = FillOnce(); !ok) return Fail(ok.error());
  }
  const std::size_t n = std::min(out.size(), end_ - start_);
  std::memcpy(out.data(), buf_.data() + start_, n);
  start_ += n;
  return n;
}

Expected<> BufferedReader::ReadFull(std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = Read(out.subspan(done));
    if (!n) {
      // Of 10 bytes wanted, an end after 4 is unexpected; an end before the first stays ErrEOF.
      if (done > 0 && Is(n.error(), ErrEOF)) return Fail(ErrUnexpectedEOF);
      return Fail(n.error());
    }
    done += *n;
  }
  return {};
}

}  // namespace base
