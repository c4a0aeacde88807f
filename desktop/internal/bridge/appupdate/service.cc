// The notice at every status read, the user's update check and the
// installation.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/json/record.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/appupdate/appupdate.h"
#include "desktop/internal/bridge/appupdate/notice.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/run.h"

namespace qm::bridge::appupdate {

namespace {

using namespace std::chrono_literals;

// version --check asks the control plane; upgrade downloads and runs an installer.
constexpr auto kVersionCheckBound = 30s;
constexpr auto kUpgradeBound = 3600s;

}  // namespace

// The tasks started below capture this, so the Service, and the App state its pointers lead to,
// must outlive them.
Service::Service(Deps deps) : deps_(std::move(deps)) {}

std::string Service::firstOriginURLLocked() const {
  const std::string first = deps_.firstOriginLocked();
  if (first.empty()) return "";
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so reads as no address.
  nlohmann::json row = nlohmann::json::parse(first, nullptr, false);
  if (!row.is_object()) return "";
  auto it = row.find("url");
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Rewrites the notice in full at each call, so one that no longer applies is replaced by
// {"available":false}.
void Service::applyRecordLocked(const clientupdate::Record& r) {
  const std::string url = firstOriginURLLocked();
  *deps_.notice = base::EncodeJSON(clientUpdateNotice(r, url, *deps_.version));
}

// The file is read before the lock is taken; the address and version are then copied under one
// hold so that they belong together.
std::string Service::updateCheckLine(base::NanoTime started) {
  base::Expected<clientupdate::Record> r = clientupdate::Load(clientUpdatePath(qm::Home()));
  std::string url;
  std::string running;
  {
    std::lock_guard lock(*deps_.mu);
    url = firstOriginURLLocked();
    running = *deps_.version;
  }
  return updateCheckVerdict(r.value_or(clientupdate::Record{}), r.has_value(), url, running,
                            started);
}

// Starts two tasks: one reads the status at once, the other runs the tool, waits for that read and
// then does its own.
void Service::checkForUpdates() {
  {
    std::lock_guard lock(*deps_.mu);
    // Tested and set under one hold, so two callers can't both start a check.
    if (deps_.marks.busyLocked("updateCheck")) return;
    deps_.marks.setBusyLocked("updateCheck", true);
    deps_.checkLine->clear();
  }
  deps_.push();
  // Taken before the tool is started, so a record left by an earlier check counts as stale in the
  // verdict.
  const base::NanoTime started =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // Task B's own status read must come after task A's, so the record it
  // reads is never older than the notice the first read built.
  auto firstRead =
      std::make_shared<std::pair<base::Context, base::CancelFunc>>(base::WithCancel(deps_.ctx));
  // Cancelling firstRead is the signal that the first read has ended. The pair is shared because
  // both tasks outlive this call.
  deps_.spawnAction("checkForUpdates", [this, firstRead] {
    deps_.refreshStatus();
    firstRead->second();
  });
  deps_.spawnAction("checkForUpdates", [this, firstRead, started] {
    qm::Result r = qm::RunContext(deps_.ctx, kVersionCheckBound, {"version", "--check"});
    std::string line;
    if (!r.OK()) {
      if (deps_.ctx.Done()) return;
      base::Logf("client version check failed: {}", r.Reason());
      line = std::string(kCouldNotCheck);
    } else {
      firstRead->first.WaitDone();
      if (deps_.ctx.Done()) return;
      // Must precede the line: an empty verdict leaves the word to the notice, which this read has
      // to have rebuilt by then.
      deps_.refreshStatus();
      line = updateCheckLine(started);
    }
    {
      // The line and the mark change under one hold, so whoever sees the check as no longer busy
      // also sees its result.
      std::lock_guard lock(*deps_.mu);
      *deps_.checkLine = std::move(line);
      deps_.marks.setBusyLocked("updateCheck", false);
    }
    deps_.push();
  });
}

CallResult Service::installUpdate() {
  {
    std::lock_guard lock(*deps_.mu);
    // The decision rests on the notice in the State, not on a fresh look at the record; text that
    // doesn't decode is refused like a missing offer.
    base::Expected<ClientUpdateNotice> notice = base::DecodeJSON<ClientUpdateNotice>(*deps_.notice);
    if (!notice || notice->action != "install") {
      return std::unexpected(
          callreply::CallError(base::Error("there is no update to install from the control plane")));
    }
    if (deps_.marks.busyLocked("upgrade")) return std::string(kAnswerTrue);
    deps_.marks.setBusyLocked("upgrade", true);
  }
  deps_.push();
  deps_.spawnAction("installUpdate", [this] {
    qm::Result r = qm::RunContext(deps_.ctx, kUpgradeBound, {"upgrade"});
    // The tool may have been replaced by the one just installed.
    deps_.forgetBundledVersion();
    deps_.marks.setBusy("upgrade", false);
    if (deps_.ctx.Done()) return;
    // A successful run shows its last output line as information, such as "Installed Quarrymint
    // 1.4.0."; a failure or a silent success goes to finishAction.
    if (const std::string last = r.LastLine(); r.OK() && !last.empty()) {
      {
        std::lock_guard lock(*deps_.mu);
        deps_.noticeLocked(last);
      }
      deps_.push();
    } else {
      deps_.marks.finishAction(r, "Couldn't install the update");
    }
    // Runs after forgetBundledVersion, so the notice is rebuilt for the version the tool now
    // reports.
    deps_.refreshStatus();
  });
  // True means that an installation is running, not that it has succeeded.
  return std::string(kAnswerTrue);
}

}  // namespace qm::bridge::appupdate
