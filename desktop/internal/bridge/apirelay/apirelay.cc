/*
 * Relays one page request per connection to the daemon's socket and streams the answer back. A
 * request passes the ticket, the Origin check, the preflight shortcut, the allow list, the gate
 * and the body limits in that order, and the daemon is dialed after the last of them, so a refusal
 * leaves it untouched. The relay class owns the server and its connection tasks, while Host keeps
 * at most one relay open under its mutex. During forwarding a second task watches the page's side,
 * and the two tasks share the sockets and a flag that says the watch has ended.
 */
#include "desktop/internal/bridge/apirelay/apirelay.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "base/gotext/quote.h"
#include "base/log/log.h"
#include "base/net/errors.h"
#include "desktop/internal/bridge/apirelay/rules.h"
#include "desktop/internal/relaywire/admission.h"
#include "desktop/internal/relaywire/daemon_answer.h"
#include "desktop/internal/relaywire/page_request.h"
#include "desktop/internal/sockdial/dial.h"

namespace qm::apirelay {

namespace {

using relaywire::PageRequest;
using relaywire::Server;

// Given both by Open after Stop and when the server's task cannot be spawned at start.
const base::Error errShuttingDown{"the app is shutting down, so its API relay cannot open"};
// Covers a closed gate and a failed dial. Both come before a byte is written to the daemon, which
// is what makes "nothing was sent" true.
constexpr std::string_view unavailable =
    "This device's Quarrymint service isn't answering, so nothing was sent; try again in a "
    "moment.";
// The placeholder takes the shortage's cause, for example "Too many open files".
constexpr std::string_view noConnection =
    "This app cannot open another connection just now ({}), so nothing was sent; try again in a "
    "moment.";
// Goes out with a 502 once the daemon has been dialed. A change may already have been made by
// then, so the text points to the next refresh instead of inviting a retry.
constexpr std::string_view lostAnswer =
    "The daemon received this request but its answer was lost, so the next refresh shows whether "
    "it took effect.";
constexpr std::string_view tooLarge =
    "Nothing was sent, because this request is larger than the daemon accepts.";
constexpr std::string_view notSent = "The desktop app does not send this request to the daemon.";

// The page's headers that daemonRequest copies; Cookie, Origin and User-Agent stay behind. Keep
// this in step with Access-Control-Allow-Headers in writePreflight.
constexpr std::string_view allowedHeaders[] = {"Content-Type", "Accept"};
constexpr std::string_view exposedHeaders = "X-Quarrymint-List-Scopes, Quarrymint-Time";
// Beyond what every relay drops: cookies and credentials are not the
// daemon's to hand a page.
constexpr std::string_view alsoDropped[] = {"Set-Cookie", "Access-Control-Allow-Credentials"};

// Sends a complete short answer, body included where there is one. The fresh 10-second deadline
// keeps a page that does not read from holding the task, and a failed write is ignored because the
// connection ends next anyway.
void writeHead(base::Socket& page, const std::string& head) {
  page.SetWriteDeadline(relaywire::After(requestTimeout));
  (void)page.Write(base::Context::Background(), head);
}

// Carries no CORS lines, so it suits refusals made before the Origin has been admitted.
void writeBare(base::Socket& page, int status) {
  writeHead(page, relaywire::OwnStatusLine(status) +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// The ordered JSON type keeps the fields in the order they are added, so the body's bytes are
// predictable. An empty reason or message, or a zero status, leaves its field out.
void writeStatus(base::Socket& page, const std::string& origin, int status, std::string_view reason,
                 std::string_view message) {
  nlohmann::ordered_json doc;
  doc["kind"] = "Status";
  doc["status"] = "Failure";
  if (!reason.empty()) doc["reason"] = reason;
  if (!message.empty()) doc["message"] = message;
  if (status != 0) doc["code"] = status;
  const std::string body = doc.dump();
  writeHead(page, fmt::format("{}\r\n{}Content-Type: application/json\r\nContent-Length: {}\r\n"
                              "Connection: close\r\n\r\n{}",
                              relaywire::OwnStatusLine(status),
                              relaywire::CORSLines(origin, exposedHeaders), body.size(), body));
}

void writePreflight(base::Socket& page, const PageRequest& req, const std::string& origin) {
  std::string head = "HTTP/1.1 204 No Content\r\n" + relaywire::CORSLines(origin, exposedHeaders) +
                     "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
                     "Access-Control-Allow-Headers: Content-Type, Accept\r\n"
                     "Access-Control-Max-Age: 600\r\n";
  writeHead(page, head + relaywire::NetworkAccessLines(req) + "Connection: close\r\n\r\n");
}

// Compares canonical spellings, so the letter case the daemon chose for a field name does not let
// it through.
bool dropped(std::string_view name) {
  const std::string canonical = relaywire::Canonical(name);
  if (relaywire::RelayDropsField(canonical)) return true;
  for (std::string_view d : alsoDropped) {
    if (canonical == d) return true;
  }
  return false;
}

// The relay's own CORS and framing lines follow the daemon's remaining fields. The head must go
// out whole before CopyBody starts.
void writeAnswer(base::Socket& page, relaywire::DaemonAnswer& answer, const std::string& origin) {
  std::string head = relaywire::StatusLine(answer.Status()) + "\r\n";
  for (const auto& [name, value] : answer.Fields()) {
    if (dropped(name)) continue;
    head += fmt::format("{}: {}\r\n", name, relaywire::SanitizeValue(value));
  }
  head += relaywire::CORSLines(origin, exposedHeaders);
  head += "Connection: close\r\n";
  const int status = answer.Status();
  // HTTP gives 1xx, 204 and 304 answers no body, so they get neither a length nor chunked framing.
  const bool body = !(status == 204 || status == 304 || status < 200);
  const auto length = answer.Length();
  if (body) {
    // A length the daemon declared is kept, for example 22. Without one, as when the daemon ends
    // its answer by closing, chunked framing lets the page tell a finished body from a cut one.
    head += length ? fmt::format("Content-Length: {}\r\n", *length)
                   : std::string("Transfer-Encoding: chunked\r\n");
  }
  head += "\r\n";
  if (!page.Write(base::Context::Background(), head)) return;
  // The last argument must agree with the framing line chosen above: chunks are written exactly
  // when no length was announced.
  if (body) (void)relaywire::CopyBody(answer, page, pumpBytes, !length.has_value());
}

// Builds the request afresh from the checked segments rather than passing the page's bytes on.
// Segments "apis", "g", "v1" with query "watch=1" become "/apis/g/v1?watch=1".
std::string daemonRequest(const PageRequest& req, const SplitTarget& split,
                          const std::string& body) {
  std::string path;
  for (const std::string& s : split.segments) path += "/" + s;
  if (!split.query.empty()) path += "?" + split.query;
  std::string head =
      fmt::format("{} {} HTTP/1.1\r\nHost: local-api\r\nConnection: close\r\n", req.Method(), path);
  for (std::string_view name : allowedHeaders) {
    for (const std::string& v : req.Values(name)) head += fmt::format("{}: {}\r\n", name, v);
  }
  // A GET without a body gets no length, while an empty DELETE gets "Content-Length: 0". A body
  // that came chunked leaves with a plain length, since it was gathered whole first.
  if (!body.empty() || req.Method() != "GET") {
    head += fmt::format("Content-Length: {}\r\n", body.size());
  }
  return head + "\r\n" + body;
}

}  // namespace

// One listening relay and its configuration.
class relay {
 public:
  relay(Config cfg) : cfg_(std::move(cfg)) {}

  // The callback captures this, so the relay must outlive the server's tasks; stop() waits for
  // them. Connections can arrive before server_ is assigned, which is why serveConn works on the
  // Server it is handed.
  base::Expected<> start(const base::Context& ctx) {
    auto server = Server::Start(
        ctx, cfg_.Spawn,
        [this](Server& s, base::Socket& page, std::uint64_t conn) { serveConn(s, page, conn); },
        maxConns, "api relay",
        [](const base::Error& err) {
          base::Logf("api relay: stopped accepting the page's requests: {}", acceptFailure(err));
        });
    if (!server) {
      switch (server.error().step) {
        case relaywire::StartFailure::Step::kListen:
          return base::Fail(
              base::Error("couldn't listen for the app's API requests", server.error().cause));
        case relaywire::StartFailure::Step::kTicket:
          return base::Fail(
              base::Error("couldn't mint the API relay's ticket", server.error().cause));
        case relaywire::StartFailure::Step::kSpawn:
          return base::Fail(errShuttingDown);
      }
    }
    server_ = std::move(*server);
    return {};
  }

  // This and the two methods below need a start() that succeeded, because server_ is null until
  // then.
  std::string url() const { return server_->URL(); }
  bool accepting() const { return server_->Accepting(); }
  void stop() {
    // Close comes first so that blocked connections end; WaitDone alone could wait on a watch
    // stream indefinitely.
    server_->Close();
    server_->WaitDone();
  }

 private:
  // The system error behind an accept failure, never an address.
  static std::string acceptFailure(const base::Error& err) {
    if (auto errnum = err.Errno()) return std::strerror(*errnum);
    // Only the type is named, because the error's own text might contain an address.
    return "an error of type base::Error";
  }

  void serveConn(Server& server, base::Socket& page, std::uint64_t conn) {
    auto head = relaywire::ReadAdmittedHead(server, page, conn, headerBytes, requestTimeout);
    switch (head.outcome) {
      case relaywire::AdmittedHead::Outcome::kAdmitted:
        break;
      case relaywire::AdmittedHead::Outcome::kNoTicket:
        server.LogRefusal("api relay: refused a request that did not present the relay's ticket");
        writeBare(page, 403);
        return drain(page);
      case relaywire::AdmittedHead::Outcome::kUnreadable:
        writeBare(page, 400);
        return drain(page);
      // These connections end without an answer, and nothing is drained.
      case relaywire::AdmittedHead::Outcome::kFull:
      case relaywire::AdmittedHead::Outcome::kSilent:
        return;
    }
    PageRequest& req = *head.request;
    // Twice maxBody, which leaves room for chunk framing around a body of the largest size.
    req.SetBudget(requestBytes);
    const bool forwarded = admitAndForward(server, page, req);
    if (!forwarded) drain(page);
  }

  // Answers the request; true when it went to the daemon.
  bool admitAndForward(Server& server, base::Socket& page, PageRequest& req) {
    // Admission saw the ticket on the request line already.
    auto rest = relaywire::AfterTicket(req.Target(), server.Ticket());
    if (!rest) return false;
    const std::vector<std::string> origins = req.Values("Origin");
    // Logged ahead of the Origin check, so a refused Origin shows up in the log too.
    if (server.FirstOrigin()) {
      base::Logf("api relay: the relay's ticket was presented with Origin {}",
                 cfg_.QuoteOrigin(origins));
    }
    // A missing Origin becomes the empty string and is left to Admit. Two Origin headers are
    // refused even when they are equal.
    const std::string origin = origins.empty() ? std::string() : origins.front();
    if (origins.size() > 1 || !cfg_.Admit(origin)) {
      server.LogRefusal(
          "api relay: refused a request: its Origin names a web page this app does not serve");
      writeBare(page, 403);
      return false;
    }
    // Answered before the list and the gate, since the real request that follows goes through
    // both. An OPTIONS without the preflight header falls through to the list.
    if (req.Method() == "OPTIONS" && !req.Value("Access-Control-Request-Method").empty()) {
      writePreflight(page, req, origin);
      return false;
    }
    // The log gets the specific phrase and the page a fixed text. Cutting the method to 16
    // characters bounds the log line, and the false result lets callers return the refusal
    // directly.
    auto refuse = [&](std::string_view phrase) {
      server.LogRefusal(fmt::format("api relay: refused a {} request: {}",
                                    base::Quote(std::string_view(req.Method()).substr(0, 16)),
                                    phrase));
      writeStatus(page, origin, 403, "Forbidden", notSent);
      return false;
    };
    auto split = splitTarget(*rest);
    if (!split) return refuse("its target is not a clean path");
    if (auto phrase = refusedRule(split->segments, req.Has("Authorization")); !phrase.empty()) {
      return refuse(phrase);
    }
    const Route* row = match(req.Method(), split->segments);
    if (row == nullptr) return refuse("it is not on the list");
    // Asked after the list, so a request that is not allowed gets its 403 whether or not the gate
    // is open.
    if (!cfg_.Gate()) {
      writeStatus(page, origin, 503, "Unavailable", unavailable);
      return false;
    }
    // A declared length is judged before the body is read: 1048576 passes and 1048577 gets 413. A
    // chunked body declares nothing, counts as 0 here and is measured in the loop below.
    if (req.ContentLength().value_or(0) > maxBody) {
      writeStatus(page, origin, 413, "RequestEntityTooLarge", tooLarge);
      return false;
    }
    std::string body;
    std::vector<char> buf(pumpBytes);
    while (true) {
      auto n = req.ReadBody(buf);
      if (!n) {
        writeBare(page, 400);
        return false;
      }
      if (*n == 0) break;
      body.append(buf.data(), *n);
      if (body.size() > maxBody) {
        writeStatus(page, origin, 413, "RequestEntityTooLarge", tooLarge);
        return false;
      }
    }
    // bodyRule needs the whole body, which is why it is buffered here rather than streamed to the
    // daemon.
    if (auto phrase = bodyRule(*row, body); !phrase.empty()) return refuse(phrase);
    req.SetBudget(std::uint64_t{1} << 62);
    // A watch stream can outlast the 10 seconds allowed for reading the request, so the deadline
    // must go before forwarding.
    page.SetDeadline(std::nullopt);
    forward(server, page, daemonRequest(req, *split, body), origin, req.Method() == "HEAD");
    return true;
  }

  void forward(Server& server, base::Socket& page, const std::string& request,
               const std::string& origin, bool headOnly) {
    // Derived from the server's context, so closing the relay also ends a dial in progress.
    auto [dialCtx, cancelDial] = base::WithTimeout(server.Context(), dialBound);
    base::Defer endDial(cancelDial);
    const DialFunc dial = cfg_.Dial ? cfg_.Dial : DialFunc(sockdial::Dial);
    auto dialed = dial(dialCtx, cfg_.Socket);
    if (!dialed) {
      base::Logf("api relay: the daemon's API socket did not answer: {}", dialed.error().Text());
      if (auto cause = relaywire::ShortageCause(dialed.error())) {
        writeStatus(page, origin, 503, "Unavailable", fmt::format(noConnection, *cause));
        return;
      }
      writeStatus(page, origin, 503, "Unavailable", unavailable);
      return;
    }
    std::shared_ptr<sockdial::Conn> daemon = std::move(*dialed);
    // Lets the server close the daemon's connection from outside, which unblocks a read or write
    // here. Without an id the release below is not yet set up, so the connection is closed by
    // hand.
    auto id = server.Register([daemon] { daemon->Close(); });
    if (!id) {
      daemon->Close();
      return;
    }
    // Deferred steps run in reverse: awaitWatch first, then this release, then the dial's cancel.
    // The watch has therefore finished before the connection is released.
    base::Defer release([&] {
      daemon->Close();
      server.Release(*id);
    });
    // The watch ends the daemon's side once the page goes away, so that a
    // watch stream the page left does not stay open.
    auto watchEnded = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto ended = std::make_shared<bool>(false);
    // The task holds page by reference, so forward must not return while it runs. The daemon's
    // connection, the lock and the flag are shared pointers.
    const bool watching = cfg_.Spawn([&page, daemon, watchEnded, ended] {
      std::array<std::byte, 512> sink;
      // Bytes sent after the request are discarded; the loop ends at end of stream or on an error.
      while (page.ReadSome(base::Context::Background(), sink)) {
      }
      daemon->Close();
      std::lock_guard lock(watchEnded->first);
      *ended = true;
      watchEnded->second.notify_all();
    });
    // No task will set the flag in this case, so returning before awaitWatch exists avoids a wait
    // that would not end.
    if (!watching) return;
    base::Defer awaitWatch([&] {
      // Closing the page ends the watch's blocked read; otherwise the wait below would last until
      // the page hung up.
      page.Close();
      std::unique_lock lock(watchEnded->first);
      watchEnded->second.wait(lock, [&] { return *ended; });
    });

    auto answer = [&]() -> base::Expected<std::unique_ptr<relaywire::DaemonAnswer>> {
      if (auto w = daemon->Write(request); !w) return base::Fail(w.error());
      return relaywire::DaemonAnswer::ReadHead(*daemon, headOnly);
    }();
    // Nothing has been written to the page yet, so a full 502 can still be sent. Once writeAnswer
    // has begun, a failure can only cut the answer short.
    if (!answer) {
      writeStatus(page, origin, 502, "BadGateway", lostAnswer);
      return;
    }
    writeAnswer(page, **answer, origin);
  }

  // What the page still sends after a refusal is read and dropped, so that
  // closing does not reset the connection under the answer.
  static void drain(base::Socket& page) {
    (void)page.CloseWrite();
    // One deadline covers the whole drain, so a page that trickles bytes cannot extend it.
    page.SetReadDeadline(relaywire::After(requestTimeout));
    std::array<std::byte, 4096> sink;
    std::uint64_t left = requestBytes;
    while (left > 0) {
      auto n = page.ReadSome(base::Context::Background(), sink);
      if (!n) break;
      // The minimum keeps the unsigned count from wrapping: with 1000 left and 4096 read, it ends
      // at 0.
      left -= std::min<std::uint64_t>(left, *n);
    }
  }

  const Config cfg_;
  std::shared_ptr<Server> server_;
};

Host::Host(base::Context ctx, std::function<Config()> config)
    : ctx_(std::move(ctx)), config_(std::move(config)) {}

Host::~Host() { Stop(); }

// The lock is held throughout, so two callers cannot start two relays. config_ is called afresh
// for each new relay.
base::Expected<std::string> Host::Open() {
  std::lock_guard lock(mu_);
  if (stopped_) return base::Fail(errShuttingDown);
  // A relay whose listener failed is replaced even while its earlier
  // answers still stream.
  if (open_ && open_->accepting()) return open_->url();
  // open_ is cleared before the new start, so a failed start leaves no relay behind and the next
  // Open tries again.
  if (auto previous = std::exchange(open_, nullptr)) previous->stop();
  auto next = std::make_shared<relay>(config_());
  if (auto started = next->start(ctx_); !started) return base::Fail(started.error());
  open_ = next;
  return open_->url();
}

void Host::Stop() {
  std::shared_ptr<relay> r;
  {
    // The flag and the pointer change together under the lock, but the wait happens outside it, so
    // an Open made meanwhile fails at once instead of blocking.
    std::lock_guard lock(mu_);
    stopped_ = true;
    r = std::exchange(open_, nullptr);
  }
  if (r) r->stop();
}

}  // namespace qm::apirelay
