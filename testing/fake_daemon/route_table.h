// The fake daemon's routes, newest first. Internal to the fake: tests script
// routes through FakeDaemon.
//
//   RouteTable table;
//   auto id = table.Add(Route::Exact("GET", "/a"), responder);
//   RouteTable::Found found = table.Find("GET", "/a");  // found.responder
//   table.Remove(id);
//
// A later route shadows an earlier one that matches the same request, so a
// fixture can script defaults and a test override one of them. A path served
// only for other methods is reported with those methods, so that the daemon
// can answer 405 like a real router.
//
// Thread-safety: every method may be called from any thread.
#ifndef TESTING_FAKE_DAEMON_ROUTE_TABLE_H_
#define TESTING_FAKE_DAEMON_ROUTE_TABLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_daemon/recorded_request.h"
#include "testing/fake_daemon/response.h"
#include "testing/fake_daemon/route.h"

namespace qmtest {

class WatchFeed;

// What a route does with a request; exactly one member is set.
struct Responder {
  // Decides from the request line alone (method and target; no header fields,
  // no body), before the request is read, so that it may refuse to read it.
  std::function<Response(const RecordedRequest& head)> early;
  // Decides once the whole request has been read.
  std::function<Response(const RecordedRequest& request)> late;
  // Answers with an event stream of this feed.
  std::shared_ptr<WatchFeed> watch;
};

class RouteTable {
 public:
  using Id = std::uint64_t;

  struct Found {
    std::shared_ptr<const Responder> responder;  // null when no route matched
    std::vector<std::string> allowed;            // methods served at the path otherwise
  };

  RouteTable();
  ~RouteTable();
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  // A pattern that does not compile never matches; the reason goes to stderr.
  Id Add(Route route, Responder responder);
  bool Remove(Id id);
  void Clear();
  Found Find(std::string_view method, std::string_view path) const;

 private:
  struct Entry;
  mutable std::mutex mu_;
  Id next_id_ = 1;
  std::vector<std::shared_ptr<const Entry>> entries_;  // oldest first
};

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_ROUTE_TABLE_H_
