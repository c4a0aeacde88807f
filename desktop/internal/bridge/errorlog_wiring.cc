// The error log inside the App: opened in the constructor, its revision in
// every written state, and a flush after every push.
#include "desktop/internal/bridge/errorlog_wiring.h"

#include <memory>
#include <string>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/home.h"

namespace qm::bridge {

errorlog::Log openErrorLog(const Host& host) {
  errorlog::Options options{.Path = qm::Home() + "/" + std::string(errorlog::fileName)};
  if (host.Now) options.Now = host.Now;
  auto [store, opened] = errorlog::OpenStore(std::move(options));
  if (!opened) {
    base::Logf("errors page: started an empty log, because {} could not be read: {}",
               errorlog::fileName, opened.error().Text());
  }
  return errorlog::Log(std::move(store));
}

// The store's own lock is taken under mu_, never the other way round.
std::uint64_t App::errorLogRevisionLocked() const { return errorLog_.Revision(); }

// A write that failed is tried again by the store at the next flush, even
// when nothing changed since, so one failed push does not strand entries.
void App::flushErrorLog() { errorLog_.Flush(); }

}  // namespace qm::bridge
