// The control socket: the unix stream socket through which the helper's
// provider reads the status and gives commands, one command per connection
// and one line of JSON back.
//
//   auto ok = vz::serveControl({.path = cfg.controlSocket, .main = &main,
//                               .answer = [&](const std::string& cmd) { return
//                               h.controlAnswer(cmd); }});
//   if (!ok) vz::die(ok.error().Text());  // the fatal text
//
// A stale socket at the path is removed first (a file of any other kind is
// left alone, and the bind then fails). The socket is created owner-only
// (mode 0600) from the moment it is bound, and only peers running as the
// helper's own user are served: others are closed without an answer.
//
// One thread accepts connections and serves each on a thread of its own, at
// most maxClients at once (further clients wait in the listen backlog), so a
// client that sends nothing holds only its own connection. Each reads once (at
// most 256 bytes, waiting at most receiveTimeout), decodes the bytes as UTF-8
// with broken sequences replaced, trims white space, hands the command to
// answer on the main queue, waits for the answer there, writes it in one write
// and closes the connection.
//
// Thread-safety: serveControl may be called from any thread; answer runs on
// the main queue only.
#ifndef VMHELPER_PROCESS_CONTROL_SOCKET_H_
#define VMHELPER_PROCESS_CONTROL_SOCKET_H_

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/dispatch/queue.h"

namespace vz {

inline constexpr std::size_t kMaxSocketPath = 103;
inline constexpr std::size_t kMaxCommandBytes = 256;

struct ControlSocket {
  std::string path{};
  dispatch::Queue* main = nullptr;
  std::function<std::string(const std::string& command)> answer{};
  std::chrono::milliseconds receiveTimeout{5000};
  // As many as the listen backlog holds: a provider's burst of commands is
  // served at once, while idle clients can tie up no more than this.
  int maxClients = 8;
};

// Binds the socket and starts its thread; the error is the fatal text.
base::Expected<> serveControl(ControlSocket control);

// The command carried by the bytes of the first read.
std::string decodeCommand(std::string_view bytes);

// Whether a peer with these credentials may use the socket of a helper
// running as ownUid.
bool peerAllowed(const ucred& peer, uid_t ownUid);

}  // namespace vz

#endif  // VMHELPER_PROCESS_CONTROL_SOCKET_H_
