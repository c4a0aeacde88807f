// The connections of one terminal relay whose request heads are read side
// by side, so that peers which connect and never send cannot hold the
// page's own upgrade back until its ticket expires; and the one connection
// that spent the ticket.
//
//   terminalAdmissions admissions;
//   admissions.started(conn);                      // before its head is read
//   ... in the connection's own task:
//   if (admissions.spend()) { ...the ticket is this connection's... }
//   admissions.ended(conn, std::move(admitted));
//   ... in the serve task, once it accepts no more:
//   admissions.settle();                           // the others let go
//   if (admissions.winner()) relay(admissions.winner(), admissions.admitted());
//
// At most terminalWaitingConns heads are read at once; a connection past
// that closes the oldest one still being read, since the page's connection
// is the newest when idle peers crowd the relay.
//
// Thread-safety: every method may be called from any thread.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINAL_ADMISSIONS_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINAL_ADMISSIONS_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/net/socket.h"
#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

// Request heads of one relay read at once.
inline constexpr std::size_t terminalWaitingConns = 128;

class terminalAdmissions {
 public:
  explicit terminalAdmissions(std::size_t limit = terminalWaitingConns) : limit_(limit) {}
  terminalAdmissions(const terminalAdmissions&) = delete;
  terminalAdmissions& operator=(const terminalAdmissions&) = delete;

  // conn's head is about to be read; past the limit the oldest connection
  // being read is closed, which ends its reading.
  void started(const std::shared_ptr<base::Socket>& conn);
  // True for the first connection to present the ticket, false for any
  // later one: only one may spend it.
  bool spend();
  // conn's admission is over; result holds its websocket when it spent the
  // ticket.
  void ended(const std::shared_ptr<base::Socket>& conn, terminalAdmission result);
  // Waits until the ticket was spent or no head is being read, closes the
  // connections still being read, and waits for their readers to end.
  void settle();

  // The connection that spent the ticket, once its admission ended.
  std::shared_ptr<base::Socket> winner();
  // Its admission.
  // REQUIRES: settle() returned.
  terminalAdmission& admitted() { return admitted_; }

 private:
  const std::size_t limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t reading_ = 0;
  // Oldest first.
  std::vector<std::shared_ptr<base::Socket>> conns_;
  bool spent_ = false;
  std::shared_ptr<base::Socket> winner_;
  terminalAdmission admitted_;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINAL_ADMISSIONS_H_
