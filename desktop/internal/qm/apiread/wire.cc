#include "desktop/internal/qm/apiread/wire.h"

#include <algorithm>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/version.hpp>
#include <exception>

#include "base/net/errors.h"
#include "internal/cli/localapi/devicestatus/capabilities.h"

namespace qm::apiread {
namespace http = boost::beast::http;

namespace {

// RFC 9110's token characters, the only ones a method may have.
bool IsToken(std::string_view s) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

// A target goes into the request line as it is: it is already escaped, and
// a space or control byte in it would break the line.
bool IsWritableTarget(std::string_view s) {
  return s.starts_with('/') && std::none_of(s.begin(), s.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return u <= 0x20 || u == 0x7f;
         });
}

}  // namespace

base::Expected<std::string> requestBytes(const localapi::Request& r, std::string_view body,
                                         std::string_view accept, bool capabilities) {
  if (!IsToken(r.Method)) return base::Fail("net/http: invalid method " + r.Method);
  if (!IsWritableTarget(r.Target)) return base::Fail("parse \"http://local-api" + r.Target + "\"");
  try {
    http::request<http::empty_body> req;
    req.version(11);
    req.method_string(r.Method);
    req.target(r.Target);
    req.set(http::field::host, "local-api");
    req.set(http::field::user_agent, BOOST_BEAST_VERSION_STRING);
    req.set(http::field::connection, "close");
    req.set(http::field::accept, accept);
    if (!body.empty()) {
      req.set(http::field::content_length, std::to_string(body.size()));
      req.set(http::field::content_type, "application/json");
    }
    if (capabilities) {
      for (const auto& [name, value] : devicestatus::CapabilityHeaders()) req.set(name, value);
    }
    std::string out;
    http::request_serializer<http::empty_body> serializer(req);
    boost::system::error_code ec;
    while (!ec && !serializer.is_done()) {
      serializer.next(ec, [&](boost::system::error_code& next_ec, const auto& buffers) {
        next_ec = {};
        out += boost::beast::buffers_to_string(buffers);
        serializer.consume(boost::beast::buffer_bytes(buffers));
      });
    }
    if (ec) return base::Fail("build the request", base::Error(ec.message()));
    out.append(body);
    return out;
  } catch (const std::exception& e) {
    return base::Fail("build the request", base::Error(e.what()));
  }
}

answerReader::answerReader(sockdial::Conn& conn, bool head_request) : stream_(conn) {
  // The callers bound the body themselves; Beast's own default would cap it
  // at 8 MiB.
  parser_.body_limit(boost::none);
  parser_.header_limit(kHeaderLimit);
  if (head_request) parser_.skip(true);
}

base::Expected<> answerReader::ReadHead() {
  boost::system::error_code ec;
  http::read_header(stream_, buffer_, parser_, ec);
  if (ec) return base::Fail(stream_.ErrorOf(ec));
  return {};
}

int answerReader::Status() const { return static_cast<int>(parser_.get().result_int()); }

Header answerReader::CopyHeader() const {
  Header h;
  for (const auto& field : parser_.get()) {
    h.Add(std::string(field.name_string()), std::string(field.value()));
  }
  return h;
}

base::Expected<std::size_t> answerReader::ReadSome(std::span<std::byte> out) {
  for (;;) {
    if (failed_) return base::Fail(*failed_);
    if (parser_.is_done()) return base::Fail(base::ErrEOF);
    parser_.get().body().data = out.data();
    parser_.get().body().size = out.size();
    boost::system::error_code ec;
    http::read_some(stream_, buffer_, parser_, ec);
    // A full piece stops the parser with need_buffer: that is the point.
    if (ec == http::error::need_buffer) ec = {};
    const std::size_t n = out.size() - parser_.get().body().size;
    if (ec) failed_ = stream_.ErrorOf(ec);
    // Bytes that arrived before a failure are handed out first; the
    // failure comes back on the next read.
    if (n > 0) return n;
    if (failed_) return base::Fail(*failed_);
  }
}

base::Expected<std::string> answerReader::ReadBody(std::size_t limit, BodyBudget& budget,
                                                   const base::Context& ctx) {
  const boost::optional<std::uint64_t> length = parser_.content_length();
  if (length && *length > limit) return base::Fail(errBodyTooLarge);
  // An announced body is held whole before a byte of it is read; one of
  // unknown length holds nothing yet and grows.
  base::Expected<BodyBudget::Hold> held =
      budget.Reserve(ctx, length ? static_cast<std::size_t>(*length) : 0);
  if (!held) return base::Fail(held.error());
  std::string body(length ? static_cast<std::size_t>(*length) : 0, '\0');
  std::size_t filled = 0;
  while (!parser_.is_done()) {
    if (filled == body.size()) {
      // One byte past the limit is room enough to see that it was passed.
      if (filled > limit) return base::Fail(errBodyTooLarge);
      const std::size_t grown = std::min(std::max<std::size_t>(2 * body.size(), 4096), limit + 1);
      if (grown > held->Bytes() && !held->Grow(grown - held->Bytes())) {
        return base::Fail(errNoRoomForBody);
      }
      body.resize(grown);
    }
    base::Expected<std::size_t> n =
        ReadSome(std::as_writable_bytes(std::span(body.data() + filled, body.size() - filled)));
    if (!n && base::Is(n.error(), base::ErrEOF) && parser_.is_done()) break;
    if (!n) return base::Fail(n.error());
    filled += *n;
  }
  if (filled > limit) return base::Fail(errBodyTooLarge);
  body.resize(filled);
  return body;
}

}  // namespace qm::apiread
