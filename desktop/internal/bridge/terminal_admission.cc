// Admitting the one connection of a relay: the ticket in the request line,
// a bounded request head, the Origin, and the websocket upgrade.
#include <functional>
#include <utility>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/relaysecurity/relaysecurity.h"
#include "internal/websocket/upgrade.h"

namespace qm::bridge {

terminalWebsocket::terminalWebsocket(base::Socket& socket, base::Context ctx)
    : in(socket, ctx, terminalHandshakeBytes), conn(in, websocket::SocketWriter(socket, ctx)) {}

terminalAdmission App::admitTerminalConn(const terminalRelay& r, base::Socket& conn,
                                         base::SteadyTime deadline,
                                         const std::function<bool()>& spend) {
  (void)conn.SetDeadline(std::chrono::steady_clock::now() + terminalHandshakeTimeout);
  // The request reader's buffer bounds the head; the websocket later reads
  // what it holds beyond the head first.
  auto ws = std::make_unique<terminalWebsocket>(conn, r.ctx);
  const bool presented = relaysecurity::RequestLinePresents(ws->in, r.ticket);
  base::Expected<websocket::Request> req = websocket::ReadRequestHead(ws->in);
  const websocket::WriteFunc out = websocket::SocketWriter(conn, r.ctx);
  // Heads are read side by side; only the first to present the ticket may
  // spend it, and the rest are let go unanswered as if never accepted.
  if (!req) {
    if (presented && !spend()) return {};
    // A head that ran out of time still gets its answer, when the
    // connection takes it.
    (void)conn.SetWriteDeadline(std::chrono::steady_clock::now() + terminalCloseTimeout);
    if (presented) {
      base::Log("terminal relay: refused a malformed request that presented the pane's ticket");
    }
    (void)websocket::WriteRefusal(out, 400);
    return {.spent = presented};
  }
  if (!presented) {
    r.refusals->Write(
        "terminal relay: refused a connection that did not present the pane's ticket");
    (void)websocket::WriteRefusal(out, 403);
    return {};
  }
  if (!spend()) return {};
  if (std::chrono::steady_clock::now() > deadline) {
    base::Log("terminal relay: refused the pane's ticket, presented after it expired");
    (void)websocket::WriteRefusal(out, 403);
    return {.spent = true};
  }
  std::vector<std::string> origins;
  for (const auto& field : *req) {
    if (field.name() == boost::beast::http::field::origin) origins.emplace_back(field.value());
  }
  base::Logf("terminal relay: the pane's ticket was presented with Origin {}",
             relaysecurity::QuotedOrigin(origins));
  if (origins.size() > 1 ||
      (origins.size() == 1 && !relaysecurity::OriginAdmitted(origins[0], r.opts.origins))) {
    base::Log(
        "terminal relay: refused the connection: its Origin names a web page this app does not "
        "serve");
    (void)websocket::WriteRefusal(out, 403);
    return {.spent = true};
  }
  base::Expected<std::string> key = websocket::CheckUpgrade(*req);
  if (!key) {
    base::Logf("terminal relay: refused the connection: {}", key.error().Text());
    (void)websocket::WriteRefusal(out, 400);
    return {.spent = true};
  }
  if (!websocket::WriteAccept(out, *key)) return {.spent = true};
  (void)conn.SetDeadline(std::nullopt);
  return {.ws = std::move(ws), .spent = true};
}

}  // namespace qm::bridge
