// The API relay: a loopback HTTP/1.1 server through which the page calls the
// daemon's API itself. Every request must begin with the relay's ticket and
// come from an admitted Origin; it then passes the allow list (rules.h),
// waits for the write gate, and goes to the daemon's API socket on a fresh
// connection, one request per connection. The answer streams back re-framed,
// with the relay's own CORS headers.
//
//   apirelay::Host host(app_ctx, [&] { return apirelay::Config{...}; });
//   auto url = host.Open();   // "http://127.0.0.1:49152/<ticket>"
//   ...
//   host.Stop();              // final: the relay and its connections end
//
// The ticket is a secret of the page: never written into a log or an error.
//
// Thread-safety: every method of Host may be called from any thread.
#ifndef DESKTOP_INTERNAL_BRIDGE_APIRELAY_APIRELAY_H_
#define DESKTOP_INTERNAL_BRIDGE_APIRELAY_APIRELAY_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/relaywire/server.h"
#include "desktop/internal/sockdial/conn.h"

namespace qm::apirelay {

inline constexpr std::chrono::seconds requestTimeout{10};
inline constexpr std::size_t headerBytes = 65536;
inline constexpr std::size_t maxBody = 1048576;
inline constexpr std::size_t maxConns = 64;
inline constexpr std::chrono::seconds dialBound{2};
inline constexpr std::size_t pumpBytes = 32768;
// What a request may still make the relay read once its head is parsed.
inline constexpr std::uint64_t requestBytes = 2097152;

// Dials the daemon's socket; sockdial::Dial unless a test says otherwise.
using DialFunc = std::function<base::Expected<std::unique_ptr<sockdial::Conn>>(const base::Context&,
                                                                               const std::string&)>;

struct Config {
  std::string Socket;
  std::function<bool(const std::string& origin)> Admit;
  std::function<std::string(std::span<const std::string>)> QuoteOrigin;
  std::function<bool()> Gate;
  relaywire::SpawnFunc Spawn;
  DialFunc Dial{};
};

class relay;

class Host {
 public:
  Host(base::Context ctx, std::function<Config()> config);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

  // The running relay's URL, starting a relay first when none runs (or the
  // one that ran has ended).
  base::Expected<std::string> Open();
  // Final: stops the open relay and waits for its connections and tasks.
  void Stop();

 private:
  const base::Context ctx_;
  const std::function<Config()> config_;
  std::mutex mu_;
  std::shared_ptr<relay> open_;
  bool stopped_ = false;
};

}  // namespace qm::apirelay

#endif  // DESKTOP_INTERNAL_BRIDGE_APIRELAY_APIRELAY_H_
