// The status read: who the user is on each control plane, whether the
// daemon runs and at which version, and the write gate that follows from
// it.
//
// The status loop runs readStatus(true) at once and then every 30 s; page
// calls and actions use refreshStatus:
//
//   app->refreshStatus();            // after a sign-in, a daemon verb ...
//   qm::WriteGate g = app->writeGate();
//
// Reads may overlap (the loop, page calls, keep-alive tasks). Each takes a
// generation when it begins; only a read newer than the last applied one
// applies its status, so a slow read finishing late never reverts a newer
// answer. The host-reader keys are written by every read, last writer
// winning, because they do not depend on the status.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/appupdate/appupdate.h"
#include "desktop/internal/bridge/appupdate/notice.h"
#include "desktop/internal/bridge/errorlog/sources.h"
#include "desktop/internal/bridge/fleetwatch/references.h"
#include "desktop/internal/bridge/placements.h"
#include "desktop/internal/bridge/status_fold.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"
#include "desktop/internal/qm/account_folds.h"
#include "desktop/internal/qm/auth_reads.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/subjects_of.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::bridge {

namespace {

// How often the status loop reads the status.
constexpr std::chrono::seconds statusPeriod{30};

template <class T>
base::Expected<T> readHost(const std::function<base::Expected<T>()>& reader) {
  if (!reader) return base::Fail(base::Error(std::string(kNoHostReader)));
  return reader();
}

}  // namespace

void App::refreshStatus() { readStatus(false); }

void App::statusLoop() {
  loop([this] { readStatus(true); }, [] { return statusPeriod; });
}

void App::readStatus(bool loop) {
  std::uint64_t gen = 0;
  std::uint64_t bundledGen = 0;
  std::uint64_t placementGen = 0;
  bool signInKnown = false;
  {
    std::lock_guard lock(mu_);
    gen = ++statusReadGen_;
    bundledGen = bundled_.gen;
    signInKnown = firstRun_.signInKnown;
    placementGen = ++placement_.readGen;
  }
  // Whatever happens below, the tasks that wait for the first read go on.
  base::Defer released([this] { markStatusRead(); });

  auto [st, r] = qm::Status(ctx_);
  const bool ok = r.OK();
  // The tool rewrites its update record as a status read goes; a missing or
  // broken one means no notice.
  const clientupdate::Record update =
      ok ? clientupdate::Load(appupdate::clientUpdatePath(qm::Home())).value_or(clientupdate::Record{})
         : clientupdate::Record{};
  const bool viaAPI = ok && r.ViaAPI;
  // The daemon's answer carries no tool version; the gate needs one.
  if (viaAPI) {
    st.CLIVersion = bundledVersionFor(st.Daemon.Version);
    // An older daemon does not say whether local workstations exist, which
    // the first-run judgement needs until the sign-in is known.
    if (!signInKnown && !st.LocalFleet && !qm::FoldManagedSignIn(st.Managed)) {
      st.LocalFleet = fleetwatch::LegacyLocalFleet(ctx_, st.Placements);
    }
  }

  // Host readers, outside the lock: they may be slow and must not call back.
  const base::Expected<sshinclude::Report> ssh = readHost(host_.SSHConfig);
  const base::Expected<telemetry::Settings> usage = readHost(host_.UsageSummary);
  RawJSON defaultSocket = defaultSocketOf(goos_, host_.DefaultSocket);
  const int autoStart = loginItem();
  const Clock::time_point at = now();

  bool applied = false;
  bool nodeMoved = false;
  bool holdReleased = false;
  bool verdictMoved = false;
  {
    std::lock_guard lock(mu_);
    if (ok && st.LocalStoreDenied && policyGen_ < gen) {
      state_.LocalStoreDenied = *st.LocalStoreDenied;
      policyGen_ = gen;
    }
    applied = ok && st.Read && gateGen_ < gen;
    if (!(ok && st.Read)) statusFailedGen_ = std::max(statusFailedGen_, gen);
    if (applied) {
      noteBundledVersionLocked(st, bundledGen, viaAPI);

      termtree::Subjects subjects =
          st.OriginsUnavailable.empty() ? qm::SubjectsOf(st.Origins) : subjects_;
      nodeMoved = st.NodeUID != ownNode_ || subjects != subjects_;
      // Referenced rows were looked up as the old node or account.
      if (nodeMoved) {
        fleetLive_.references.Clear();
        ++fleetLive_.referenceEpoch;
        // Open watches were filtered for the old node or account.
        stopFleetWatchesLocked();
      }
      // Prompt heads were read as the old account.
      if (subjects != subjects_) promptExcerpts_->Reset();
      ownNode_ = st.NodeUID;
      subjects_ = std::move(subjects);
      remoteWorkstationNamespaces_ = st.RemoteWorkstationNamespaces;

      gate_ = qm::WriteGateOf(st);
      gateGen_ = gen;
      daemonSkewed_ = qm::DaemonSkewed(st);
      placement_.viaRoute = viaAPI;
      bool regrouped = false;
      if (viaAPI) {
        regrouped = applyPlacementsLocked(placementGen, notesOf(st.Placements));
        reportPlacementsLocked(placementGen, r);
      }

      if (st.Daemon.Running) errorLog_.Recovered(errorlog::sourceDaemonStart);
      // Only the loop's reads count towards a control plane's run of
      // unreachable answers, so a burst of one-off refreshes cannot make an
      // entry out of one outage.
      if (loop) errorLog_.Probed(st.Origins, subjects_);

      state_.Version = st.CLIVersion;
      state_.DataDir = st.DataDir;
      state_.Daemon =
          Daemon{.Alive = st.Daemon.Running, .Pid = st.Daemon.Pid, .Version = st.Daemon.Version};
      verdictMoved = noteDaemonVerdictLocked(st.Daemon.Running);

      // A tool that could not read the control planes says nothing about
      // them: the origins, account, subjects and managed card stay.
      if (st.OriginsUnavailable.empty()) {
        applyOriginsLocked(st, gen, at, viaAPI);
        const bool held = state_.ManagedSignIn.has_value();
        state_.ManagedSignIn = qm::FoldManagedSignIn(st.Managed);
        const bool holds = state_.ManagedSignIn.has_value();
        // The live fleet belongs to the other side of the hold.
        if (held != holds) stopFleetWatchesLocked();
        holdReleased = held && !holds;
      }
      updates_->applyRecordLocked(update);
      const bool legacyMoved = judgeFirstRunLocked(st, viaAPI);
      if (legacyMoved || (!regrouped && firstRun_.fleetAnswered)) regroupLocked();
    }

    // A failed read changes nothing of what is known of the daemon, but
    // the card must not keep claiming it as current.
    state_.Daemon.Unread = statusFailedGen_ > gateGen_;

    state_.SSHConfig = sshConfigOf(ssh);
    // A newer read has begun: its answer about the sign-in will be fresher.
    if (statusReadGen_ == gen) {
      state_.UsageSummary = usageSummaryOf(usage, !state_.Origins.empty());
    }
    // The default Docker socket card is macOS only; elsewhere it is absent.
    state_.DefaultSocket = std::move(defaultSocket);
    state_.AutoStart = autoStart;
    state_.DiagCommand = "qm troubleshoot --all --diagnostics";
  }
  push();

  // Outside the lock: each of these may run the tool or spawn.
  if (applied) flagWake_->Notify();
  if (verdictMoved) urlOpens_->wakeURLOpens();
  if (nodeMoved) spawn([this] { refreshFleet(); });
  if (applied) keepDaemonAlive(st.Daemon.Running, gen);
  if (holdReleased) resumeAfterManagedSignIn();
  // The endpoint rows follow the daemon starting or stopping at once.
  if (verdictMoved) refreshModelEndpoints();
}

void App::markStatusRead() {
  {
    std::lock_guard lock(mu_);
    if (statusReadDone_) return;
    statusReadDone_ = true;
  }
  // Closed after the lock is released: a waiter's wake-up may take it.
  statusRead_.second();
}

bool App::noteDaemonVerdictLocked(bool running) {
  if (running == models_.daemonUp) return false;
  models_.daemonUp = running;
  ++models_.verdictGen;
  urlOpens_->urlVerdictMovedLocked(running);
  return true;
}

}  // namespace qm::bridge
