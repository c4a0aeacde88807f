#include "base/net/beast_stream.h"

#include <array>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <utility>

#include "base/net/errors.h"

namespace base {
namespace {

boost::system::error_code CodeOf(const Error& err) {
  namespace asio_error = boost::asio::error;
  if (Is(err, ErrEOF)) return asio_error::eof;
  if (Is(err, ErrTimeout) || Is(err, ErrDeadlineExceeded)) return boost::beast::error::timeout;
  if (Is(err, ErrCanceled) || Is(err, ErrInterrupted)) return asio_error::operation_aborted;
  if (Is(err, ErrClosed)) return asio_error::bad_descriptor;
  if (auto errnum = err.Errno()) return {*errnum, boost::system::system_category()};
  return boost::system::errc::make_error_code(boost::system::errc::io_error);
}

}  // namespace

BeastStream::BeastStream(Socket& socket, Context ctx) : socket_(&socket), ctx_(std::move(ctx)) {}

BeastStream::BeastStream(Socket&& socket, Context ctx)
    : owned_(std::make_unique<Socket>(std::move(socket))),
      socket_(owned_.get()),
      ctx_(std::move(ctx)) {}

BeastStream::BeastStream(BeastStream&&) noexcept = default;
BeastStream& BeastStream::operator=(BeastStream&&) noexcept = default;
BeastStream::~BeastStream() = default;

std::size_t BeastStream::Finish(const Expected<std::size_t>& result,
                                boost::system::error_code& ec) {
  if (result) {
    ec = {};
    failure_.reset();
    return *result;
  }
  ec = CodeOf(result.error());
  failure_ = result.error();
  failure_code_ = ec;
  return 0;
}

Error BeastStream::ErrorOf(const boost::system::error_code& ec) const {
  // Beast stops at the first failure of the stream, so a failed last call is
  // the cause; when the last call went well, the fault is Beast's own finding.
  if (!failure_) return Error(ec.message());
  if (ec == failure_code_) return *failure_;
  // Beast's name for a stream that ended between messages says no more than ours.
  if (ec == boost::beast::http::error::end_of_stream && Is(*failure_, ErrEOF)) return *failure_;
  return Error(ec.message(), *failure_);
}

void teardown(boost::beast::role_type /*role*/, WebsocketLayer& stream,
              boost::system::error_code& ec) {
  ec = {};
  Socket& socket = stream.socket();
  // Both roles end alike: our side says it is done, the peer's last bytes
  // (its own close) are read and dropped, and only then does the socket go.
  if (auto shut = socket.CloseWrite(); !shut) {
    ec = CodeOf(shut.error());
    socket.Close();
    return;
  }
  std::array<char, 2048> drain;
  for (;;) {
    stream.read_some(boost::asio::buffer(drain), ec);
    if (ec == boost::asio::error::eof) {
      ec = {};
      break;
    }
    if (ec) break;
  }
  socket.Close();
}

}  // namespace base
