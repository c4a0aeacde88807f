// ConnStream: Boost.Beast's synchronous stream over a sockdial::Conn, so that
// Beast writes requests and parses answers while every wait stays bounded by
// the Conn's deadline, which a context's end moves into the past.
//
// Include it only from .cc files that use Beast:
//
//   qm::apiread::ConnStream stream(*conn);
//   boost::beast::flat_buffer buffer;
//   boost::beast::http::response_parser<boost::beast::http::buffer_body> parser;
//   boost::system::error_code ec;
//   boost::beast::http::read_header(stream, buffer, parser, ec);
//   if (ec) return base::Fail("read the answer head", stream.ErrorOf(ec));
//
// Beast speaks error_code; ErrorOf(ec) gives back the Conn's own error
// behind a failed read or write (ErrEOF, ErrTimeout, ErrClosed, a system
// error ...), ErrUnexpectedEOF for an answer cut off, or Beast's message
// when the bytes were at fault.
//
// Thread-safety: one Beast call at a time, as Beast's synchronous code does
// anyway; the Conn may be given a deadline or closed from any thread.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_CONN_STREAM_H_
#define DESKTOP_INTERNAL_QM_APIREAD_CONN_STREAM_H_

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/net/throwing_stream_forms.h"
#include "desktop/internal/sockdial/conn.h"

namespace qm::apiread {

class ConnStream : public base::ThrowingStreamForms<ConnStream> {
 public:
  using ThrowingStreamForms::read_some;
  using ThrowingStreamForms::write_some;
  // REQUIRES: conn outlives the stream.
  explicit ConnStream(sockdial::Conn& conn) : conn_(&conn) {}

  // The error behind a failed Beast call.
  base::Error ErrorOf(const boost::system::error_code& ec) const;

  // Beast's SyncReadStream: reads into the first buffer with room.
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      return ReadInto(std::span(static_cast<std::byte*>(b.data()), b.size()), ec);
    }
    ec = {};
    return 0;
  }

  // Beast's SyncWriteStream: writes every buffer, gathered into one write
  // when they are small (a request head comes as many little pieces).
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    std::size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      total += boost::asio::const_buffer(*it).size();
    }
    if (total <= kGatherLimit) {
      gathered_.clear();
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer b(*it);
        gathered_.append(static_cast<const char*>(b.data()), b.size());
      }
      return WriteAll(std::as_bytes(std::span(gathered_.data(), gathered_.size())), ec);
    }
    std::size_t written = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      written += WriteAll(std::span(static_cast<const std::byte*>(b.data()), b.size()), ec);
      if (ec) break;
    }
    return written;
  }

 private:
  static constexpr std::size_t kGatherLimit = 64 * 1024;

  std::size_t ReadInto(std::span<std::byte> buffer, boost::system::error_code& ec);
  std::size_t WriteAll(std::span<const std::byte> data, boost::system::error_code& ec);
  // Records a failure of the Conn and gives Beast its code.
  void Failed(base::Error err, boost::system::error_code& ec);

  sockdial::Conn* conn_;
  std::string gathered_;
  std::optional<base::Error> failure_;  // of the last read or write, if it failed
  boost::system::error_code failure_code_;
};

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_CONN_STREAM_H_
