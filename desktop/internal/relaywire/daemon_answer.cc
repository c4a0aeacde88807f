/*
 * Reads the daemon's answer with Beast and passes it on to a page. ReadHead is the one way to get
 * a DaemonAnswer, so status and fields are set before a caller can ask for them; ReadBody then
 * strips the daemon's framing, and CopyBody calls it in a loop and frames the bytes afresh for the
 * page. The free functions build or filter the header lines that go before the body.
 */
#include "desktop/internal/relaywire/daemon_answer.h"

#include <fmt/format.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

#include "desktop/internal/qm/apiread/conn_stream.h"

namespace qm::relaywire {

namespace http = boost::beast::http;

// The largest answer head taken from the daemon.
constexpr std::uint32_t kHeadBytes = 64 * 1024;
// What one read of the answer's body asks for.
constexpr std::size_t kBodyReadBytes = 64 * 1024;

// Stream, buffer and parser live as long as the answer: reading the head may already have brought
// body bytes into the buffer, and ReadBody has to start with those.
struct DaemonAnswer::Impl {
  explicit Impl(sockdial::Conn& conn) : stream(conn) {}
  apiread::ConnStream stream;
  boost::beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
};

DaemonAnswer::DaemonAnswer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DaemonAnswer::~DaemonAnswer() = default;

base::Expected<std::unique_ptr<DaemonAnswer>> DaemonAnswer::ReadHead(sockdial::Conn& conn,
                                                                     bool headOnly) {
  auto impl = std::make_unique<Impl>(conn);
  // Beast limits the body of a response by default; this one is passed on in pieces, so its size
  // needs no limit here.
  impl->parser.body_limit(boost::none);
  // The head is bounded by the parser; the buffer is not, so that the body
  // is read in large pieces.
  impl->parser.header_limit(kHeadBytes);
  // For HEAD the parser is done after the head, even when a Content-Length is given; otherwise it
  // would wait for bytes that don't come.
  impl->parser.skip(headOnly);
  boost::system::error_code ec;
  http::read_header(impl->stream, impl->buffer, impl->parser, ec);
  if (ec) return base::Fail("read the daemon's answer head", impl->stream.ErrorOf(ec));
  // Room for large reads of the body: Beast reads no more than the
  // buffer's free capacity at a time.
  impl->buffer.reserve(kBodyReadBytes);
  // Still valid after the move below: the pointer changes hands, the Impl itself stays where it
  // is.
  const auto& msg = impl->parser.get();
  std::unique_ptr<DaemonAnswer> answer(new DaemonAnswer(std::move(impl)));
  answer->status_ = static_cast<int>(msg.result_int());
  for (const auto& f : msg) {
    answer->fields_.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  return answer;
}

// Nothing for a chunked answer or one that ends with its connection, where the length shows only
// at the end.
std::optional<std::uint64_t> DaemonAnswer::Length() const {
  if (impl_->parser.chunked()) return std::nullopt;
  auto n = impl_->parser.content_length();
  if (!n) return std::nullopt;
  return *n;
}

bool DaemonAnswer::HasBody() const {
  // An answer with Content-Length: 0 has no body either: its parser is done once the head is read.
  return !(status_ < 200 || status_ == 204 || status_ == 304) && !impl_->parser.is_done();
}

// Decodes straight into out, which must have room. Beast lowers the body's size by what it wrote,
// so 16384 offered and 16000 left over gives n = 384. A pass that yields no body bytes, such as
// one that took in only a chunk's size line, goes round again, because 0 is kept for the end.
base::Expected<std::size_t> DaemonAnswer::ReadBody(std::span<char> out) {
  auto& p = impl_->parser;
  while (!p.is_done()) {
    p.get().body().data = out.data();
    p.get().body().size = out.size();
    boost::system::error_code ec;
    http::read_some(impl_->stream, impl_->buffer, p, ec);
    const std::size_t n = out.size() - p.get().body().size;
    // Says that out is full, which is no failure: the next call brings a new buffer.
    if (ec == http::error::need_buffer) ec = {};
    // An answer that ends with its connection is complete at the end.
    if (ec == http::error::end_of_stream && p.is_done()) ec = {};
    if (ec) return base::Fail("read the daemon's answer", impl_->stream.ErrorOf(ec));
    if (n > 0) return n;
  }
  return 0;
}

std::string ReasonPhrase(int status) {
  if (status < 100 || status > 999) return "";
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  // Beast's placeholder for a code it doesn't know, which must not reach the page as a phrase.
  if (reason == "<unknown-status>") return "";
  return std::string(reason);
}

std::string StatusLine(int status) {
  // Without a phrase the space after the code stays, as the status line's syntax wants it: 299
  // gives "HTTP/1.1 299 ".
  return fmt::format("HTTP/1.1 {:03d} {}", status, ReasonPhrase(status));
}

std::optional<std::string> ShortageCause(const base::Error& err) {
  const auto code = err.Errno();
  if (!code || (*code != EMFILE && *code != ENFILE && *code != ENOBUFS && *code != ENOMEM)) {
    return std::nullopt;
  }
  return std::string(std::strerror(*code));
}

std::string OwnStatusLine(int status) {
  if (status == 413) return "HTTP/1.1 413 Request Entity Too Large";
  return StatusLine(status);
}

std::string CORSLines(const std::string& origin, std::string_view exposed) {
  if (origin.empty()) return "";
  // Vary goes along because the answer names one origin: a cache must not reuse it for a page of
  // another.
  return fmt::format(
      "Access-Control-Allow-Origin: {}\r\nVary: Origin\r\nAccess-Control-Expose-Headers: {}\r\n",
      origin, exposed);
}

bool RelayDropsField(std::string_view canonical) {
  static constexpr std::string_view dropped[] = {
      "Connection",
      "Keep-Alive",
      "Proxy-Authenticate",
      "Proxy-Connection",
      "Te",
      "Trailer",
      "Transfer-Encoding",
      "Upgrade",
      "Content-Length",
      "Access-Control-Allow-Origin",
      "Access-Control-Allow-Methods",
      "Access-Control-Allow-Headers",
      "Access-Control-Expose-Headers",
      "Access-Control-Max-Age",
      "Vary",
  };
  // The comparison is exact, so the name must be in the form Canonical gives: "Te" is dropped,
  // "TE" is not.
  for (std::string_view d : dropped) {
    if (canonical == d) return true;
  }
  return false;
}

std::string NetworkAccessLines(const PageRequest& req) {
  std::string lines;
  if (!req.Value("Access-Control-Request-Private-Network").empty()) {
    lines += "Access-Control-Allow-Private-Network: true\r\n";
  }
  if (!req.Value("Access-Control-Request-Local-Network").empty()) {
    lines += "Access-Control-Allow-Local-Network: true\r\n";
  }
  return lines;
}

base::SteadyTime After(std::chrono::nanoseconds d) { return std::chrono::steady_clock::now() + d; }

std::string SanitizeValue(std::string value) {
  for (char& c : value) {
    // Each character is replaced by itself, so "a\r\nb" becomes "a", two spaces and "b", and the
    // value can't begin a new header line.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

base::Expected<> CopyBody(DaemonAnswer& answer, base::Socket& page, std::size_t bufferBytes,
                          bool chunked) {
  // Room before the bytes for a chunk's size line and after them for its
  // line end, so that each chunk leaves in one write.
  constexpr std::size_t kFront = 18;
  std::vector<char> buf(kFront + bufferBytes + 2);
  const base::Context background;
  while (true) {
    auto n = answer.ReadBody(std::span(buf.data() + kFront, bufferBytes));
    if (!n) return base::Fail(n.error());
    // Leaves before any framing: a chunk of size 0 would tell the page that the body is complete.
    if (*n == 0) break;
    std::size_t start = kFront;
    std::size_t end = kFront + *n;
    if (chunked) {
      const std::string size = fmt::format("{:x}\r\n", *n);
      // The size line is set right against the data. For 32768 bytes it is "8000\r\n", 6
      // characters, so start goes from 18 to 12 and size, data and line end lie in one piece.
      start -= size.size();
      std::copy(size.begin(), size.end(), buf.begin() + static_cast<std::ptrdiff_t>(start));
      buf[end++] = '\r';
      buf[end++] = '\n';
    }
    if (auto w = page.Write(background, std::string_view(buf.data() + start, end - start)); !w) {
      return w;
    }
  }
  // Reached only after a clean end; a page that misses this last chunk can tell that the body was
  // cut off.
  if (chunked) return page.Write(background, "0\r\n\r\n");
  return {};
}

}  // namespace qm::relaywire
