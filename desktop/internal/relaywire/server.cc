#include "desktop/internal/relaywire/server.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>
#include <vector>

#include "base/crypto/encoding.h"
#include "base/crypto/random.h"

namespace qm::relaywire {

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
                                            std::move(acceptEnded)));
  {
    std::lock_guard lock(server->mu_);
    ++server->tasks_;  // the accept loop
  }
  if (!server->spawn_([server] { server->serve(); })) {
    server->listener_.Close();
    server->cancel_();
    {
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

Server::Server(base::Listener listener, std::string ticket, base::Context ctx,
               base::CancelFunc cancel, SpawnFunc spawn, Handler handler, std::size_t maxConns,
               AcceptEnded acceptEnded)
    : listener_(std::move(listener)),
      port_(listener_.Port()),
      ticket_(std::move(ticket)),
      ctx_(std::move(ctx)),
      cancel_(std::move(cancel)),
      spawn_(std::move(spawn)),
      handler_(std::move(handler)),
      maxConns_(maxConns),
      acceptEnded_(std::move(acceptEnded)) {}

Server::~Server() { cancel_(); }

std::string Server::URL() const { return fmt::format("http://127.0.0.1:{}/{}", port_, ticket_); }

std::optional<std::uint64_t> Server::claim(std::function<void()> close, std::size_t limit) {
  std::lock_guard lock(mu_);
  if (closed_ || conns_.size() >= limit) return std::nullopt;
  const std::uint64_t id = ++nextID_;
  conns_.emplace(id, std::move(close));
  return id;
}

std::optional<std::uint64_t> Server::Register(std::function<void()> close) {
  return claim(std::move(close), SIZE_MAX);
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
  while (true) {
    auto accepted = listener_.Accept(ctx_);
    if (!accepted) {
      failure = accepted.error();
      break;
    }
    // As every write here is a whole head or chunk, nothing is gained by
    // holding small segments back for an acknowledgement.
    const int on = 1;
    ::setsockopt(accepted->Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto page = std::make_shared<base::Socket>(std::move(*accepted));
    auto id = claim([page] { page->Close(); }, maxConns_);
    if (!id) {
      page->Close();
      continue;
    }
    {
      std::lock_guard lock(mu_);
      ++tasks_;
    }
    const bool started = spawn_([self, page, id = *id] {
      self->handler_(*self, *page);
      page->Close();
      self->Release(id);
      self->taskEnded();
    });
    if (!started) {
      page->Close();
      Release(*id);
      taskEnded();
    }
  }
  if (!ctx_.Done() && acceptEnded_) acceptEnded_(*failure);
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  listener_.Close();
  cancel_();
  std::unique_lock lock(mu_);
  --tasks_;  // the loop itself
  cv_.wait(lock, [&] { return tasks_ == 0; });
  loopEnded_ = true;
  cv_.notify_all();
}

void Server::Close() {
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [id, close] : conns_) closers.push_back(close);
  }
  cancel_();
  listener_.Close();
  for (auto& close : closers) close();
}

void Server::WaitDone() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return loopEnded_; });
}

bool Server::Done() const {
  std::lock_guard lock(mu_);
  return loopEnded_;
}

}  // namespace qm::relaywire
