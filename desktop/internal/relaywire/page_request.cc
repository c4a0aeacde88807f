/*
 * Reads a page's request in two steps. ReadHead gathers bytes itself until the blank line, so that
 * the caller's check can run on the request line alone, and only then gives the whole head to
 * Beast's parser and refuses ambiguous framing. ReadBody goes on with the same parser, buffer and
 * stream. Socket reads in both steps draw on the stream's byte budget, which SetBudget can set
 * anew between them.
 */
#include "desktop/internal/relaywire/page_request.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "desktop/internal/relaywire/budget_stream.h"

namespace qm::relaywire {

namespace http = boost::beast::http;

// Upper case at the start and after each hyphen, lower case elsewhere: "content-LENGTH" becomes
// "Content-Length". Only ASCII letters change, whatever the locale.
std::string Canonical(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

struct PageRequest::Impl {
  Impl(base::Socket& page, const base::Context& ctx) : stream(page, ctx) {}
  BudgetStream stream;
  boost::beast::flat_buffer buffer;
  http::request_parser<http::buffer_body> parser;
};

namespace {

// Whether the head continues a header line on the next (obs-fold).
bool folds(std::string_view head) {
  for (std::size_t i = head.find('\n'); i != std::string_view::npos && i + 1 < head.size();
       i = head.find('\n', i + 1)) {
    // A line that begins with a space or tab continues the one before it.
    if (head[i + 1] == ' ' || head[i + 1] == '\t') return true;
  }
  return false;
}

// The target of "METHOD SP target SP version"; nothing when the line has
// another shape.
std::optional<std::string_view> requestTarget(std::string_view line) {
  // Exactly two spaces, with text before the first and between them. In "GET /a HTTP/1.1" they are
  // at 3 and 6, so the target is the 2 characters from 4.
  const auto first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  if (line.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
  return line.substr(first + 1, second - first - 1);
}

}  // namespace

PageRequest::PageRequest(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PageRequest::~PageRequest() = default;

base::Expected<std::unique_ptr<PageRequest>> PageRequest::ReadHead(
    base::Socket& page, const base::Context& ctx, std::size_t headBudget,
    const RequestLineCheck& atRequestLine) {
  auto impl = std::make_unique<Impl>(page, ctx);
  impl->stream.SetBudget(headBudget);
  std::size_t end = std::string_view::npos;
  // With no check given, the line counts as checked from the start.
  bool lineChecked = !atRequestLine;
  while (true) {
    const auto data = impl->buffer.data();
    // Made anew on each pass, since prepare may move the buffer's memory.
    const std::string_view seen(static_cast<const char*>(data.data()), data.size());
    if (!lineChecked) {
      if (auto lineEnd = seen.find("\r\n"); lineEnd != std::string_view::npos) {
        auto target = requestTarget(seen.substr(0, lineEnd));
        if (!target) return base::Fail("parse the request line");
        // Comes before the next read, so a refusal doesn't wait for the header fields.
        if (!atRequestLine(*target)) return base::Fail(ErrRequestLineRefused);
        lineChecked = true;
      }
    }
    end = seen.find("\r\n\r\n");
    if (end != std::string_view::npos) break;
    boost::system::error_code ec;
    const std::size_t n = impl->stream.read_some(impl->buffer.prepare(4096), ec);
    // A spent budget also ends here, as an error from the stream, so a head that never ends stops
    // after headBudget bytes.
    if (ec) {
      if (seen.empty()) return base::Fail(ErrNothingSent);
      return base::Fail("read the request head", impl->stream.Inner().ErrorOf(ec));
    }
    impl->buffer.commit(n);
  }
  const auto data = impl->buffer.data();
  const std::string_view head(static_cast<const char*>(data.data()), end + 4);
  // Goes up to the line end of the last header line and leaves out the blank line.
  if (folds(head.substr(0, end + 2))) return base::Fail("the request head folds a header line");
  impl->parser.header_limit(static_cast<std::uint32_t>(headBudget));
  impl->parser.body_limit(boost::none);
  // Keeps the parser from going on into the body when it is given the head.
  impl->parser.eager(false);
  boost::system::error_code ec;
  const std::size_t used = impl->parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  if (ec || !impl->parser.is_header_done()) {
    return base::Fail("parse the request head", base::Error(ec ? ec.message() : "incomplete"));
  }
  // Drops the head alone. Body bytes that came with it stay in the buffer, where ReadBody finds
  // them before it reads the socket.
  impl->buffer.consume(used);

  const auto& msg = impl->parser.get();
  std::unique_ptr<PageRequest> req(new PageRequest(std::move(impl)));
  req->method_ = std::string(msg.method_string());
  req->target_ = std::string(msg.target());
  int lengths = 0, codings = 0;
  for (const auto& f : msg) {
    req->fields_.emplace_back(std::string(f.name_string()), std::string(f.value()));
    const std::string name = Canonical(f.name_string());
    if (name == "Content-Length") ++lengths;
    if (name == "Transfer-Encoding") ++codings;
  }
  // Two readers could disagree on where such a body ends, so even two equal Content-Length fields
  // are refused.
  if (lengths > 1 || (lengths > 0 && codings > 0)) {
    return base::Fail("the request frames its body more than one way");
  }
  // Canonical serves here to ignore case: "CHUNKED" passes, while "gzip, chunked" becomes "Gzip,
  // chunked" and is refused.
  if (codings > 0 && !(codings == 1 && req->Chunked() &&
                       Canonical(req->Value("Transfer-Encoding")) == "Chunked")) {
    return base::Fail("the request names a transfer coding other than chunked");
  }
  return req;
}

// Both names go through Canonical, so case doesn't matter; the values keep the order in which they
// came.
std::vector<std::string> PageRequest::Values(std::string_view name) const {
  const std::string want = Canonical(name);
  std::vector<std::string> out;
  for (const auto& [n, v] : fields_) {
    if (Canonical(n) == want) out.push_back(v);
  }
  return out;
}

// The first value. A missing field and an empty one both give "", and Has tells them apart.
std::string PageRequest::Value(std::string_view name) const {
  auto all = Values(name);
  return all.empty() ? std::string() : all.front();
}

bool PageRequest::Has(std::string_view name) const { return !Values(name).empty(); }

std::optional<std::uint64_t> PageRequest::ContentLength() const {
  auto n = impl_->parser.content_length();
  if (!n) return std::nullopt;
  return *n;
}

bool PageRequest::Chunked() const { return impl_->parser.chunked(); }

// Content-Length: 0 counts as no body.
bool PageRequest::HasBody() const { return Chunked() || ContentLength().value_or(0) > 0; }

// Replaces what is left of the budget instead of adding to it. Bytes already in the buffer were
// charged when they were read and don't count again.
void PageRequest::SetBudget(std::uint64_t bytes) { impl_->stream.SetBudget(bytes); }

// Fills out, which must have room, and returns how much was written; 0 means the body is complete.
// Passes that decode only framing are repeated, so they can't be taken for the end.
base::Expected<std::size_t> PageRequest::ReadBody(std::span<char> out) {
  auto& p = impl_->parser;
  while (!p.is_done()) {
    p.get().body().data = out.data();
    p.get().body().size = out.size();
    boost::system::error_code ec;
    http::read_some(impl_->stream, impl_->buffer, p, ec);
    const std::size_t n = out.size() - p.get().body().size;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      // The stream's own code for a spent budget, told apart from a failed connection.
      if (ec == http::error::buffer_overflow) return base::Fail("the request is over its budget");
      return base::Fail("read the request body", impl_->stream.Inner().ErrorOf(ec));
    }
    if (n > 0) return n;
  }
  return 0;
}

}  // namespace qm::relaywire
