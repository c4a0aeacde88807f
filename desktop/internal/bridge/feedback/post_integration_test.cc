// Post against a loopback HTTPS server whose CA and certificate the test
// makes: the answers it reads, and the peers and stalls it refuses.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/internal/bridge/feedback/feedback.h"

namespace qm::feedback {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct keyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct certDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, keyDeleter>;
using Cert = std::unique_ptr<X509, certDeleter>;

Key newKey() { return Key(EVP_EC_gen("P-256")); }

// Returns void because ASSERT_NE needs that. A failed assertion leaves only this function, and
// makeCert carries on with the extension missing.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  ASSERT_NE(ext, nullptr);
  // The certificate takes its own copy, so ext is still ours to free. The -1 appends it after the
  // extensions already there.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for name (or a CA when ca), signed by issuer (itself when null).
Cert makeCert(EVP_PKEY* key, const std::string& name, bool ca, X509* issuer, EVP_PKEY* issuerKey,
              long serial) {
  Cert c(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the version that has extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Starting an hour back makes the certificate valid already when the handshake checks it.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 3600 * 24);
  X509_set_pubkey(c.get(), key);
  X509_NAME* subject = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // A self-signed certificate copies its issuer name from its own subject, so the subject has to
  // be filled in before this point.
  X509* signer = issuer ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(signer));
  if (ca) {
    addExt(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // The name goes in as a subject alternative name, such as "DNS:localhost", because host name
    // verification looks there before it considers the common name.
    addExt(c.get(), signer, NID_subject_alt_name, ("DNS:" + name).c_str());
    addExt(c.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // The signature covers all the fields and extensions set above, so signing comes last. Without
  // an issuer key the certificate is signed with its own.
  X509_sign(c.get(), issuerKey ? issuerKey : key, EVP_sha256());
  return c;
}

std::string pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  // data points into the BIO's own memory, so the text is copied out before the BIO is freed.
  std::string out(data, n);
  BIO_free(b);
  return out;
}

std::string pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted, so the server can load it without
  // asking for one.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string out(data, n);
  BIO_free(b);
  return out;
}

// A CA, and a server certificate for a name signed by it.
struct Authority {
  // Members are initialised in the order they are declared, and each of the first three needs the
  // one before it: the key signs the certificate, which is then written out as PEM.
  Key caKey = newKey();
  Cert ca = makeCert(caKey.get(), "Test CA", true, nullptr, nullptr, 1);
  std::string caPEM = pem(ca.get());
  struct Leaf {
    std::string cert, key;
  };
  // Returns PEM text, so the key and certificate objects can be freed here. Leaves carry serial 2,
  // apart from the CA's 1.
  Leaf issue(const std::string& name) {
    Key k = newKey();
    Cert c = makeCert(k.get(), name, false, ca.get(), caKey.get(), 2);
    return {pem(c.get()), pem(k.get())};
  }
};

// One connection at a time on 127.0.0.1, answered with status and body, or
// held open without an answer.
class Server {
 public:
  // Port 0 lets the system pick a free port. The acceptor is bound and listening once constructed,
  // so a client may connect before the thread reaches accept.
  Server(const Authority::Leaf& leaf, int status, std::string body, bool stall = false)
      : tls_(ssl::context::tls_server),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain(asio::buffer(leaf.cert));
    tls_.use_private_key(asio::buffer(leaf.key), ssl::context::pem);
    port_ = acceptor_.local_endpoint().port();
    // Started last, when the certificate is loaded and the port is known, because the thread uses
    // the members from its first line.
    thread_ = std::thread([this, status, body = std::move(body), stall] {
      beast::error_code ec;
      tcp::socket sock(io_);
      acceptor_.accept(sock, ec);
      if (ec) return;
      // The connection is accepted at TCP level but the handshake is never answered, which leaves
      // the client waiting inside it. The socket stays open until the destructor sets stopping_.
      if (stall) {
        std::unique_lock lock(mu_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return stopping_; });
        return;
      }
      beast::ssl_stream<tcp::socket> stream(std::move(sock), tls_);
      stream.handshake(ssl::stream_base::server, ec);
      // The expected way out when the client turns the certificate down.
      if (ec) return;
      beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(stream, buf, req, ec);
      if (ec) return;
      // Stored before the answer is written, so a client that has its answer knows the body was
      // taken in.
      got_ = req.body();
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.set(http::field::content_type, "application/json");
      res.body() = body;
      res.prepare_payload();
      http::write(stream, res, ec);
      stream.shutdown(ec);
    });
  }
  ~Server() {
    {
      std::lock_guard lock(mu_);
      // Changed under the lock so that a stalled thread can't miss it between testing the
      // condition and going to sleep.
      stopping_ = true;
    }
    cv_.notify_all();
    // Wakes an accept still waiting for a client that gave up before it
    // connected; closing alone leaves it blocked.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    // The thread uses the members, so it must have ended before they are destroyed.
    thread_.join();
  }
  // Whether a stalled server holds the client's connection, waiting at most
  // within.
  bool WaitHeld(std::chrono::milliseconds within) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return held_; });
  }
  std::string url() const { return "https://localhost:" + std::to_string(port_) + "/api/submit/"; }
  const std::string& got() const { return got_; }

 private:
  asio::io_context io_;
  ssl::context tls_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool held_ = false;
  std::string got_;
  std::thread thread_;
};

TEST(Post, AnswersAndRefusals) {
  Authority authority;
  const Authority::Leaf localhost = authority.issue("localhost");
  const Authority::Leaf other = authority.issue("other.example");
  const base::Context bg = base::Context::Background();
  const PostOptions trusted{.Timeout = 10s, .ExtraTrust = authority.caPEM};

  {
    Server s(localhost, 200, R"({"ok":true})");
    base::Expected<Answer> a = Post(bg, s.url(), R"({"kind":"feedback"})", trusted);
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->Status, 200);
    EXPECT_EQ(a->Body, R"({"ok":true})");
    EXPECT_EQ(Outcome(a->Status, a->Body), "sent");
    EXPECT_EQ(s.got(), R"({"kind":"feedback"})");
  }
  {
    Server s(localhost, 429, "slow down");
    base::Expected<Answer> a = Post(bg, s.url(), "{}", trusted);
    ASSERT_TRUE(a) << a.error().Text();
    // The body here isn't JSON, and Post doesn't mind: it hands back what it read and leaves the
    // judging to Outcome.
    EXPECT_EQ(a->Status, 429);
  }
  {
    // A certificate for another name, from a trusted CA.
    Server s(other, 200, R"({"ok":true})");
    EXPECT_FALSE(Post(bg, s.url(), "{}", trusted));
  }
  {
    // The right name, but nobody vouches for the CA.
    Server s(localhost, 200, R"({"ok":true})");
    // ExtraTrust is left empty, so only the system's roots are consulted and the test CA is not
    // among them.
    EXPECT_FALSE(Post(bg, s.url(), "{}", {.Timeout = 10s}));
  }
  {
    Server s(localhost, 200, "", /*stall=*/true);
    const auto start = std::chrono::steady_clock::now();
    base::Expected<Answer> a =
        Post(bg, s.url(), "{}", {.Timeout = 300ms, .ExtraTrust = authority.caPEM});
    EXPECT_FALSE(a);
    // The bound is far above the 300 ms timeout, to leave room for a slow machine, yet low enough
    // to show that Post didn't wait for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  // Only https.
  EXPECT_FALSE(Post(bg, "http://localhost:1/api/submit/", "{}", trusted));
  // Refused while the address is being parsed, so nothing needs to listen on port 1.
  EXPECT_FALSE(Post(bg, "https://user@localhost:1/", "{}", trusted));
}

TEST(Post, ACancelledContextEndsTheRequest) {
  Authority authority;
  Server s(authority.issue("localhost"), 200, "", /*stall=*/true);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Written by the canceller and read only after join, so a plain bool is enough.
  bool held = false;
  // Cancelled once the request is under way, however long it took to get
  // there.
  std::thread canceller([&s, &held, cancel = cancel] {
    // Cancels even if the wait runs out, so Post is ended either way; the check on held then tells
    // the two cases apart.
    held = s.WaitHeld(30s);
    cancel();
  });
  base::Expected<Answer> a =
      Post(ctx, s.url(), "{}", {.Timeout = 30s, .ExtraTrust = authority.caPEM});
  canceller.join();
  EXPECT_TRUE(held);
  ASSERT_FALSE(a);
  // The text separates a cancel from a passed deadline, which would also have made Post fail.
  EXPECT_EQ(a.error().Text(), "the feedback post was cancelled");
}

}  // namespace
}  // namespace qm::feedback
