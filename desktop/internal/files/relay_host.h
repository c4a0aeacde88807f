// RelayHost: the one file relay of the application, for one workstation at
// a time. Opening the same workstation again reuses the relay under a new
// id; another workstation replaces it; only the latest id closes it.
// Disabling (the Files route switched off) closes it at once and refuses
// every open until enabled again; a relay started across a disable is given
// up, and any relay of an older generation refuses every request.
//
//   files::RelayHost host(app_ctx, [&](const std::string& ns, const std::string& ws) {
//     return files::RelayConfig{...};
//   });
//   auto [id, url] = host.OpenContext(files_admission, "ns1", "w1").value();
//   host.Close(id);                       // when the page is done with it
//   auto wait = host.SetEnabled(false);   // route off: closed now...
//   wait();                               // ...and finished here
//   host.Stop();                          // final
//
// Thread-safety: every method may be called from any thread. No lock is
// held while the configuration source, a relay start or a wait runs.
#ifndef DESKTOP_INTERNAL_FILES_RELAY_HOST_H_
#define DESKTOP_INTERNAL_FILES_RELAY_HOST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/files/relay.h"

namespace qm::files {

struct OpenedRelay {
  std::uint64_t id = 0;
  std::string url;
};

class RelayHost {
 public:
  using ConfigSource = std::function<RelayConfig(const std::string& ns, const std::string& ws)>;

  RelayHost(base::Context ctx, ConfigSource config);
  RelayHost(const RelayHost&) = delete;
  RelayHost& operator=(const RelayHost&) = delete;
  ~RelayHost();

  base::Expected<OpenedRelay> OpenContext(const base::Context& admission, const std::string& ns,
                                          const std::string& ws);
  // Returns the wait for the relay that disabling closed (nothing to wait
  // for otherwise).
  std::function<void()> SetEnabled(bool enabled);
  void Close(std::uint64_t id);
  void Stop();

 private:
  const base::Context ctx_;
  const ConfigSource config_;
  std::mutex mu_;
  std::uint64_t seq_ = 0;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Relay> open_;
  std::string namespace_;
  std::string workstation_;
  bool stopped_ = false;
  bool disabled_ = false;
};

}  // namespace qm::files

#endif  // DESKTOP_INTERNAL_FILES_RELAY_HOST_H_
