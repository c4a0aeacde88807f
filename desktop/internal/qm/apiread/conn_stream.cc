#include "desktop/internal/qm/apiread/conn_stream.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <utility>

#include "base/context.h"
#include "base/net/errors.h"

namespace qm::apiread {
namespace {

boost::system::error_code CodeOf(const base::Error& err) {
  namespace asio_error = boost::asio::error;
  if (base::Is(err, base::ErrEOF)) return asio_error::eof;
  if (base::Is(err, base::ErrTimeout) || base::Is(err, base::ErrDeadlineExceeded)) {
    return boost::beast::error::timeout;
  }
  if (base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrInterrupted)) {
    return asio_error::operation_aborted;
  }
  if (base::Is(err, base::ErrClosed)) return asio_error::bad_descriptor;
  if (auto errnum = err.Errno()) return {*errnum, boost::system::system_category()};
  return boost::system::errc::make_error_code(boost::system::errc::io_error);
}

}  // namespace

void ConnStream::Failed(base::Error err, boost::system::error_code& ec) {
  ec = CodeOf(err);
  failure_code_ = ec;
  failure_ = std::move(err);
}

std::size_t ConnStream::ReadInto(std::span<std::byte> buffer, boost::system::error_code& ec) {
  base::Expected<std::size_t> n = conn_->Read(buffer);
  if (!n) {
    Failed(n.error(), ec);
    return 0;
  }
  ec = {};
  failure_.reset();
  return *n;
}

std::size_t ConnStream::WriteAll(std::span<const std::byte> data, boost::system::error_code& ec) {
  if (base::Expected<> sent = conn_->Write(data); !sent) {
    Failed(sent.error(), ec);
    return 0;
  }
  ec = {};
  failure_.reset();
  return data.size();
}

base::Error ConnStream::ErrorOf(const boost::system::error_code& ec) const {
  // Beast stops at the first failure of the stream, so a failed last call is
  // the cause; when the last call went well, the bytes were at fault.
  // A body cut off by the end of the stream: not the end of the answer.
  if (ec == boost::beast::http::error::partial_message) return base::ErrUnexpectedEOF;
  if (!failure_) return base::Error(ec.message());
  if (ec == failure_code_) return *failure_;
  // The end of the stream between answers (or before one) says no more
  // than the Conn's own end of stream.
  if (ec == boost::beast::http::error::end_of_stream && base::Is(*failure_, base::ErrEOF)) {
    return *failure_;
  }
  return base::Error(ec.message(), *failure_);
}

}  // namespace qm::apiread
