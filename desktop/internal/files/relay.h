// The file relay: a loopback HTTP/1.1 server behind a ticket that lets the
// page's Files route reach one workstation's files. Each admitted request
// goes to the daemon's file-operations socket under the workstation's
// mount, its body streamed as it arrives; the answer streams back with the
// relay's framing and CORS headers. Paths and the headers that carry paths
// are kept under the mount.
//
//   auto relay = files::StartRelay(app_ctx, cfg);   // cfg names ns and workstation
//   if (!relay) return relay.error();
//   std::string url = (*relay)->URL();             // "http://127.0.0.1:<port>/<ticket>"
//   ...
//   (*relay)->Stop();                              // closes everything and waits
//
// The ticket is a secret of the page: never written into a log or an error.
//
// Thread-safety: every method may be called from any thread.
#ifndef DESKTOP_INTERNAL_FILES_RELAY_H_
#define DESKTOP_INTERNAL_FILES_RELAY_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/relaywire/server.h"
#include "desktop/internal/sockdial/conn.h"

namespace qm::files {

inline constexpr std::chrono::seconds relayRequestTimeout{10};
inline constexpr std::size_t relayHeaderBytes = 65536;
inline constexpr std::size_t relayMaxConns = 64;
inline constexpr std::chrono::seconds relayDialBound{5};
inline constexpr std::chrono::seconds relayAnswerBound{5};
inline constexpr std::size_t relayPumpBytes = 65536;

// Dials the daemon's socket; sockdial::Dial unless a test says otherwise.
using DialFunc = std::function<base::Expected<std::unique_ptr<sockdial::Conn>>(const base::Context&,
                                                                               const std::string&)>;

struct RelayConfig {
  std::string Namespace;
  std::string Workstation;
  std::string Socket;
  std::function<bool(const std::string& origin)> Admit;
  // Absent: always.
  std::function<bool()> Enabled;
  std::function<std::string(std::span<const std::string>)> QuoteOrigin;
  relaywire::SpawnFunc Spawn;
  DialFunc Dial{};
};

class Relay {
 public:
  // REQUIRES: made by StartRelay.
  Relay(RelayConfig cfg, std::string mount);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay();

  std::string URL() const;
  // Closes the listener and every connection; does not wait.
  void close();
  // Blocks until the accept loop and every connection task have ended.
  void wait();
  // False once closed or once the accept loop ended (a failed listener),
  // even while earlier transfers still stream.
  bool accepting() const;
  void Stop() {
    close();
    wait();
  }

 private:
  friend base::Expected<std::shared_ptr<Relay>> StartRelay(const base::Context& ctx,
                                                           RelayConfig cfg);
  struct Served;
  void serveConn(relaywire::Server& server, base::Socket& page, std::uint64_t conn);

  const RelayConfig cfg_;
  const std::string mount_;
  std::shared_ptr<relaywire::Server> server_;
};

base::Expected<std::shared_ptr<Relay>> StartRelay(const base::Context& ctx, RelayConfig cfg);

// The page's word that one of its requests got no answer at all.
void NoteUnreachable();

}  // namespace qm::files

#endif  // DESKTOP_INTERNAL_FILES_RELAY_H_
