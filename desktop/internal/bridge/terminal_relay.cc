// The terminal relay's life: starting one behind a fresh ticket, serving
// its one connection, ending and stopping it.
#include "desktop/internal/bridge/terminal_relay.h"

#include <utility>

#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/net/errors.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/terminal_admissions.h"
#include "desktop/internal/bridge/terminalpool/terminalpool.h"

namespace qm::bridge {

void terminalRelay::markDone() {
  {
    std::lock_guard lock(doneMu);
    done = true;
  }
  doneCond.notify_all();
}

// done is never reset, so later calls return at once; that is why a relay can be stopped twice.
void terminalRelay::waitDone() {
  std::unique_lock lock(doneMu);
  doneCond.wait(lock, [&] { return done; });
}

base::Expected<terminalOpen> App::startTerminalRelay(const TerminalKey& key,
                                                     const std::string& pane, bool reconnect,
                                                     terminalTarget target,
                                                     terminalRelayOptions opts) {
  // Whatever happens here, a neighbour that waits may start now.
  struct startWaiting {
    App* app;
    // Declared before the other locals and outside the locked blocks, this runs last on each
    // return path, after mu_ has been released.
    ~startWaiting() {
      if (app->terminals_) app->terminals_->StartWaiting();
    }
  } neighbours{this};
  auto r = std::make_shared<terminalRelay>();
  r->key = key;
  r->pane = pane;
  r->target = std::move(target);
  r->opts = std::move(opts);

  // Without a pane id there is nothing to attach to: the relay gets no listener, ticket or serve
  // task, only a waiting state for the page, and the answer has no url.
  if (!r->target.paneID) {
    // No serve task will mark this relay, and stopTerminalRelay would otherwise wait for it
    // forever.
    r->markDone();
    std::tie(r->ctx, r->cancel) = base::WithCancel(ctx_);
    terminalClaim claim;
    {
      std::lock_guard lock(mu_);
      if (stopped_) {
        r->cancel();
        return base::Fail(terminalpool::errShuttingDown);
      }
      claim = claimTerminalRelayLocked(r, reconnect);
      if (claim.hidden) {
        r->cancel();
        return base::Fail(errTerminalsHidden);
      }
      if (claim.current) {
        r->cancel();
        return *claim.current;
      }
      if (!claim.gone) {
        // A held target wins over the key: held first, then "not-started-here" for a local key,
        // otherwise "unreported".
        setTerminalPaneLocked(terminalWaitLocked(*r, !r->target.held.empty() ? "held"
                                                     : key.Local ? "not-started-here"
                                                                 : "unreported"));
        if (!r->target.held.empty()) {
          TerminalPaneState st = *terminalPane_;
          st.Sentence = r->target.held;
          setTerminalPaneLocked(st);
        }
      }
    }
    // Called after mu_ is released, because stopping a relay takes that lock itself and waits for
    // a serve task that may need it too.
    stopTerminalRelays(claim.displaced);
    watchParkedTerminal(claim.parked);
    push();
    return terminalOpen{.id = r->id, .pane = pane};
  }

  // Port 0 lets the system pick a free port, which the url below reads back with Port().
  base::Expected<base::Listener> ln = base::ListenTCP("127.0.0.1", 0);
  if (!ln) return base::Fail("couldn't listen for the pane", ln.error());
  base::Expected<std::string> ticket = base::RandomHex(terminalTicketBytes);
  if (!ticket) {
    ln->Close();
    return base::Fail("couldn't mint the pane's ticket", ticket.error());
  }
  r->ln.emplace(std::move(*ln));
  r->ticket = std::move(*ticket);
  std::tie(r->ctx, r->cancel) = base::WithCancel(ctx_);

  terminalClaim claim;
  // The second callable makes the claim and can veto the task by returning false. So a relay that
  // is hidden, or for which a current one already answers, never gets a serve task.
  const bool started = spawn([this, r] { serveTerminalRelay(r); }, [&] {
    claim = claimTerminalRelayLocked(r, reconnect);
    if (claim.hidden || claim.current) return false;
    if (!claim.gone) {
      TerminalPaneState st = paneStateLocked(*r, "listening");
      if (terminalStartingLocked(*r)) st.Label = "Waiting for the sign-in terminal";
      setTerminalPaneLocked(st);
    }
    return true;
  });
  if (!started) {
    // No serve task runs, so its cleanup has to happen here. A failure that neither claim.current
    // nor claim.hidden explains is reported as a shutdown.
    r->ln->Close();
    r->cancel();
    if (claim.current) return *claim.current;
    if (claim.hidden) return base::Fail(errTerminalsHidden);
    return base::Fail(terminalpool::errShuttingDown);
  }
  stopTerminalRelays(claim.displaced);
  watchParkedTerminal(claim.parked);
  // The serve task is already running here, so the relay must be stopped properly rather than just
  // dropped.
  if (claim.gone) {
    stopTerminalRelay(r);
    push();
    return terminalOpen{.id = r->id, .pane = pane};
  }
  push();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = r->id;
  }
  return terminalOpen{.id = id,
                      .url = "ws://127.0.0.1:" + std::to_string(r->ln->Port()) + "/" + r->ticket,
                      .paneID = r->target.paneID,
                      .pane = pane};
}

void App::serveTerminalRelay(std::shared_ptr<terminalRelay> r) {
  auto admissions = std::make_shared<terminalAdmissions>();
  struct finish {
    terminalRelay& r;
    terminalAdmissions& admissions;
    // markDone comes last: stopTerminalRelay returns as soon as it is set, and by then the
    // listener is closed and the context cancelled.
    ~finish() {
      r.ln->Close();
      r.cancel();
      admissions.settle();
      r.markDone();
    }
  } finished{*r, *admissions};
  const base::SteadyTime deadline = std::chrono::steady_clock::now() + r->opts.lifetime;
  auto [acceptCtx, stopAccept] = base::WithDeadline(r->ctx, deadline);
  bool expired = false;
  for (;;) {
    base::Expected<base::Socket> accepted = r->ln->Accept(acceptCtx);
    if (!accepted) {
      // Only the deadline counts as expiry. A cancelled context or a listener closed by an
      // admitted connection leaves this false.
      expired = base::Is(accepted.error(), base::ErrDeadlineExceeded);
      break;
    }
    auto conn = std::make_shared<base::Socket>(std::move(*accepted));
    // On false a stop came first and the connection is already closed, so only the accept timer is
    // left to end.
    if (!claimTerminalConn(r, conn)) {
      stopAccept();
      return;
    }
    admissions->started(conn);
    // Each connection is read on its own task, so a silent peer can't keep Accept from taking the
    // page's connection.
    const bool reading = spawn([this, r, conn, admissions, deadline] {
      terminalAdmission admitted =
          admitTerminalConn(*r, *conn, deadline, [&] { return admissions->spend(); });
      // Copied out because admitted is moved away below.
      const bool spent = admitted.spent;
      if (!spent) conn->Close();
      admissions->ended(conn, std::move(admitted));
      // No further connection is taken once the ticket is spent.
      if (spent) r->ln->Close();
    });
    if (!reading) {
      conn->Close();
      admissions->ended(conn, {});
      stopAccept();
      return;
    }
  }
  stopAccept();
  r->ln->Close();
  admissions->settle();
  std::shared_ptr<base::Socket> conn = admissions->winner();
  if (!conn) {
    // Three ways to end without a winner: the deadline passed, the listener failed, or the relay
    // was cancelled. The last says nothing here.
    if (expired) {
      base::Log("terminal relay: the pane's ticket expired unused");
      endTerminalRelay(r, "expired");
    } else if (!r->ctx.Err()) {
      endTerminalRelay(r, "closed");
    }
    return;
  }
  // r->conn holds the connection accepted last, which need not be the winner. Claiming again makes
  // a stop close the right socket, and catches a stop that has already happened.
  if (!claimTerminalConn(r, conn)) return;
  // The ticket was spent but no websocket came of it, for instance because of a foreign Origin.
  // The ticket stays spent, so the page needs a new relay.
  if (!admissions->admitted().ws) {
    conn->Close();
    endTerminalRelay(r, "refused");
    return;
  }
  // Runs on this task until the relay ends. The websocket belongs to admissions, which this frame
  // keeps alive meanwhile.
  relayTerminal(r, conn, *admissions->admitted().ws);
}

bool App::claimTerminalConn(const std::shared_ptr<terminalRelay>& r,
                            const std::shared_ptr<base::Socket>& conn) {
  // Checking closed and storing conn under one lock leaves no gap: a stop either is seen here or
  // finds the connection in r->conn.
  std::lock_guard lock(mu_);
  if (r->closed) {
    conn->Close();
    return false;
  }
  r->conn = conn;
  return true;
}

void App::endTerminalRelay(const std::shared_ptr<terminalRelay>& r, std::string_view phase) {
  {
    std::lock_guard lock(mu_);
    // A parked relay is handled by endParkedLocked. Otherwise only the relay on show, if not
    // stopped, may change the pane, so a late end can't overwrite its successor's state.
    if (!endParkedLocked(r)) {
      if (terminalShown_ != r || r->closed) return;
      setTerminalPaneLocked(*r, phase, "", "");
    }
  }
  push();
}

// Marks the relay closed and copies its handles under the lock, then closes them outside it to
// unblock the serve task. The final wait needs that task to finish, and the task takes mu_ on its
// way; so a caller holding mu_, or the serve task itself, would deadlock.
void App::stopTerminalRelay(const std::shared_ptr<terminalRelay>& r) {
  std::shared_ptr<base::Socket> conn;
  std::shared_ptr<terminalChild> child;
  {
    std::lock_guard lock(mu_);
    r->closed = true;
    conn = r->conn;
    child = r->child;
  }
  if (r->cancel) r->cancel();
  if (r->ln) r->ln->Close();
  if (conn) conn->Close();
  if (child) child->Close();
  r->waitDone();
}

}  // namespace qm::bridge
