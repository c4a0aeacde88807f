// What the fake daemon's threads share. Internal to the fake: only
// fake_daemon.cc and serve_connection.cc include it.
//
// Thread-safety: the fields under "guarded by mu" need mu; the rest are set
// before the first thread starts, or are safe for concurrent use themselves.
#ifndef TESTING_FAKE_DAEMON_DAEMON_STATE_H_
#define TESTING_FAKE_DAEMON_DAEMON_STATE_H_

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/task_group.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_daemon/recorded_request.h"
#include "testing/fake_daemon/route_table.h"

namespace qmtest {

struct FakeDaemon::Connection {
  explicit Connection(boost::asio::local::stream_protocol::socket s) : socket(std::move(s)) {}
  int Fd() { return socket.native_handle(); }

  boost::asio::local::stream_protocol::socket socket;
};

struct FakeDaemon::State {
  // Closes the stop signal and removes the socket file, or the whole folder
  // when the fake made it.
  ~State();

  std::string socket_path;
  std::string owned_dir;  // the temporary folder to remove, when the fake made one
  bool bound = false;     // the socket file is ours to remove
  // The socket file as bound: a later daemon may have replaced it at the
  // same path, and that one is not ours to remove.
  dev_t bound_dev = 0;
  ino_t bound_ino = 0;

  // Never run: every socket operation here is synchronous; the context only
  // gives the sockets their executor.
  boost::asio::io_context io;
  boost::asio::local::stream_protocol::acceptor acceptor{io};
  // An eventfd written once at Stop() and never read, so that every wait of
  // every thread sees it readable from then on.
  int stop_fd = -1;
  base::Context stopping;
  base::CancelFunc stop;

  RouteTable routes;
  base::TaskGroup tasks;

  mutable std::mutex mu;
  mutable std::condition_variable changed;     // requests or open changed
  bool stopped = false;                        // guarded by mu
  bool listener_closed = false;                // guarded by mu
  std::vector<RecordedRequest> requests;       // guarded by mu
  std::set<std::shared_ptr<Connection>> open;  // guarded by mu
};

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_DAEMON_STATE_H_
