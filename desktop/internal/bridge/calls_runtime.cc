// Registers the local runtime, Docker, diagnostics, logs, tools, VM
// platform, shares and self-removal calls.
//
// Runtime verbs and Docker changes answer true at once and report through
// the busy marks, the action error and the status read after them; a call
// refused by the one-at-a-time rule starts nothing and still answers true.
// The host-setting steps wait for the tool and answer its failure too.
#include <nlohmann/json.hpp>
#include <string>

#include "base/json/record.h"
#include "base/json/write.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/bridge/tool_commands.h"
#include "desktop/internal/qm/default_socket.h"
#include "desktop/internal/qm/devtools.h"
#include "desktop/internal/qm/diagnostics.h"
#include "desktop/internal/qm/host_commands.h"
#include "desktop/internal/qm/logs.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/workstation_actions.h"

namespace qm::bridge {

namespace {

// Fixed here rather than taken from the page, whose one argument to "tailLog" only picks the log.
constexpr int kTailLines = 400;

CallResult failed(const base::Error& err) { return std::unexpected(callreply::CallError(err)); }

// Serves the calls that hand data back, where acknowledge serves those that only report success. T
// must be a type that EncodeJSON accepts.
template <class T>
CallResult encoded(const base::Expected<T>& v) {
  if (!v) return failed(v.error());
  return base::EncodeJSON(*v);
}

// The answer of a synchronous tool step: true, or the tool's reason.
CallResult stepAnswer(const qm::Result& r) {
  // The reason is read only when the result is not OK.
  if (r.OK()) return std::string(kAnswerTrue);
  return failed(base::Error(r.Reason()));
}

}  // namespace

void App::registerRuntimeCalls(CallTable& table) {
  table.Add("acceptModelLicense",
            [this](const Call& c) -> CallResult { return acceptModelLicense(argStr(c.args, 0)); });
  table.Add("createLocalRuntime", [this](const Call& c) -> CallResult {
    // Read from the arguments now and moved into the action, which can run after this handler has
    // returned and must not reach back into the call.
    std::optional<localruntimeshare::Choice> shares = createShareChoice(c.args);
    // The claim is made before the spawn, so a second call arriving straight after this one finds
    // it taken. finishRuntimeVerb is its counterpart, so the action has to end there.
    if (!beginRuntimeVerb()) return std::string(kAnswerTrue);
    spawnAction("createLocalRuntime", [this, shares = std::move(shares)] {
      finishRuntimeVerb(qm::CreateLocalRuntime(ctx_, shares), "Couldn't create the local runtime");
    });
    return std::string(kAnswerTrue);
  });
  table.Add("deleteLocalRuntime", [this](const Call&) -> CallResult {
    // Create and delete share this claim: a delete asked for while a create is running starts
    // nothing.
    if (!beginRuntimeVerb()) return std::string(kAnswerTrue);
    spawnAction("deleteLocalRuntime", [this] {
      finishRuntimeVerb(qm::DeleteLocalRuntime(ctx_), "Couldn't delete the local runtime");
    });
    return std::string(kAnswerTrue);
  });
  table.Add("readLocalRuntime", [this](const Call&) -> CallResult {
    {
      // wakeRuntimeStatusLocked is called with mu_ held. True means the status read was asked for,
      // not that it has finished.
      std::lock_guard lock(mu_);
      wakeRuntimeStatusLocked();
    }
    return std::string(kAnswerTrue);
  });

  struct dockerChange {
    const char* name;
    // Names both the claim and the busy mark. The action must clear the same key that
    // claimDockerConfig was given.
    const char* key;
    qm::Result (*run)(const base::Context&, const qm::Launcher&);
    const char* title;
  };
  // Both changes have the same signature and the same course, so a row is all that tells them
  // apart. Handler and action each copy the row.
  static constexpr dockerChange kDockerChanges[] = {
      {"useDockerContext", "dockerContext", qm::UseDockerContext,
       "Couldn't point Docker at the local runtime"},
      {"repairDocker", "dockerRepair", qm::RepairDocker, "Couldn't repair Docker's settings"},
  };
  for (const dockerChange& d : kDockerChanges) {
    table.Add(d.name, [this, d](const Call&) -> CallResult {
      if (!claimDockerConfig(d.key)) return std::string(kAnswerTrue);
      spawnAction(d.name, [this, d] {
        const qm::Result r = d.run(ctx_, qm::Launcher::System());
        // Nothing in the action may return before this line, or the key would stay busy. The
        // outcome is reported next, and the runtime is read last so that the read sees what the
        // change left behind.
        setBusy(d.key, false);
        finishAction(r, d.title);
        refreshLocalRuntime();
      });
      return std::string(kAnswerTrue);
    });
  }
  table.Add("dismissDockerContext", [this](const Call& c) -> CallResult {
    return acknowledge(dismissDockerContext(argStr(c.args, 0)));
  });

  table.Add("setDefaultSocket", [this](const Call& c) -> CallResult {
    // Refused before the busy mark is set, so there is nothing to undo on other systems.
    if (goos_ != "darwin")
      return failed(base::Error("the default Docker socket is a macOS setting"));
    // The mark spans only the tool's run, which this handler waits for. It is cleared ahead of the
    // report and the status read.
    setBusy("defaultSocket", true);
    const qm::Result r = qm::SetDefaultSocket(ctx_, argBool(c.args, 0));
    setBusy("defaultSocket", false);
    finishAction(r, "Couldn't change the default Docker socket");
    refreshStatus();
    return stepAnswer(r);
  });
  table.Add("setSSHConfig", [this](const Call& c) -> CallResult {
    // One flag picks between installing and removing, and both report a failure under the same
    // title. The status is read again after a failure too.
    const qm::Result r =
        argBool(c.args, 0) ? qm::InstallSSHConfig(ctx_) : qm::UninstallSSHConfig(ctx_);
    finishAction(r, "Couldn't update your ssh config");
    refreshStatus();
    return stepAnswer(r);
  });
  table.Add("setUsageSummary", [this](const Call& c) -> CallResult {
    // True runs the tool with the arguments telemetry on, false with telemetry off.
    const qm::Result r =
        qm::RunContext(ctx_, toolcmd::kTelemetry, {"telemetry", argBool(c.args, 0) ? "on" : "off"});
    finishAction(r, "Couldn't update the daily usage summary");
    refreshStatus();
    return stepAnswer(r);
  });

  table.Add("foldLocalRuntimeShares", [this](const Call& c) -> CallResult {
    return encoded(foldLocalRuntimeShares(c.args));
  });
  table.Add("chooseLocalRuntimeFolder",
            [this](const Call&) -> CallResult { return encoded(chooseRuntimeShareFolders()); });
  table.Add("applyLocalRuntimeShares", [this](const Call& c) -> CallResult {
    return acknowledge(applyLocalRuntimeShares(c.args));
  });

  table.Add("selfRemovalPlan", [this](const Call& c) -> CallResult {
    return encoded(selfRemovalPlan(argStr(c.args, 0)));
  });
  table.Add("startSelfRemoval", [this](const Call& c) -> CallResult {
    return acknowledge(startSelfRemoval(argStr(c.args, 0), argStr(c.args, 1)));
  });

  table.Add("enableLocalWorkstations",
            [this](const Call&) -> CallResult { return acknowledge(enableLocalWorkstations()); });
  table.Add("restartWindows",
            [this](const Call&) -> CallResult { return acknowledge(restartWindows()); });

  table.Add("generateDiagnostics", [this](const Call&) -> CallResult {
    // Claims the run as the runtime verbs do: when it is refused, no report is started and the
    // page still gets true.
    if (!startDiagnostics()) return std::string(kAnswerTrue);
    spawnAction("generateDiagnostics", [this] {
      // The result is recorded before the report is opened, so the state does not wait on the
      // opener. An empty path means there is no file to open, and a failure to open one is
      // deliberately dropped.
      auto [path, r] = qm::GenerateDiagnostics(ctx_);
      finishDiagnostics(path, r);
      if (!path.empty()) (void)openPath(path);
    });
    return std::string(kAnswerTrue);
  });
  table.Add("tailLog", [](const Call& c) -> CallResult {
    // The page's word selects one of two known paths and is not used as a path itself. Anything
    // other than "daemon", an empty word included, gives the app's own log.
    const std::string path = argStr(c.args, 0) == "daemon" ? qm::DaemonLogPath() : qm::AppLogPath();
    return base::ToJSON(nlohmann::json(qm::TailLog(path, kTailLines)));
  });
  table.Add("devtools", [this](const Call&) -> CallResult {
    const qm::DevtoolCatalogue catalogue = qm::Devtools(ctx_);
    // An empty catalogue is a list all the same: the page lists it.
    const std::string list = catalogue.Tools.empty() ? "[]" : base::EncodeJSON(catalogue.Tools);
    // Joined by hand because the list is already JSON text, which a JSON library would quote again
    // as a string. An empty catalogue that is not OK gives {"devtools":[],"ok":false}.
    return "{\"devtools\":" + list + ",\"ok\":" + (catalogue.OK ? "true" : "false") + "}";
  });
  table.Add("getTools", [this](const Call&) -> CallResult { return base::EncodeJSON(tools()); });
  table.Add("openTUI", [](const Call&) -> CallResult { return acknowledge(qm::OpenTUI()); });
}

}  // namespace qm::bridge
