// A connected relay: the attach starts, then two pumps carry the bytes
// until either side ends, and the end is told to the pane.
#include <array>
#include <memory>
#include <utility>

#include "base/log/log.h"
#include "base/net/errors.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/terminal_session.h"

namespace qm::bridge {
namespace {

// Signals the end of the output pump; waits for it, at most for a while.
class pumpDone {
 public:
  void Mark() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    // The lock is released before notifying, so a woken waiter doesn't at once block on mu_ again.
    cond_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    // The predicate lets a Mark that came before the wait return at once, and it absorbs spurious
    // wakeups.
    cond_.wait(lock, [&] { return done_; });
  }
  void WaitFor(std::chrono::nanoseconds d) {
    std::unique_lock lock(mu_);
    cond_.wait_for(lock, d, [&] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cond_;
  bool done_ = false;
};

// The deadline bounds the close frame, so a peer that has stopped reading can't hold this thread
// much longer than terminalCloseTimeout. Both results are dropped because the socket is closed
// either way.
void closeWith(base::Socket& conn, websocket::Conn& ws, std::uint16_t code) {
  (void)conn.SetWriteDeadline(std::chrono::steady_clock::now() + terminalCloseTimeout);
  (void)ws.WriteClose(code, "");
  conn.Close();
}

}  // namespace

void App::relayTerminal(const std::shared_ptr<terminalRelay>& r,
                        const std::shared_ptr<base::Socket>& conn, terminalWebsocket& ws) {
  {
    std::lock_guard lock(mu_);
    if (r->closed) {
      conn->Close();
      return;
    }
  }
  base::Expected<std::shared_ptr<terminalChild>> started =
      r->opts.start ? r->opts.start(r->ctx)
                    : base::Expected<std::shared_ptr<terminalChild>>(
                          base::Fail("this pane has no attach to start"));
  if (!started) {
    base::Logf("terminal relay: couldn't start the attach: {}", started.error().Text());
    closeWith(*conn, ws.conn, websocket::CloseInternalError);
    endTerminalAttach(r, TerminalAttachEnd{.Class = "unstarted", .Sentence = {}});
    return;
  }
  std::shared_ptr<terminalChild> child = std::move(*started);
  {
    std::unique_lock lock(mu_);
    // The attach was started without the lock, so a stop may have run meanwhile and found r->child
    // still empty. Then nobody else closes this child. The lock is dropped first because Wait can
    // block.
    if (r->closed) {
      lock.unlock();
      child->Close();
      child->Wait();
      conn->Close();
      return;
    }
    r->child = child;
    if (terminalShown_ == r) setTerminalPaneLocked(*r, "connected", "", "");
  }
  push();

  auto pumped = std::make_shared<pumpDone>();
  // ws is captured by reference, so this function must not return while the pump runs;
  // pumped->Wait() below ensures that.
  if (!spawn([this, r, child, conn, &ws, pumped] {
        pumpTerminalOut(r, child, ws.conn, *conn);
        pumped->Mark();
      })) {
    child->Close();
    child->Wait();
    // No pump will ever mark the end here, and the unbounded Wait below would hang without this.
    pumped->Mark();
  }
  const bool childRefused = pageToChild(*child, ws.conn);
  // A refused write suggests the attach is ending. The output pump gets up to two seconds to send
  // the last output and set childEnded before the Close below cuts it off.
  if (childRefused) pumped->WaitFor(terminalCloseTimeout);
  bool childEnded = false;
  {
    // Must be read before child->Close(): closing can make the pump's Read fail too, which sets
    // the same flag and would make our own close look like the attach's end.
    std::lock_guard lock(mu_);
    childEnded = r->childEnded;
  }
  child->Close();
  pumped->Wait();
  conn->Close();
  if (childEnded) {
    const TerminalAttachEnd end = ClassifyTerminalAttachEnd(child->Wait());
    base::Logf("terminal relay: the attach ended on its own, read as {}", end.Class);
    endTerminalAttach(r, end);
  } else if (childRefused) {
    endTerminalRelay(r, "closed");
  } else {
    endTerminalPage(r);
  }
}

bool App::pageToChild(terminalChild& child, websocket::Conn& ws) {
  std::array<char, terminalPumpBytes> buf;
  for (;;) {
    base::Expected<std::size_t> n = ws.Read(buf);
    if (!n) return false;
    // An empty read is not an end, so the loop goes on.
    if (*n == 0) continue;
    if (!child.Write(std::string_view(buf.data(), *n))) return true;
  }
}

void App::pumpTerminalOut(const std::shared_ptr<terminalRelay>& r,
                          const std::shared_ptr<terminalChild>& child, websocket::Conn& ws,
                          base::Socket& conn) {
  std::array<char, terminalPumpBytes> buf;
  bool carried = false;
  for (;;) {
    base::Expected<std::size_t> n = child->Read(buf);
    if (!n) {
      std::lock_guard lock(mu_);
      r->childEnded = true;
      break;
    }
    if (!carried) {
      carried = true;
      noteTerminalCarried(r);
    }
    // The page is gone. childEnded stays false, and closing the child lets the Wait below return.
    if (!ws.WriteBinary(std::string_view(buf.data(), *n))) {
      child->Close();
      break;
    }
  }
  const Result res = child->Wait();
  // Closing the socket also ends the Read in pageToChild, which lets relayTerminal go on to report
  // the end.
  closeWith(conn, ws, websocket::CloseNormal);
  base::Logf("terminal relay: the attach ended (exit {})", res.ExitCode);
}

}  // namespace qm::bridge
