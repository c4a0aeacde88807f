// The listening half every loopback relay shares: a TCP listener on
// 127.0.0.1 with a port the system picks, a ticket of 16 strong random bytes
// in lowercase hexadecimal, an accept loop that serves each connection in a
// task of its own, and the set of live connections (page side and daemon
// side alike) that closing the relay closes at once. A new connection waits,
// counted apart, until its handler admits it on the ticket; only admitted
// page connections count against the relay's limit, and past waitingConns
// the oldest waiting one is dropped.
//
//   auto server = Server::Start(app_ctx, spawn, serveOne, 64, "api relay");
//   if (!server) return server.error();   // StartFailure says which step failed
//   std::string url = (*server)->URL();   // "http://127.0.0.1:49152/<ticket>"
//   ...
//   (*server)->Close();                   // refuses new claims, closes everything
//   (*server)->WaitDone();                // every connection task has ended
//
// Thread-safety: every method may be called from any thread. The handler
// runs on the tasks that spawn starts; the server never holds its lock while
// it calls spawn or the handler.
#ifndef DESKTOP_INTERNAL_RELAYWIRE_SERVER_H_
#define DESKTOP_INTERNAL_RELAYWIRE_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net/listener.h"
#include "base/net/socket.h"
#include "desktop/internal/relaywire/refusal_log.h"

namespace qm::relaywire {

// Starts a task; false once the application is closing.
using SpawnFunc = std::function<bool(std::function<void()>)>;

// Bytes of a ticket, before hexadecimal.
inline constexpr std::size_t ticketBytes = 16;

// What follows the ticket in a request target: "/" and everything after the
// slash that ends the ticket (query included), or "/" when nothing does.
// Nothing when the target does not begin with "/" + ticket + ("/" or its
// end). Equal lengths are compared in constant time.
std::optional<std::string> AfterTicket(std::string_view target, std::string_view ticket);

// Connections whose request line has not yet presented the ticket, counted
// apart from the requests being served so that idle peers cannot take the
// page's places; past this many the oldest one is dropped.
inline constexpr std::size_t waitingConns = 128;
// How long a new connection may take to send its request line: the page
// sends its whole head at once on loopback.
inline constexpr std::chrono::seconds requestLineBound{2};

class Server;
// Serves one page connection; conn names it for Admit.
using Handler = std::function<void(Server&, base::Socket& page, std::uint64_t conn)>;

// Why Start failed, with the underlying error.
struct StartFailure {
  enum class Step { kListen, kTicket, kSpawn };
  Step step;
  base::Error cause;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Called once when the accept loop ended on its own (not by Close), with
  // the accept error.
  using AcceptEnded = std::function<void(const base::Error&)>;

  // logName opens the server's own log lines ("api relay").
  static std::expected<std::shared_ptr<Server>, StartFailure> Start(
      const base::Context& parent, SpawnFunc spawn, Handler handler, std::size_t maxConns,
      std::string logName, AcceptEnded acceptEnded = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  const std::string& Ticket() const { return ticket_; }
  // "http://127.0.0.1:<port>/<ticket>".
  std::string URL() const;
  std::uint16_t Port() const { return port_; }
  // Ends when the server is closed.
  const base::Context& Context() const { return ctx_; }

  // Counts a waiting page connection among the requests being served, once
  // it presented the ticket; false when maxConns are served already or the
  // server is closing.
  bool Admit(std::uint64_t conn);

  // Registers a closable connection without a limit; nothing once closed.
  std::optional<std::uint64_t> Register(std::function<void()> close);
  void Release(std::uint64_t id);

  // Logs a refusal within the relay's bound on refusal lines.
  void LogRefusal(const std::string& line) { refusals_.Write(line); }

  // Whether the relay's single "first request" log line is still to be
  // written; true once only.
  bool FirstOrigin();

  // Refuses new claims, cancels the context, closes the listener and every
  // registered connection. Does not wait.
  void Close();
  // Blocks until the accept loop and all connection tasks have ended.
  void WaitDone();
  // True once WaitDone would return at once.
  bool Done() const;
  // Whether new connections are still taken: false once closed or once the
  // accept loop ended, even while earlier connections still stream.
  bool Accepting() const;

 private:
  Server(base::Listener listener, std::string ticket, base::Context ctx, base::CancelFunc cancel,
         SpawnFunc spawn, Handler handler, std::size_t maxConns, std::string logName,
         AcceptEnded acceptEnded);
  void serve();
  // Pauses after an accept that failed for want of descriptors or memory;
  // false when the accept error ends the loop.
  bool backOff(const base::Error& err, std::chrono::milliseconds& pause);
  // Takes a new page connection in as waiting; nothing once closed.
  std::optional<std::uint64_t> claimWaiting(std::function<void()> close);
  void connEnded(std::uint64_t conn);
  void taskEnded();

  base::Listener listener_;
  std::uint16_t port_;
  const std::string ticket_;
  const base::Context ctx_;
  const base::CancelFunc cancel_;
  const SpawnFunc spawn_;
  const Handler handler_;
  const std::size_t maxConns_;
  const std::string logName_;
  const AcceptEnded acceptEnded_;
  RefusalLog refusals_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool originLogged_ = false;
  bool loopEnded_ = false;
  std::size_t tasks_ = 0;
  std::uint64_t nextID_ = 0;
  // Page connections not yet admitted, oldest first.
  std::map<std::uint64_t, std::function<void()>> waiting_;
  // Admitted page connections and daemon connections.
  std::map<std::uint64_t, std::function<void()>> conns_;
  // Which of conns_ are admitted page connections: only they count
  // against maxConns.
  std::set<std::uint64_t> pages_;
};

}  // namespace qm::relaywire

#endif  // DESKTOP_INTERNAL_RELAYWIRE_SERVER_H_
