// The fake daemon's life: listening, routes, the request record and stopping.
// Serving one connection is in serve_connection.cc.
#include "testing/fake_daemon/fake_daemon.h"

#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "testing/fake_daemon/daemon_state.h"
#include "testing/fake_daemon/socket_wait.h"

namespace qmtest {
namespace {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

// Only the system and generic categories carry errno values, so only those go through FromErrno.
// In another category the same number means something else, so the message text is wrapped
// instead.
base::Error SystemError(std::string_view operation, const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return base::Error::FromErrno(operation, ec.value());
  }
  return base::Error(std::string(operation), base::Error(ec.message()));
}

// mkdtemp overwrites the six X characters in `pattern` and creates the folder in one step, so the
// string returned is the name of a folder that now exists and is this fake's own.
base::Expected<std::string> MakeTempDir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // temp_directory_path fails when the environment names something that is not a directory; the
  // fake then falls back to /tmp rather than refusing to start.
  if (ec) base = "/tmp";
  std::string pattern = (base / "qm-fake-daemon-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(base::Error::FromErrno("make the fake daemon's folder", errno));
  }
  return pattern;
}

}  // namespace

// Runs after ~FakeDaemon has called Stop(), or on a failed Start() before there are threads, so
// nothing still waits on `stop_fd`. An owned folder goes with its socket inside. For a path the
// caller gave, the file is removed only if this fake bound it and its device and inode still
// match, so a file since put in its place survives.
FakeDaemon::State::~State() {
  if (stop_fd >= 0) ::close(stop_fd);
  std::error_code ec;
  if (!owned_dir.empty()) {
    std::filesystem::remove_all(owned_dir, ec);
  } else if (bound) {
    struct stat now {};
    if (::stat(socket_path.c_str(), &now) == 0 && now.st_dev == bound_dev &&
        now.st_ino == bound_ino) {
      std::filesystem::remove(socket_path, ec);
    }
  }
}

base::Expected<std::unique_ptr<FakeDaemon>> FakeDaemon::Start() { return Start(Options{}); }

// Each failure return drops `state`, whose destructor closes the descriptor and removes whatever
// was made so far, so the error paths need no cleanup. The accept thread starts last, once
// everything it reads is set.
base::Expected<std::unique_ptr<FakeDaemon>> FakeDaemon::Start(Options options) {
  auto state = std::make_unique<State>();
  state->socket_path = std::move(options.socket_path);
  if (state->socket_path.empty()) {
    auto dir = MakeTempDir();
    if (!dir) return std::unexpected(dir.error());
    state->owned_dir = *dir;
    state->socket_path = *dir + "/api.sock";
  }

  // Non-blocking, so that the write in Stop(), made with the mutex held, cannot hang.
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stop_fd < 0) {
    return std::unexpected(base::Error::FromErrno("make the fake daemon's stop signal", errno));
  }

  boost::system::error_code ec;
  Local::endpoint endpoint;
  // Asio reports a path too long for a socket address by throwing from the endpoint's constructor;
  // the catch turns that into an ordinary error result.
  try {
    endpoint = Local::endpoint(state->socket_path);
  } catch (const boost::system::system_error& e) {
    return base::Fail("fake daemon socket path " + state->socket_path,
                      SystemError("name the socket", e.code()));
  }
  if (state->acceptor.open(endpoint.protocol(), ec)) {
    return base::Fail("fake daemon", SystemError("open the socket", ec));
  }
  if (state->acceptor.bind(endpoint, ec)) {
    return base::Fail("fake daemon", SystemError("bind " + state->socket_path, ec));
  }
  // Set only after our own bind succeeds. When bind fails because the path is already taken, the
  // destructor must leave that file alone.
  state->bound = true;
  if (struct stat bound {}; ::stat(state->socket_path.c_str(), &bound) == 0) {
    state->bound_dev = bound.st_dev;
    state->bound_ino = bound.st_ino;
  }
  // The acceptor is non-blocking because a client can vanish between the readiness wake-up and
  // accept(). A blocking accept would then sit there without looking at the stop signal.
  if (state->acceptor.listen(Local::acceptor::max_listen_connections, ec) ||
      state->acceptor.non_blocking(true, ec)) {
    return base::Fail("fake daemon", SystemError("listen on " + state->socket_path, ec));
  }

  auto [stopping, stop] = base::WithCancel(base::Context::Background());
  state->stopping = stopping;
  state->stop = stop;

  std::unique_ptr<FakeDaemon> daemon(new FakeDaemon(std::move(state)));
  // The thread borrows a raw pointer. That holds because the destructor runs Stop(), which waits
  // for the tasks before `state_` is freed.
  daemon->state_->tasks.Go([d = daemon.get()] { d->AcceptLoop(); });
  return daemon;
}

FakeDaemon::FakeDaemon(std::unique_ptr<State> state) : state_(std::move(state)) {}

FakeDaemon::~FakeDaemon() { Stop(); }

const std::string& FakeDaemon::SocketPath() const { return state_->socket_path; }

// `early` answers are chosen from the request's head, before the body is needed; that is what lets
// a scripted answer close the connection before reading the request. The lambda returns a copy, so
// the script is never used up.
FakeDaemon::RouteId FakeDaemon::Serve(Route route, Response response) {
  Responder responder;
  responder.early = [response = std::move(response)](const RecordedRequest&) { return response; };
  return state_->routes.Add(std::move(route), std::move(responder));
}

FakeDaemon::RouteId FakeDaemon::ServeInTurn(Route route, std::vector<Response> responses) {
  struct Turns {
    std::vector<Response> responses;
    std::atomic<std::size_t> next{0};
  };
  // The counter lives behind a shared_ptr because an atomic cannot be copied while the lambda may
  // be; all copies then advance one count.
  auto turns = std::make_shared<Turns>();
  turns->responses = std::move(responses);
  // With an empty list, `size() - 1` below would wrap around and the index would run past the end,
  // so a 500 that names the mistake stands in.
  if (turns->responses.empty()) {
    turns->responses.push_back(
        Response::Status(500, "InternalError", "fake daemon: a route was given no answers"));
  }
  Responder responder;
  responder.early = [turns](const RecordedRequest&) {
    // fetch_add hands concurrent requests different turns. With two responses, turns 0, 1, 2, 3
    // pick indexes 0, 1, 1, 1.
    std::size_t i = turns->next.fetch_add(1);
    return turns->responses[std::min(i, turns->responses.size() - 1)];
  };
  return state_->routes.Add(std::move(route), std::move(responder));
}

// `late` runs once the whole request has been read, so the handler can use the body.
FakeDaemon::RouteId FakeDaemon::Handle(Route route, Handler handler) {
  Responder responder;
  responder.late = std::move(handler);
  return state_->routes.Add(std::move(route), std::move(responder));
}

FakeDaemon::RouteId FakeDaemon::ServeList(Route route, ListScript script) {
  // The pager holds the tokens it has issued, so they last as long as this route's responder.
  // Serving the same script again makes a new pager that does not know the old tokens.
  auto pager = std::make_shared<ListPager>(std::move(script));
  Responder responder;
  responder.early = [pager](const RecordedRequest& head) { return pager->Page(head); };
  return state_->routes.Add(std::move(route), std::move(responder));
}

std::shared_ptr<WatchFeed> FakeDaemon::ServeWatch(Route route, WatchScript script) {
  auto feed = std::make_shared<WatchFeed>(std::move(script));
  Responder responder;
  responder.watch = feed;
  state_->routes.Add(std::move(route), std::move(responder));
  return feed;
}

bool FakeDaemon::RemoveRoute(RouteId id) { return state_->routes.Remove(id); }

void FakeDaemon::ClearRoutes() { state_->routes.Clear(); }

// `changed` is shared by those waiting for requests and those waiting for connections, hence
// notify_all: waking a single waiter could pick one whose condition has not changed.
void FakeDaemon::Record(RecordedRequest request) {
  std::lock_guard lock(state_->mu);
  state_->requests.push_back(std::move(request));
  state_->changed.notify_all();
}

std::vector<RecordedRequest> FakeDaemon::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::size_t FakeDaemon::RequestCount() const {
  std::lock_guard lock(state_->mu);
  return state_->requests.size();
}

void FakeDaemon::ClearRequests() {
  std::lock_guard lock(state_->mu);
  state_->requests.clear();
}

base::Expected<std::vector<RecordedRequest>> FakeDaemon::WaitForRequests(
    std::size_t n, const base::Context& ctx) const {
  // The callback takes the mutex before notifying. Without it, ctx could end between a waiter's
  // check of the condition and its going to sleep, and the wake-up would be lost. It is registered
  // before this function locks the same mutex.
  auto wake = ctx.OnDone([this] {
    std::lock_guard lock(state_->mu);
    state_->changed.notify_all();
  });
  std::unique_lock lock(state_->mu);
  state_->changed.wait(lock, [&] { return state_->requests.size() >= n || ctx.Done(); });
  // The count is checked before the context, so requests that arrived just as ctx ended still
  // count as success. Past this line ctx must have ended, which is why Err() can be dereferenced.
  if (state_->requests.size() >= n) return state_->requests;
  return base::Fail("wait for " + std::to_string(n) + " requests, " +
                        std::to_string(state_->requests.size()) + " arrived",
                    *ctx.Err());
}

base::Expected<std::vector<RecordedRequest>> FakeDaemon::WaitForRequests(
    std::size_t n, std::chrono::milliseconds timeout) const {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  base::Defer end(cancel);
  return WaitForRequests(n, ctx);
}

std::size_t FakeDaemon::OpenConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->open.size();
}

base::Expected<> FakeDaemon::WaitForOpenConnections(std::size_t n, const base::Context& ctx) const {
  auto wake = ctx.OnDone([this] {
    std::lock_guard lock(state_->mu);
    state_->changed.notify_all();
  });
  std::unique_lock lock(state_->mu);
  // Unlike the request count, this one also falls, so the test is for equality; AcceptLoop
  // notifies on both insert and erase.
  state_->changed.wait(lock, [&] { return state_->open.size() == n || ctx.Done(); });
  if (state_->open.size() == n) return {};
  return base::Fail("wait for " + std::to_string(n) + " open connections, " +
                        std::to_string(state_->open.size()) + " open",
                    *ctx.Err());
}

base::Expected<> FakeDaemon::WaitForOpenConnections(std::size_t n,
                                                    std::chrono::milliseconds timeout) const {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  base::Defer end(cancel);
  return WaitForOpenConnections(n, ctx);
}

base::Context FakeDaemon::Stopping() const { return state_->stopping; }

// The first caller gives the signals; every caller then waits for the tasks, so a second or
// concurrent call also returns only after the threads are done.
void FakeDaemon::Stop() {
  {
    // Setting `stopped` and walking `open` under one lock pairs with the check in AcceptLoop: a
    // new connection is either in `open` and shut down here, or its thread of control sees
    // `stopped` and drops it.
    std::lock_guard lock(state_->mu);
    if (!state_->stopped) {
      state_->stopped = true;
      // A thread blocked in a read or write of its socket does not look at
      // the stop signal; shutting the socket down breaks it off. The socket
      // stays open (its descriptor cannot be reused) until its thread has
      // taken it out of `open`.
      for (const auto& conn : state_->open) ::shutdown(conn->Fd(), SHUT_RDWR);
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(state_->stop_fd, &one, sizeof one);
    }
  }
  // Called without the mutex, because ending the context can run callbacks that take it, such as
  // those of a waiter that was given Stopping().
  state_->stop();
  state_->tasks.Close();
  state_->tasks.Wait();
  std::lock_guard lock(state_->mu);
  // The listener is closed only after the tasks end, since AcceptLoop keeps using its raw
  // descriptor. The flag makes repeated calls skip the close.
  if (!state_->listener_closed) {
    state_->listener_closed = true;
    boost::system::error_code ec;
    state_->acceptor.close(ec);
  }
}

void FakeDaemon::AcceptLoop() {
  const int listen_fd = state_->acceptor.native_handle();
  while (WaitFor(state_->stop_fd, -1, listen_fd, std::nullopt) == Wake::kReady) {
    boost::system::error_code ec;
    Local::socket socket(state_->io);
    state_->acceptor.accept(socket, ec);
    // These errors mean only that there is no connection to take this time, so the loop goes
    // straight back to waiting.
    if (ec == asio::error::would_block || ec == asio::error::try_again ||
        ec == asio::error::connection_aborted || ec == asio::error::interrupted) {
      continue;
    }
    if (ec) {
      // Out of descriptors or the like: give the system a moment instead of
      // spinning, and keep serving.
      WaitFor(state_->stop_fd, -1, -1, std::chrono::milliseconds(10));
      continue;
    }
    auto conn = std::make_shared<Connection>(std::move(socket));
    {
      std::lock_guard lock(state_->mu);
      // Returning drops the last reference to `conn`, which closes its socket.
      if (state_->stopped) return;
      state_->open.insert(conn);
      state_->changed.notify_all();
    }
    // Erasing comes before closing: Stop() shuts down only descriptors found in `open`, so it
    // cannot hit a number that was closed and given to something else.
    auto finish = [this, conn] {
      {
        std::lock_guard lock(state_->mu);
        state_->open.erase(conn);
        state_->changed.notify_all();
      }
      boost::system::error_code ignored;
      conn->socket.close(ignored);
    };
    bool started = state_->tasks.Go([this, conn, finish] {
      try {
        ServeConnection(*conn);
      } catch (const std::exception& e) {
        // Beast refuses some scripted heads by throwing (an over-long field,
        // say); the connection ends and the rest of the fake goes on.
        std::fprintf(stderr, "fake daemon: connection ended: %s\n", e.what());
      }
      finish();
    });
    // A refused task never runs its own finish(), so the connection is taken out of `open` and
    // closed here.
    if (!started) finish();
  }
}

}  // namespace qmtest
