// A Beast read stream over a page's socket that stops at a byte budget, so
// that what a page can make a relay read is bounded.
//
// Include it only from .cc files that use Beast.
//
// Thread-safety: one thread at a time.
#ifndef DESKTOP_INTERNAL_RELAYWIRE_BUDGET_STREAM_H_
#define DESKTOP_INTERNAL_RELAYWIRE_BUDGET_STREAM_H_

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>

#include "base/net/beast_stream.h"

namespace qm::relaywire {

class BudgetStream {
 public:
  BudgetStream(base::Socket& socket, base::Context ctx) : stream_(socket, std::move(ctx)) {}

  void SetBudget(std::uint64_t bytes) { left_ = bytes; }
  std::uint64_t Left() const { return left_; }
  base::BeastStream& Inner() { return stream_; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    if (left_ == 0) {
      ec = boost::beast::http::error::buffer_overflow;
      return 0;
    }
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      const std::size_t want = b.size() < left_ ? b.size() : static_cast<std::size_t>(left_);
      const std::size_t n = stream_.read_some(boost::asio::buffer(b.data(), want), ec);
      left_ -= n;
      return n;
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  base::BeastStream stream_;
  std::uint64_t left_ = 0;
};

}  // namespace qm::relaywire

#endif  // DESKTOP_INTERNAL_RELAYWIRE_BUDGET_STREAM_H_
