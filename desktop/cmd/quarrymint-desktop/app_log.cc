#include "desktop/cmd/quarrymint-desktop/app_log.h"

#include <memory>

#include "base/files/log_writer.h"
#include "base/files/rotating_log.h"
#include "base/log/log.h"
#include "desktop/internal/qm/logs.h"

namespace qm::quarrymint_desktop {

std::string appLogPath() { return qm::AppLogPath(); }

std::function<void()> openAppLog() {
  // The log names workstations, control planes and failures: this user's
  // eyes only (and so is the home folder, when the log creates it).
  auto sink = base::RotatingFileSink(appLogPath(), appLogMaxBytes, 0600);
  if (!sink) return [] {};
  std::shared_ptr<base::LogWriter> previous =
      base::SetLogWriter(std::make_unique<base::LogWriter>(std::move(*sink)));
  return [previous = std::move(previous)] { base::SetLogWriter(previous); };
}

}  // namespace qm::quarrymint_desktop
