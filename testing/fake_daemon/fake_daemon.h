// The fake local daemon: an HTTP/1.1 server on a real unix socket, scripted
// by the test that owns it.
//
// It serves one request per connection, like the daemon does for clients that
// send "Connection: close", from its own threads: scripted answers, answers
// computed by a handler, paged lists, server-sent-event watches, and failures
// on purpose (closing before or after reading the request, stalling, cutting
// a body short). It records every request it takes in.
//
//   auto daemon = FakeDaemon::Start().value();   // socket in its own temp folder
//   daemon->Serve(Route::Exact("GET", "/device/v1/status"),
//                 Response::Json(200, R"({"daemon":{"pid":1,"version":"1.0"}})"));
//   daemon->Handle(Route::Prefix("POST", "/apis/"), [](const RecordedRequest& r) {
//     return r.body.empty() ? Response::Status(400, "BadRequest", "empty body")
//                           : Response::Json(201, r.body);
//   });
//   daemon->ServeList(Route::Exact("GET", "/apis/core.example.test/v1/groups"),
//                     ListScript{.items = {R"({"metadata":{"name":"g"}})"}});
//   RunClientAgainst(daemon->SocketPath());
//   auto requests = daemon->WaitForRequests(2, std::chrono::seconds(2));
//
// Routes added later shadow earlier ones that match the same request. A
// request that no route matches is answered 404 with a plain-text body ("404
// page not found"), or 405 when its path is served for other methods only,
// which is how the daemon answers a route it does not have.
//
// Handlers run on the fake's connection threads, one per connection, so one
// may block; one that waits must also end when Stopping() does, or it holds
// up Stop(). Stop(), also run by the destructor, ends every connection,
// stalled or streaming, and returns promptly.
//
// Thread-safety: every method may be called from any thread.
#ifndef TESTING_FAKE_DAEMON_FAKE_DAEMON_H_
#define TESTING_FAKE_DAEMON_FAKE_DAEMON_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "testing/fake_daemon/list_pages.h"
#include "testing/fake_daemon/recorded_request.h"
#include "testing/fake_daemon/response.h"
#include "testing/fake_daemon/route.h"
#include "testing/fake_daemon/sse.h"
#include "testing/fake_daemon/watch_feed.h"

namespace qmtest {

class FakeDaemon {
 public:
  using RouteId = std::uint64_t;
  using Handler = std::function<Response(const RecordedRequest& request)>;

  struct Options {
    // Where to listen. Empty: "api.sock" in a new temporary folder that the
    // fake removes when it is destroyed. A given path must not exist yet; the
    // fake removes its socket file when it is destroyed.
    std::string socket_path{};
  };

  // Listens and starts serving.
  static base::Expected<std::unique_ptr<FakeDaemon>> Start();
  static base::Expected<std::unique_ptr<FakeDaemon>> Start(Options options);

  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;
  ~FakeDaemon();

  const std::string& SocketPath() const;

  // The same answer to every matching request.
  RouteId Serve(Route route, Response response);
  // One answer per matching request, in turn; the last one repeats.
  // REQUIRES: !responses.empty().
  RouteId ServeInTurn(Route route, std::vector<Response> responses);
  // An answer computed from the whole request. A handler only sees a request
  // once it has been read, so Failure::kCloseBeforeRequest from a handler
  // acts as kCloseAfterRequest.
  RouteId Handle(Route route, Handler handler);
  // A list served page by page (see list_pages.h).
  RouteId ServeList(Route route, ListScript script);
  // Event streams (see watch_feed.h); the feed stays valid after the route is
  // removed and after the fake is gone.
  std::shared_ptr<WatchFeed> ServeWatch(Route route, WatchScript script);
  bool RemoveRoute(RouteId id);
  void ClearRoutes();

  // Every request taken in so far, in arrival order. A request counts once it
  // has been read whole (or, with kCloseBeforeRequest, once its request line
  // has arrived), before it is answered.
  std::vector<RecordedRequest> Requests() const;
  std::size_t RequestCount() const;
  void ClearRequests();
  // Waits until at least n requests have arrived and returns them all; fails
  // with ctx's error when ctx ends first.
  base::Expected<std::vector<RecordedRequest>> WaitForRequests(std::size_t n,
                                                               const base::Context& ctx) const;
  base::Expected<std::vector<RecordedRequest>> WaitForRequests(
      std::size_t n, std::chrono::milliseconds timeout) const;

  // Connections accepted and not yet closed by the fake.
  std::size_t OpenConnections() const;
  // Waits until exactly n connections are open (0: the fake is idle, every
  // client that left has been noticed). Fails with ctx's error when ctx ends
  // first.
  base::Expected<> WaitForOpenConnections(std::size_t n, const base::Context& ctx) const;
  base::Expected<> WaitForOpenConnections(std::size_t n, std::chrono::milliseconds timeout) const;

  // A context that ends when the fake stops, for handlers that wait.
  base::Context Stopping() const;
  // Stops listening and ends every connection, then waits for the fake's
  // threads. The socket file stays (connecting to it is refused) until the
  // fake is destroyed. Idempotent.
  void Stop();

 private:
  struct State;
  struct Connection;

  explicit FakeDaemon(std::unique_ptr<State> state);

  // The listening thread.
  void AcceptLoop();
  // One connection's thread: takes in one request and answers it.
  void ServeConnection(Connection& conn);
  void Record(RecordedRequest request);
  void Deliver(Connection& conn, const Response& response);
  void PlayStream(Connection& conn, WatchFeed& feed, const RecordedRequest& request);

  std::unique_ptr<State> state_;
};

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_FAKE_DAEMON_H_
