// Boost.Beast's synchronous HTTP and websocket code over a base::Socket, so
// that Beast parses and serialises while the waiting stays ours: every read
// and write is bounded by the stream's Context and the socket's deadlines,
// and breaks off when the context ends or the socket is interrupted.
//
// Include this header only where Beast is used; it pulls in Beast's core.
//
//   base::BeastStream stream(socket, ctx);  // or std::move(socket) to own it
//   http::request<http::string_body> req{http::verb::get, "/v1/status", 11};
//   boost::system::error_code ec;
//   http::write(stream, req, ec);
//   beast::flat_buffer buffer;
//   http::response<http::string_body> res;
//   if (http::read(stream, buffer, res, ec); ec) {
//     return base::Fail("read the answer", stream.ErrorOf(ec));  // keeps ErrCanceled ...
//   }
//
// Beast reports failures as error_code; ErrorOf(ec) turns one back into the
// base::Error that caused it (still matching ErrCanceled, ErrTimeout, ErrEOF
// ...), or into Beast's own message when the socket was fine (a parse error).
// The socket's failures map to codes Beast understands: the end of the stream
// to asio::error::eof, a passed deadline or a context that ran out to
// beast::error::timeout, cancellation and Interrupt to operation_aborted.
//
// For websocket::stream, the next layer is WebsocketLayer: a BeastStream that
// also lends Beast an io_context's executor. Beast's websocket keeps a timer
// and registers with an execution context when it is built, although no
// synchronous call (handshake, accept, read, write, close) ever waits on
// them; the io_context never has to run, but must outlive the websocket:
//
//   boost::asio::io_context io;  // lent, never run
//   websocket::stream<base::WebsocketLayer> ws(std::move(socket), ctx, io);
//   ws.accept(ec);
//
// Only the synchronous calls are offered: async_* calls do not compile.
// Calls must use the error_code overloads; the throwing overloads exist
// because Beast's stream concepts demand them, and throw into the caller.
//
// Thread-safety: one call at a time (the stream remembers the last failure
// for ErrorOf), as Beast's synchronous code assumes anyway. The socket itself
// may be closed, interrupted or given a deadline from another thread.
#ifndef BASE_NET_BEAST_STREAM_H_
#define BASE_NET_BEAST_STREAM_H_

#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/net/socket.h"
#include "base/net/throwing_stream_forms.h"

namespace base {

class BeastStream : public ThrowingStreamForms<BeastStream> {
 public:
  using ThrowingStreamForms::read_some;
  using ThrowingStreamForms::write_some;
  // Works on socket, which must outlive the stream.
  BeastStream(Socket& socket, Context ctx);
  // Owns socket.
  BeastStream(Socket&& socket, Context ctx);
  BeastStream(BeastStream&&) noexcept;
  BeastStream& operator=(BeastStream&&) noexcept;
  ~BeastStream();

  Socket& socket() { return *socket_; }
  const Context& context() const { return ctx_; }
  // Bounds the following reads and writes by ctx instead.
  void SetContext(Context ctx) { ctx_ = std::move(ctx); }

  // The error behind a failed Beast call (see the top of this file).
  Error ErrorOf(const boost::system::error_code& ec) const;

  // Beast's SyncReadStream and SyncWriteStream.
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    Gathered gathered;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && gathered.count < kMaxBuffers; ++it) {
      boost::asio::mutable_buffer b(*it);
      gathered.Add(b.data(), b.size());
    }
    return Finish(socket_->ReadSome(ctx_, gathered.span()), ec);
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    Gathered gathered;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && gathered.count < kMaxBuffers; ++it) {
      boost::asio::const_buffer b(*it);
      gathered.Add(const_cast<void*>(b.data()), b.size());
    }
    return Finish(socket_->WriteSome(ctx_, gathered.span()), ec);
  }

 private:
  // A serialised HTTP message is a handful of buffers; 64 is what Asio's own
  // sockets pass to one system call.
  static constexpr std::size_t kMaxBuffers = 64;

  struct Gathered {
    iovec vecs[kMaxBuffers];
    std::size_t count = 0;
    void Add(void* data, std::size_t size) {
      if (size > 0) vecs[count++] = iovec{.iov_base = data, .iov_len = size};
    }
    std::span<const iovec> span() const { return {vecs, count}; }
  };

  // Turns a socket result into Beast's form and remembers a failure for ErrorOf.
  std::size_t Finish(const Expected<std::size_t>& result, boost::system::error_code& ec);

  std::unique_ptr<Socket> owned_;
  Socket* socket_;
  Context ctx_;
  std::optional<Error> failure_;  // of the last read or write, if it failed
  boost::system::error_code failure_code_;
};

// The next layer of websocket::stream (see the top of this file). Without an
// executor the websocket would not build, so one is demanded here.
class WebsocketLayer : public BeastStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  WebsocketLayer(Socket& socket, Context ctx, boost::asio::io_context& io)
      : BeastStream(socket, std::move(ctx)), executor_(io.get_executor()) {}
  WebsocketLayer(Socket&& socket, Context ctx, boost::asio::io_context& io)
      : BeastStream(std::move(socket), std::move(ctx)), executor_(io.get_executor()) {}

  executor_type get_executor() const noexcept { return executor_; }

 private:
  executor_type executor_;
};

// Ends a websocket session on our stream: the sending side is shut, what the
// peer still sends is read until it closes (bounded by the stream's context
// and deadlines), then the socket is closed. Found by Beast through ADL, which
// wants the exact type.
void teardown(boost::beast::role_type role, WebsocketLayer& stream, boost::system::error_code& ec);

}  // namespace base

#endif  // BASE_NET_BEAST_STREAM_H_
