// TCP-to-vsock forwarding: a loopback listener whose connections are joined to
// streams to one guest vsock port.
//
//   auto port = vz::serveVsock({.label = "ssh", .hostPort = 2222, .guestPort = 22,
//                               .main = &dispatch::MainQueue(),
//                               .machine = [&]() -> vz::GuestMachine& { return *machine; }});
//   if (!port) vz::die(port.error().Text());  // the fatal text
//
// For each accepted connection the machine in use is asked, on the main queue,
// for a stream to the guest port. Whichever comes first decides: the connect's
// answer, or the time-out (the TCP connection is closed and a stream that
// arrives later is closed at once). A stream is joined to the TCP connection
// by a Splice, which copies both ways on two threads of its own with one
// 64 KiB buffer each; each direction passes on its end of stream as a
// half-close, and both ends are closed once both directions have ended.
//
// The listener lives until the process ends. A failed accept is retried; when
// the process is out of descriptors or memory the accept thread backs off
// (10 ms doubling to 1 s) instead of spinning.
//
// A listener holds at most maxConnections connections at once (from accept
// until both ends are closed): each costs two threads and three descriptors,
// and any local user can open them. Beyond that a connection is closed as
// soon as it is accepted, and the first refusal is logged. A copy thread that
// cannot start closes its own connection and nothing else.
//
// Thread-safety: serveVsock may be called from any thread; the accept thread
// and the copy threads are its own.
#ifndef VMHELPER_PROCESS_VSOCK_FORWARD_H_
#define VMHELPER_PROCESS_VSOCK_FORWARD_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "platform/dispatch/queue.h"
#include "vmhelper/common/guest_machine.h"

namespace vz {

inline constexpr std::chrono::seconds kVsockConnectTimeout{10};
inline constexpr std::size_t kMaxForwardedConnections = 256;

// Starts body on a detached thread of its own; throws std::system_error when
// no thread can start.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void startDetached(std::function<void()> body);

struct VsockForward {
  std::string label;
  std::uint16_t hostPort = 0;  // 0 picks a free port (for tests)
  std::uint32_t guestPort = 0;
  dispatch::Queue* main = nullptr;
  // The machine in use; called on the main queue.
  std::function<GuestMachine&()> machine;
  std::chrono::milliseconds connectTimeout = kVsockConnectTimeout;
  std::size_t maxConnections = kMaxForwardedConnections;
  // Where the copy threads start; tests make it fail.
  ThreadStarter startThread = startDetached;
};

// Opens the listener on 127.0.0.1 and starts its accept thread. Gives the
// bound port, or the fatal text of a failed socket or bind.
base::Expected<std::uint16_t> serveVsock(VsockForward forward);

// One TCP connection joined to one guest stream.
class Splice {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  // Takes both ends: from run() on, the splice closes tcp and the connection
  // exactly once, when the second direction ends. held is let go at that
  // close too.
  Splice(std::shared_ptr<GuestConnection> conn, int tcp, ThreadStarter start = startDetached,
         std::shared_ptr<void> held = nullptr);
  // False when a copy thread could not start: the connection is closed then
  // (once the direction that did start, if any, has seen it end).
  static bool run(std::shared_ptr<Splice> splice);

 private:
  static void pump(std::shared_ptr<Splice> splice, int from, int to);
  void directionEnded();

  std::shared_ptr<GuestConnection> conn_;
  int tcp_;
  ThreadStarter start_;
  std::shared_ptr<void> held_;  // guarded by lock_
  std::mutex lock_;
  int open_ = 2;  // guarded by lock_
};

}  // namespace vz

#endif  // VMHELPER_PROCESS_VSOCK_FORWARD_H_
