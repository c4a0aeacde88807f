/*
 * Accepts loopback connections and runs the handler for each in a spawned task, keeping for live
 * connections a function that closes them. Start binds the port and spawns serve, which enters an
 * accepted socket as waiting; the handler can then call Admit to move it among the served ones,
 * and connEnded drops it when the task ends. One mutex guards these tables, the flags and the task
 * count, and closing functions run with it released. Close only starts the shutdown; WaitDone
 * returns once serve has seen the task count fall to zero.
 */
#include "desktop/internal/relaywire/server.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/crypto/encoding.h"
#include "base/crypto/random.h"
#include "base/log/log.h"

namespace qm::relaywire {

// With ticket "ab12", "/ab12/x?y=1" gives "/x?y=1" and "/ab12" gives "/", but "/ab12?y=1" gives
// nothing, since only a slash ends the ticket.
std::optional<std::string> AfterTicket(std::string_view target, std::string_view ticket) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  target.remove_prefix(1);
  const auto slash = target.find('/');
  const std::string_view presented = target.substr(0, slash);
  if (presented.size() != ticket.size() || !base::ConstantTimeEquals(presented, ticket)) {
    return std::nullopt;
  }
  if (slash == std::string_view::npos) return "/";
  return std::string(target.substr(slash));
}

std::expected<std::shared_ptr<Server>, StartFailure> Server::Start(const base::Context& parent,
                                                                   SpawnFunc spawn, Handler handler,
                                                                   std::size_t maxConns,
                                                                   std::string logName,
                                                                   AcceptEnded acceptEnded) {
  auto listener = base::ListenTCP("127.0.0.1", 0);
  if (!listener)
    return std::unexpected(StartFailure{StartFailure::Step::kListen, listener.error()});
  auto bytes = base::RandomBytes(ticketBytes);
  if (!bytes) {
    listener->Close();
    return std::unexpected(StartFailure{StartFailure::Step::kTicket, bytes.error()});
  }
  auto [ctx, cancel] = base::WithCancel(parent);
  std::shared_ptr<Server> server(new Server(std::move(*listener), base::HexEncode(*bytes), ctx,
                                            cancel, std::move(spawn), std::move(handler), maxConns,
                                            std::move(logName), std::move(acceptEnded)));
  {
    std::lock_guard lock(server->mu_);
    ++server->tasks_;  // the accept loop
  }
  if (!server->spawn_([server] { server->serve(); })) {
    server->listener_.Close();
    server->cancel_();
    {
      // No serve will run to set these, and WaitDone would block without loopEnded_.
      std::lock_guard lock(server->mu_);
      server->closed_ = true;
      server->loopEnded_ = true;
      --server->tasks_;
    }
    return std::unexpected(
        StartFailure{StartFailure::Step::kSpawn, base::Error("no task may be started")});
  }
  return server;
}

// port_ reads the listener_ member, not the moved-from parameter, which holds only while listener_
// is declared before port_.
Server::Server(base::Listener listener, std::string ticket, base::Context ctx,
               base::CancelFunc cancel, SpawnFunc spawn, Handler handler, std::size_t maxConns,
               std::string logName, AcceptEnded acceptEnded)
    : listener_(std::move(listener)),
      port_(listener_.Port()),
      ticket_(std::move(ticket)),
      ctx_(std::move(ctx)),
      cancel_(std::move(cancel)),
      spawn_(std::move(spawn)),
      handler_(std::move(handler)),
      maxConns_(maxConns),
      logName_(std::move(logName)),
      acceptEnded_(std::move(acceptEnded)) {}

Server::~Server() { cancel_(); }

std::string Server::URL() const { return fmt::format("http://127.0.0.1:{}/{}", port_, ticket_); }

std::optional<std::uint64_t> Server::claimWaiting(std::function<void()> close) {
  std::function<void()> dropped;
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    // Ids only grow, so the map's first entry is the oldest: with 128 waiting, the next connection
    // pushes out the first.
    if (waiting_.size() >= waitingConns) {
      dropped = std::move(waiting_.begin()->second);
      waiting_.erase(waiting_.begin());
    }
    id = ++nextID_;
    waiting_.emplace(id, std::move(close));
  }
  if (dropped) dropped();
  return id;
}

// A dropped connection is no longer in waiting_, so it is refused here even with the right ticket.
// The closing function moves along with the id, so Close still reaches the connection.
bool Server::Admit(std::uint64_t conn) {
  std::lock_guard lock(mu_);
  auto it = waiting_.find(conn);
  if (closed_ || it == waiting_.end() || pages_.size() >= maxConns_) return false;
  conns_.emplace(conn, std::move(it->second));
  waiting_.erase(it);
  pages_.insert(conn);
  return true;
}

void Server::connEnded(std::uint64_t conn) {
  std::lock_guard lock(mu_);
  waiting_.erase(conn);
  conns_.erase(conn);
  pages_.erase(conn);
}

std::optional<std::uint64_t> Server::Register(std::function<void()> close) {
  std::lock_guard lock(mu_);
  if (closed_) return std::nullopt;
  // The ids come from the same counter as page connections, so the two kinds cannot clash in
  // conns_.
  const std::uint64_t id = ++nextID_;
  conns_.emplace(id, std::move(close));
  return id;
}

void Server::Release(std::uint64_t id) {
  std::lock_guard lock(mu_);
  conns_.erase(id);
}

bool Server::FirstOrigin() {
  std::lock_guard lock(mu_);
  return !std::exchange(originLogged_, true);
}

void Server::taskEnded() {
  std::lock_guard lock(mu_);
  --tasks_;
  cv_.notify_all();
}

void Server::serve() {
  std::shared_ptr<Server> self = shared_from_this();
  std::optional<base::Error> failure;
  auto pause = std::chrono::milliseconds(0);
  while (true) {
    auto accepted = listener_.Accept(ctx_);
    if (!accepted) {
      if (backOff(accepted.error(), pause)) continue;
      failure = accepted.error();
      break;
    }
    pause = std::chrono::milliseconds(0);
    // As every write here is a whole head or chunk, nothing is gained by
    // holding small segments back for an acknowledgement.
    const int on = 1;
    ::setsockopt(accepted->Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto page = std::make_shared<base::Socket>(std::move(*accepted));
    // The shared pointer keeps the socket alive for a Close that copied this function just before
    // the task ended.
    auto id = claimWaiting([page] { page->Close(); });
    if (!id) {
      page->Close();
      continue;
    }
    {
      std::lock_guard lock(mu_);
      // Counted before spawn: a task that ended first would take the unsigned count below zero.
      ++tasks_;
    }
    const bool started = spawn_([self, page, id = *id] {
      self->handler_(*self, *page, id);
      page->Close();
      self->connEnded(id);
      // Comes last, as a count of zero lets WaitDone return.
      self->taskEnded();
    });
    if (!started) {
      page->Close();
      connEnded(*id);
      taskEnded();
    }
  }
  // Read before cancel_ below, after which the context is done in either case.
  const bool onItsOwn = !ctx_.Done();
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  listener_.Close();
  cancel_();
  // Told only once the server no longer counts as accepting: whoever hears
  // of the failure and asks for a server again gets a new one.
  if (onItsOwn && acceptEnded_) acceptEnded_(*failure);
  std::unique_lock lock(mu_);
  --tasks_;  // the loop itself
  // Only this loop adds tasks, so once it has left, zero is final.
  cv_.wait(lock, [&] { return tasks_ == 0; });
  loopEnded_ = true;
  cv_.notify_all();
}

bool Server::backOff(const base::Error& err, std::chrono::milliseconds& pause) {
  const auto code = err.Errno();
  if (ctx_.Done() || !code) return false;
  if (*code != EMFILE && *code != ENFILE && *code != ENOBUFS && *code != ENOMEM) return false;
  // One line per shortage, however long it lasts: the loop retries often.
  if (pause.count() == 0) {
    base::Logf("{}: out of file descriptors or memory, so new connections wait: {}", logName_,
               std::strerror(*code));
  }
  // Successive failures wait 10, 20, 40 and so on up to 640, then 1000 ms; a successful accept
  // resets the pause to 0, which also lets the next shortage be logged.
  pause = std::clamp(pause * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  (void)ctx_.Wait(pause);
  return true;
}

void Server::Close() {
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(mu_);
    // With closed_ set under the same lock that copies the functions, a connection is either in
    // the copy or refused. They run unlocked because one that calls Release would deadlock on mu_.
    closed_ = true;
    for (auto& [id, close] : waiting_) closers.push_back(close);
    for (auto& [id, close] : conns_) closers.push_back(close);
  }
  // Cancelled before the listener closes, so that serve takes the failed accept for a shutdown and
  // does not call acceptEnded_.
  cancel_();
  listener_.Close();
  for (auto& close : closers) close();
}

// Must not be called from the handler or from acceptEnded_: loopEnded_ is set only after they
// return.
void Server::WaitDone() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return loopEnded_; });
}

bool Server::Accepting() const {
  std::lock_guard lock(mu_);
  return !closed_;
}

bool Server::Done() const {
  std::lock_guard lock(mu_);
  return loopEnded_;
}

}  // namespace qm::relaywire
