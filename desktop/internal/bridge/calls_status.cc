// Registers the local runtime, Docker, daemon and host-setting family.
//
// The daemon verbs answer true at once; their outcome reaches the page as
// the "daemon" busy mark, the action error and the status reads after them.
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/qm/host_commands.h"

namespace qm::bridge {

namespace {

struct daemonCall {
  std::string_view name;
  bool stopByUser;
  qm::Result (*run)(const base::Context&, const qm::Launcher&);
  std::string_view title;
};

constexpr daemonCall kDaemonCalls[] = {
    {"startDaemon", false, qm::StartDaemon, "Couldn't start the daemon"},
    {"stopDaemon", true, qm::StopDaemon, "Couldn't stop the daemon"},
    {"restartDaemon", false, qm::RestartDaemon, "Couldn't restart the daemon"},
};

}  // namespace

void App::registerStatusCalls(CallTable& table) {
  for (const daemonCall& d : kDaemonCalls) {
    table.Add(std::string(d.name), [this, d](const Call&) -> CallResult {
      spawnAction(d.name, [this, d] {
        daemonVerb(
            d.stopByUser, [this, d] { return d.run(ctx_, qm::Launcher::System()); }, d.title);
      });
      return std::string(kAnswerTrue);
    });
  }
}

}  // namespace qm::bridge
