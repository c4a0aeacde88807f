/*
 * Passes a page's HTTP requests on to the daemon's socket and streams the answers back. StartRelay
 * sets up a Relay and the Server that hands it connections; Relay::serveConn checks the request,
 * dials the daemon and then splits the work. A spawned pump sends the page's body while serveConn
 * itself reads the daemon's answer and writes it to the page. The two share a Pump record under
 * its mutex, and serveConn must wait for the pump before it returns, because the pump borrows its
 * locals.
 */
#include "desktop/internal/files/relay.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "desktop/internal/files/errors.h"
#include "desktop/internal/files/relay_rules.h"
#include "desktop/internal/relaywire/admission.h"
#include "desktop/internal/relaywire/daemon_answer.h"
#include "desktop/internal/relaywire/page_request.h"
#include "desktop/internal/sockdial/dial.h"
#include "internal/cli/localapi/opssocket/opssocket.h"

namespace qm::files {

namespace {

using relaywire::PageRequest;
using relaywire::Server;

constexpr std::string_view noDaemon =
    "No `qm daemon` is running on this device, so this workstation's files cannot be reached. "
    "Start it with `qm daemon start`.";
constexpr std::string_view noConnection =
    "This app cannot open another connection just now ({}), so this workstation's files cannot "
    "be reached. Try again in a moment.";
constexpr std::string_view noAnswer =
    "The daemon on this device did not answer. Try again in a moment.";
constexpr std::string_view relayMethods =
    "GET, HEAD, POST, PATCH, DELETE, OPTIONS, PROPFIND, MKCOL, MOVE";
constexpr std::string_view relayExposed =
    "Accept-Ranges, Content-Disposition, Content-Length, Content-Range, ETag, Last-Modified, "
    "Location, Tus-Extension, Tus-Max-Size, Tus-Resumable, Tus-Version, Upload-Expires, "
    "Upload-Length, Upload-Metadata, Upload-Offset";

// Callers pass an empty origin until the request's Origin has been admitted. The result of the
// write is ignored because the connection ends after it either way.
void writeRelayRefusal(base::Socket& page, int status, const std::string& origin,
                       std::string_view sentence) {
  // The page's deadlines may have been lifted by now, so a page that does not read gets a fresh
  // limit here.
  page.SetWriteDeadline(relaywire::After(relayRequestTimeout));
  (void)page.Write(
      base::Context::Background(),
      fmt::format("{}\r\n{}Content-Type: text/plain; charset=utf-8\r\n"
                  "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                  relaywire::StatusLine(status), relaywire::CORSLines(origin, relayExposed),
                  sentence.size(), sentence));
}

// Answers a CORS preflight without asking the daemon. The allowed headers are built from
// relayHeaders, and the browser may reuse the answer for 600 seconds.
void writeRelayPreflight(base::Socket& page, const PageRequest& req, const std::string& origin) {
  std::string allowed;
  for (std::string_view h : relayHeaders) allowed += (allowed.empty() ? "" : ", ") + std::string(h);
  std::string head = "HTTP/1.1 204 No Content\r\n" + relaywire::CORSLines(origin, relayExposed) +
                     fmt::format(
                         "Access-Control-Allow-Methods: {}\r\n"
                         "Access-Control-Allow-Headers: {}\r\n"
                         "Access-Control-Max-Age: 600\r\n",
                         relayMethods, allowed);
  (void)page.Write(base::Context::Background(),
                   head + relaywire::NetworkAccessLines(req) + "Connection: close\r\n\r\n");
}

void writeRelayResponse(base::Socket& page, relaywire::DaemonAnswer& answer,
                        const std::string& method, const std::string& origin,
                        const RelayPlace& here) {
  std::string head = relaywire::StatusLine(answer.Status()) + "\r\n";
  std::string headLength;
  for (const auto& [name, value] : answer.Fields()) {
    const std::string canonical = relaywire::Canonical(name);
    // Noted before the field can be dropped, since a HEAD answer has no body to measure but still
    // has to report this length.
    if (canonical == "Content-Length" && headLength.empty()) headLength = value;
    if (relaywire::RelayDropsField(canonical)) continue;
    std::string v = value;
    if (canonical == "Location") {
      // The daemon's Location is rewritten for this relay's address; one that cannot be is left
      // out, and the rest of the answer still goes through.
      auto moved = relayLocation(value, here);
      if (!moved) continue;
      v = *moved;
    }
    head += fmt::format("{}: {}\r\n", name, relaywire::SanitizeValue(std::move(v)));
  }
  head += relaywire::CORSLines(origin, relayExposed) + "Connection: close\r\n";
  const int status = answer.Status();
  bool body = false;
  bool chunked = false;
  if (method == "HEAD") {
    if (!headLength.empty()) {
      head += fmt::format("Content-Length: {}\r\n", relaywire::SanitizeValue(headLength));
    }
  } else if (!(status == 204 || status == 304 || status < 200)) {
    // Reached only for statuses that may carry a body, so not for 1xx, 204 or 304. When the daemon
    // gave no length, chunked framing lets the page tell a finished body from a broken one.
    body = true;
    const auto length = answer.Length();
    chunked = !length.has_value();
    head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                    : fmt::format("Content-Length: {}\r\n", *length);
  }
  head += "\r\n";
  if (!page.Write(base::Context::Background(), head)) return;
  if (body) (void)relaywire::CopyBody(answer, page, relayPumpBytes, chunked);
}

// The head of the request for the daemon.
std::string daemonHead(const PageRequest& req, const std::string& target,
                       const std::vector<relaywire::Field>& headers) {
  std::string head =
      fmt::format("{} {} HTTP/1.1\r\nHost: quarrymint-local-ops\r\nConnection: close\r\n",
                  req.Method(), target);
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  // The body keeps the framing the page chose, and a request with neither framing gets no length
  // line.
  if (req.Chunked()) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (auto n = req.ContentLength()) {
    head += fmt::format("Content-Length: {}\r\n", *n);
  }
  return head + "\r\n";
}

// Writes the request and streams the page's body, chunk-framed when the
// page framed it so; false once a read or a write failed. A page that stops
// sending its body for relayRequestTimeout is given up on, so an admitted
// request cannot hold its places for ever.
bool sendRequest(sockdial::Conn& daemon, base::Socket& page, PageRequest& req,
                 const std::string& head) {
  if (!daemon.Write(head)) return false;
  if (!req.HasBody()) return true;
  // Room in front of the data for the longest chunk size line, 16 hex digits and CRLF; the 2 extra
  // bytes at the end take the chunk's closing CRLF. A read of 300 bytes puts "12c" and CRLF at
  // offset 13, right before the data at 18, so the whole chunk goes out in one write without
  // moving the data.
  constexpr std::size_t kFront = 18;
  std::vector<char> buf(kFront + relayPumpBytes + 2);
  while (true) {
    // Set again for each read, so it limits the page's silence and not the length of the whole
    // upload.
    page.SetReadDeadline(relaywire::After(relayRequestTimeout));
    auto n = req.ReadBody(std::span(buf.data() + kFront, relayPumpBytes));
    if (!n) return false;
    if (*n == 0) break;
    std::size_t start = kFront;
    std::size_t end = kFront + *n;
    if (req.Chunked()) {
      const std::string size = fmt::format("{:x}\r\n", *n);
      start -= size.size();
      std::copy(size.begin(), size.end(), buf.begin() + static_cast<std::ptrdiff_t>(start));
      buf[end++] = '\r';
      buf[end++] = '\n';
    }
    if (!daemon.Write(std::string_view(buf.data() + start, end - start))) return false;
  }
  // What the page sends after its body only tells whether it left.
  page.SetReadDeadline(std::nullopt);
  // The zero-size chunk marks the end of the body; without it the daemon would go on waiting for
  // more.
  if (req.Chunked()) return daemon.Write(std::string_view("0\r\n\r\n")).has_value();
  return true;
}

}  // namespace

Relay::Relay(RelayConfig cfg, std::string mount) : cfg_(std::move(cfg)), mount_(std::move(mount)) {}

Relay::~Relay() {
  // The server is missing when StartRelay failed before it could hand one over.
  if (server_) server_->Close();
}

// This and the three methods below need server_, which StartRelay sets before it returns the
// relay.
std::string Relay::URL() const { return server_->URL(); }
void Relay::close() { server_->Close(); }
void Relay::wait() { server_->WaitDone(); }
bool Relay::accepting() const { return server_->Accepting(); }

// Serves one request on one connection. The checks run from ticket to Enabled, Origin and path,
// and the daemon is not dialed until they have passed. The server comes in as a parameter, and
// that one is used here instead of server_, because a connection may arrive before StartRelay has
// stored it.
void Relay::serveConn(Server& server, base::Socket& page, std::uint64_t conn) {
  auto admitted =
      relaywire::ReadAdmittedHead(server, page, conn, relayHeaderBytes, relayRequestTimeout);
  switch (admitted.outcome) {
    case relaywire::AdmittedHead::Outcome::kAdmitted:
      break;
    case relaywire::AdmittedHead::Outcome::kNoTicket:
      server.LogRefusal("file relay: refused a request that did not present the view's ticket");
      return writeRelayRefusal(page, 403, "", "");
    case relaywire::AdmittedHead::Outcome::kUnreadable:
      return writeRelayRefusal(page, 400, "", "");
    case relaywire::AdmittedHead::Outcome::kFull:
    case relaywire::AdmittedHead::Outcome::kSilent:
      return;
  }
  PageRequest& req = *admitted.request;
  // Admission saw the ticket on the request line already.
  auto rest = relaywire::AfterTicket(req.Target(), server.Ticket());
  if (!rest) return;
  // Asked again for each request, so switching it off also affects a relay that is already
  // running. A missing function counts as enabled.
  if (cfg_.Enabled && !cfg_.Enabled()) return writeRelayRefusal(page, 403, "", "");
  const std::vector<std::string> origins = req.Values("Origin");
  if (server.FirstOrigin()) {
    base::Logf("file relay: the view's ticket was presented with Origin {}",
               cfg_.QuoteOrigin(origins));
  }
  const std::string origin = origins.empty() ? std::string() : origins.front();
  // Several Origin headers are refused outright; a missing one goes to Admit as an empty string.
  if (origins.size() > 1 || !cfg_.Admit(origin)) {
    server.LogRefusal(
        "file relay: refused a request: its Origin names a web page this app does not serve");
    return writeRelayRefusal(page, 403, "", "");
  }
  // Only a preflight names a requested method. Any other OPTIONS request goes on to the daemon.
  if (req.Method() == "OPTIONS" && !req.Value("Access-Control-Request-Method").empty()) {
    return writeRelayPreflight(page, req, origin);
  }
  const RelayPlace here{mount_, server.Ticket(), server.Port()};
  std::optional<std::vector<relaywire::Field>> headers;
  // A refused path leaves headers empty, and relayRequestHeaders can refuse as well, so the one
  // test below covers both.
  if (!pathRefused(*rest)) headers = relayRequestHeaders(req.Fields(), here);
  if (!headers) {
    server.LogRefusal(
        "file relay: refused a request: it names a place outside this workstation's files");
    return writeRelayRefusal(page, 403, origin, "");
  }
  // The head was read under a size and a time limit. A body or an answer may be far larger and
  // slower, so both limits are lifted here, and sendRequest sets its own deadline for each read.
  req.SetBudget(std::uint64_t{1} << 62);
  page.SetDeadline(std::nullopt);

  auto [dialCtx, cancelDial] = base::WithTimeout(server.Context(), relayDialBound);
  base::Defer endDial(cancelDial);
  const DialFunc dial = cfg_.Dial ? cfg_.Dial : DialFunc(sockdial::Dial);
  auto dialed = dial(dialCtx, cfg_.Socket);
  if (!dialed) {
    base::Logf("file relay: the daemon's socket did not answer: {}", dialed.error().Text());
    // A shortage on this side gets its own sentence, since the advice to start the daemon would
    // not help.
    if (auto cause = relaywire::ShortageCause(dialed.error())) {
      return writeRelayRefusal(page, 503, origin, fmt::format(noConnection, *cause));
    }
    return writeRelayRefusal(page, 503, origin, noDaemon);
  }
  // Shared because the closer registered with the server and the pump each keep a copy.
  std::shared_ptr<sockdial::Conn> daemon = std::move(*dialed);
  auto id = server.Register([daemon] { daemon->Close(); });
  if (!id) {
    daemon->Close();
    return;
  }
  // Runs on each return from here on. The connection may be closed more than once, by the pump,
  // the server or the lines below, so Close has to bear repeats.
  base::Defer release([&] {
    daemon->Close();
    server.Release(*id);
  });

  // sent means the whole request reached the daemon connection; finished means the pump no longer
  // touches what it borrowed.
  struct Pump {
    std::mutex mu;
    std::condition_variable cv;
    bool sent = false;
    bool finished = false;
  };
  auto pump = std::make_shared<Pump>();
  const std::string head = daemonHead(req, mount_ + *rest, *headers);
  // The request, the page and the head are captured by reference. Once the pump has started, a
  // return that skips waitPump would leave it using locals that are gone.
  const bool started = cfg_.Spawn([&req, &page, daemon, pump, &head] {
    const bool sent = sendRequest(*daemon, page, req, head);
    if (!sent) {
      // The daemon may have refused early and stopped reading, with its answer still on the way.
      // The connection is therefore kept open for relayAnswerBound instead of being closed at
      // once.
      daemon->SetDeadline(relaywire::After(relayAnswerBound));
    } else {
      std::lock_guard lock(pump->mu);
      pump->sent = true;
    }
    std::array<std::byte, 4096> sink;
    // Input after the request is thrown away; the loop is there to notice that the page has left.
    // Closing the daemon then ends the wait for an answer nobody will read.
    while (page.ReadSome(base::Context::Background(), sink)) {
    }
    daemon->Close();
    std::lock_guard lock(pump->mu);
    pump->finished = true;
    pump->cv.notify_all();
  });
  if (!started) return;
  auto waitPump = [&pump] {
    std::unique_lock lock(pump->mu);
    pump->cv.wait(lock, [&] { return pump->finished; });
  };

  // The flag is needed because a HEAD answer may state a length and yet carry no body.
  auto answer = relaywire::DaemonAnswer::ReadHead(*daemon, req.Method() == "HEAD");
  if (!answer) {
    writeRelayRefusal(page, 502, origin, noAnswer);
  } else {
    writeRelayResponse(page, **answer, req.Method(), origin, here);
  }
  bool sent;
  {
    std::lock_guard lock(pump->mu);
    sent = pump->sent;
  }
  // Closing a TCP socket with unread input can reset the connection and lose the answer just
  // written. So only the write side is closed first, while the pump drains what still comes in.
  if (!sent) {
    // The daemon answered before the body was through: the page is told
    // we are done and given a little time to stop sending.
    daemon->Close();
    (void)page.CloseWrite();
    // Gives the drain an end, without which a page that keeps sending would hold waitPump up.
    page.SetReadDeadline(relaywire::After(relayAnswerBound));
    waitPump();
  }
  // Both ends are closed before the wait. The pump may be blocked in a read of the page that has
  // no deadline, and waiting first could then last as long as the page stays connected.
  page.Close();
  daemon->Close();
  waitPump();
}

base::Expected<std::shared_ptr<Relay>> StartRelay(const base::Context& ctx, RelayConfig cfg) {
  if (!ValidName(cfg.Namespace) || !ValidName(cfg.Workstation)) return base::Fail(errBadName);
  std::string mount = opssocket::FilesMount(cfg.Namespace, cfg.Workstation);
  // cfg is copied, not moved, because cfg.Spawn is still needed below.
  auto relay = std::make_shared<Relay>(cfg, std::move(mount));
  // The relay owns the server, so a handler with a strong pointer would form a cycle and neither
  // would be freed. Locking the weak one keeps the relay alive while serveConn runs, and a
  // connection that comes after it is gone is ignored.
  std::weak_ptr<Relay> weak = relay;
  auto server = Server::Start(
      ctx, cfg.Spawn,
      [weak](Server& s, base::Socket& page, std::uint64_t conn) {
        if (auto r = weak.lock()) r->serveConn(s, page, conn);
      },
      relayMaxConns, "file relay");
  if (!server) {
    switch (server.error().step) {
      case relaywire::StartFailure::Step::kListen:
        return base::Fail(base::Error("couldn't listen for the file view", server.error().cause));
      case relaywire::StartFailure::Step::kTicket:
        return base::Fail(
            base::Error("couldn't mint the file view's ticket", server.error().cause));
      case relaywire::StartFailure::Step::kSpawn:
        // A refused spawn is reported as the app shutting down, with no cause attached.
        return base::Fail(errBusy);
    }
  }
  relay->server_ = std::move(*server);
  return relay;
}

void NoteUnreachable() {
  base::Log(
      "file relay: a request from the page never got an answer, so this WebView may refuse the "
      "page a loopback request");
}

}  // namespace qm::files
