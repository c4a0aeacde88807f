// The feedback post over HTTPS: Beast over Asio's OpenSSL stream.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "desktop/internal/bridge/feedback/feedback.h"

namespace qm::feedback {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Posts one JSON body to an https address and returns the status and body that come back.
// parseEndpoint splits the address into a target, trust adds an optional extra root, and Post then
// drives one coroutine through resolve, connect, handshake, write and read on an io_context of its
// own. Post blocks its caller and runs that context in short slices, looking at the caller's
// context and the deadline between them. The coroutine works on Post's local variables, so Post
// returns only after it has finished.
struct target {
  std::string host;
  std::string port = "443";
  std::string path = "/";
};

base::Expected<target> parseEndpoint(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return base::Fail("the feedback address is not an https address");
  url.remove_prefix(scheme.size());
  const std::size_t slash = url.find_first_of("/?#");
  std::string_view auth = url.substr(0, slash);
  target t;
  if (slash != std::string_view::npos) {
    t.path = std::string(url.substr(slash));
    if (const std::size_t hash = t.path.find('#'); hash != std::string::npos) t.path.resize(hash);
    if (t.path.starts_with('?')) t.path.insert(0, "/");
  }
  if (auth.find('@') != std::string_view::npos) {
    return base::Fail("the feedback address carries user information");
  }
  // Brackets are handled first because an IPv6 address is full of colons, and the split at the
  // first colon below would cut it apart. They are dropped from the host, since the resolver takes
  // the bare address.
  if (auth.starts_with('[')) {
    const std::size_t end = auth.find(']');
    if (end == std::string_view::npos) return base::Fail("the feedback address has a broken host");
    t.host = std::string(auth.substr(1, end - 1));
    auth.remove_prefix(end + 1);
    if (auth.starts_with(':')) t.port = std::string(auth.substr(1));
  } else {
    const std::size_t colon = auth.find(':');
    t.host = std::string(auth.substr(0, colon));
    if (colon != std::string_view::npos) t.port = std::string(auth.substr(colon + 1));
  }
  if (t.host.empty() || t.port.empty()) return base::Fail("the feedback address has no host");
  return t;
}

// Adds to the system's roots and doesn't replace them. An empty pem means there is nothing to add
// and counts as success.
base::Expected<> trust(ssl::context& tls, const std::string& pem) {
  if (pem.empty()) return {};
  beast::error_code ec;
  tls.add_certificate_authority(asio::buffer(pem), ec);
  if (ec) return base::Fail("couldn't read the extra trust anchor: " + ec.message());
  return {};
}

}  // namespace

base::Expected<Answer> Post(const base::Context& ctx, const std::string& endpoint,
                            const std::string& body, const PostOptions& opts) {
  base::Expected<target> t = parseEndpoint(endpoint);
  if (!t) return base::Fail(t.error());

  ssl::context tls(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  beast::error_code ec;
  tls.set_default_verify_paths(ec);
  if (ec) return base::Fail("couldn't load the system's trusted certificates: " + ec.message());
  if (base::Expected<> ok = trust(tls, opts.ExtraTrust); !ok) return base::Fail(ok.error());
  // Without this the handshake would carry on after a failed certificate check, and neither the
  // roots loaded above nor the host name callback below would decide anything.
  tls.set_verify_mode(ssl::verify_peer);

  asio::io_context io;
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  // The name the certificate must carry, and the one asked for by SNI.
  stream.set_verify_callback(ssl::host_name_verification(t->host));
  if (!SSL_set_tlsext_host_name(stream.native_handle(), t->host.c_str())) {
    return base::Fail("couldn't name the feedback host to its server");
  }

  http::request<http::string_body> req{http::verb::post, t->path, 11};
  req.set(http::field::host, t->host);
  req.set(http::field::content_type, "application/json");
  req.set(http::field::user_agent, "Quarrymint");
  req.body() = body;
  // Works out Content-Length from the body, so it must come after the body is set.
  req.prepare_payload();

  // These three are how the coroutine reports back. They need no lock, because it runs only inside
  // io.run_for on this same thread.
  std::optional<base::Error> failed;
  Answer answer;
  bool done = false;
  // The coroutine reaches its captures through this lambda object, so the lambda has to be a named
  // local that lives until done is set.
  auto run = [&]() -> asio::awaitable<void> {
    try {
      tcp::resolver resolver(io);
      auto found = co_await resolver.async_resolve(t->host, t->port, asio::use_awaitable);
      co_await beast::get_lowest_layer(stream).async_connect(found, asio::use_awaitable);
      co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
      co_await http::async_write(stream, req, asio::use_awaitable);
      beast::flat_buffer buf;
      http::response_parser<http::string_body> parser;
      // Set before the first read, so the cap holds for the whole answer.
      parser.body_limit(replyLimit);
      // The header is read by itself so that the status is stored before the body has a chance to
      // fail.
      co_await http::async_read_header(stream, buf, parser, asio::use_awaitable);
      answer.Status = static_cast<int>(parser.get().result_int());
      // The status counts even when the answer's body cannot be read.
      beast::error_code readErr;
      co_await http::async_read(stream, buf, parser,
                                asio::redirect_error(asio::use_awaitable, readErr));
      if (!readErr) answer.Body = std::move(parser.get().body());
    } catch (const boost::system::system_error& e) {
      failed = base::Error(e.code().message());
    }
    done = true;
  };
  // This only queues the coroutine; its first step runs in the loop below.
  asio::co_spawn(io, run(), asio::detached);

  // One deadline covers all the steps together, from resolving the name to reading the body.
  const auto deadline = std::chrono::steady_clock::now() + opts.Timeout;
  bool cut = false;
  while (!done) {
    // The slice length bounds how long a cancel or a passed deadline can go unnoticed while a step
    // is pending.
    io.run_for(std::chrono::milliseconds(20));
    if (done) break;
    if (!cut && (ctx.Done() || std::chrono::steady_clock::now() >= deadline)) {
      cut = true;
      // Closing the socket ends every pending step with an error.
      beast::get_lowest_layer(stream).socket().close(ec);
    }
    // An io_context that ran out of work stays stopped, and later run_for calls would return at
    // once without running anything.
    if (io.stopped()) io.restart();
  }
  // Looked at before failed, so the caller hears why the post was cut short and not the socket
  // error that the close caused.
  if (cut) {
    if (ctx.Done()) return base::Fail("the feedback post was cancelled");
    return base::Fail(fmt::format("no answer within {}s",
                                  std::chrono::duration_cast<std::chrono::seconds>(opts.Timeout).count()));
  }
  if (failed) return base::Fail(*failed);
  return answer;
}

}  // namespace qm::feedback
