// Waiting on a connection of the fake daemon together with its stop signal.
// Internal to the fake.
//
//   switch (WaitFor(stop_fd, conn_fd, stream_wake_fd, std::chrono::milliseconds(50))) {
//     case Wake::kStopped: ...   // the fake is stopping
//     case Wake::kPeerGone: ...  // the client hung up
//     case Wake::kReady: ...     // stream_wake_fd became readable
//     case Wake::kTimeout: ...
//   }
//
// Every wait of a connection thread goes through here, so that Stop() and a
// client that hangs up end it at once.
//
// Thread-safety: free functions without shared state.
#ifndef TESTING_FAKE_DAEMON_SOCKET_WAIT_H_
#define TESTING_FAKE_DAEMON_SOCKET_WAIT_H_

#include <chrono>
#include <optional>

namespace qmtest {

enum class Wake { kStopped, kPeerGone, kReady, kTimeout };

// Waits until stop_fd is readable (kStopped), the peer of peer_fd hangs up
// (kPeerGone), ready_fd is readable (kReady) or timeout passes (kTimeout;
// nothing waits forever), in that order of precedence. peer_fd and ready_fd
// may be -1 to leave them out.
Wake WaitFor(int stop_fd, int peer_fd, int ready_fd,
             std::optional<std::chrono::milliseconds> timeout);

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_SOCKET_WAIT_H_
