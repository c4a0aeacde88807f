// A sample fleet to point the desktop app at: the daemon on a home folder's
// socket, serving a handful of workstations that start and stop when asked,
// and the companion tool `qm` written into <home>/bin.
//
// Test fixture, not product code. It backs the `qm-sample-fleet` program
// (for looking around in the app without a daemon or an account) and the
// end-to-end tests, which start it in-process:
//
//   auto fleet = qmtest::SampleFleet::Start({.home = home.Path()}).value();
//   // QUARRYMINT_HOME=<home> PATH=<home>/bin:$PATH quarrymint-desktop -open
//   EXPECT_EQ(fleet->Model().Phase("team", "api"), "Stopped");
//
// The daemon answers the device status (running, at the tool's version, the
// user signed in to the sample control plane), that control plane's flag
// document (the Sessions, Terminals and Files routes on), the user's own
// fleet lists (three agent sessions among them, with their transcripts and
// live streams, sample_sessions.h; a terminal session with its tree, and one
// more shared with the user 20 s after the start, sample_terminals.h)
// and watches, a workstation read, the power writes (spec merges and
// whole-object updates) and deletes. A power write moves the workstation's
// phase at once and again after `settle`, and every move (and delete) goes
// out on the open workstation watches. The tool answers `version`, `auth
// status`, `daemon ...`, `docs --url` and `workstation get` with harmless
// output; its `terminal attach` runs the fake attach child as a terminal
// server; its `workstation start|stop|restart|delete NAME -n NS` act on the
// same model as the daemon's writes. Its `urlopenrules` reads answer two
// waiting URL requests, a history and the rule sets, and its URL answers
// change them (sample_urls.h). Its `local-runtime status` reports a running
// runtime with another Docker runtime, a repair and a Docker context
// finding. The model runner's snapshot holds two endpoints, one waiting for
// its licence, which both the daemon and the tool accept (sample_models.h); `troubleshoot` writes
// no file but names a bundle with notes; `workstation troubleshoot` of team/api reports two failed
// setup steps (of every other workstation, none); the `self ... --dry-run` plans carry a hash.
// Everything else the tool is asked exits 0 without a word, and every request the daemon has no
// answer for gets its 404 (told to Note).
//
// Thread-safety: every method may be called from any thread. Stop(), also run
// by the destructor, ends the daemon and the fixture's threads.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_FLEET_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_FLEET_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/task_group.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_files/fake_files.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/sample_fleet/fleet_model.h"
#include "testing/sample_fleet/sample_bindings.h"
#include "testing/sample_fleet/sample_models.h"
#include "testing/sample_fleet/sample_sessions.h"
#include "testing/sample_fleet/sample_signin.h"
#include "testing/sample_fleet/sample_stores.h"
#include "testing/sample_fleet/sample_terminals.h"
#include "testing/sample_fleet/sample_urls.h"

namespace qmtest {

struct SampleFleetOptions {
  // The home folder to serve; made when missing. REQUIRES: absolute.
  std::string home{};
  // The version of the daemon and of the tool.
  std::string version = "1.4.0";
  // How long a workstation stays in a passing phase.
  std::chrono::milliseconds settle{1500};
  std::vector<SampleWorkstation> fleet = SampleWorkstations();
  // When Ben's terminal session "pair" is shared with the user.
  std::chrono::milliseconds terminal_shared_after{20000};
  // Whether the tool's last update check found a newer release, so that
  // the app shows its update notice (the program offers one; tests opt in).
  bool offer_update = false;
  // Told about requests the daemon has no route for; nothing when empty.
  std::function<void(const std::string&)> Note{};
};

class SampleFleet {
 public:
  // Serves the daemon socket of options.home and writes the tool. Fails when
  // the socket's folder cannot be made or another daemon already answers on
  // the socket; a socket file nobody answers on is taken over.
  static base::Expected<std::unique_ptr<SampleFleet>> Start(SampleFleetOptions options);

  SampleFleet(const SampleFleet&) = delete;
  SampleFleet& operator=(const SampleFleet&) = delete;
  ~SampleFleet();

  const std::string& Home() const { return options_.home; }
  const std::string& SocketPath() const { return daemon_->SocketPath(); }
  // <home>/bin, holding the tool "qm".
  std::string ToolDir() const;
  const std::string& Version() const { return options_.version; }

  FleetModel& Model() { return *model_; }
  FakeDaemon& Daemon() { return *daemon_; }
  FakeTool& Tool() { return *tool_; }

  // Where the fixture listens and how to start the app against it, as one
  // line.
  std::string StartLine() const;

  // Idempotent.
  void Stop();

 private:
  SampleFleet(SampleFleetOptions options, std::unique_ptr<FakeDaemon> daemon);

  void ServeRoutes();
  void WriteTool();
  void ServeFiles();
  // Tells the open workstation watches about changes.
  void Publish(const std::vector<Change>& changes);
  // The background loops: late phase moves, and the tool's power verbs.
  void SettleLoop();
  void ToolLoop();
  // The workstation a tool run made (a copy, or a file applied), now in
  // the model.
  std::optional<Change> madeBy(const Invocation& run);

  const SampleFleetOptions options_;
  std::unique_ptr<FleetModel> model_;
  std::unique_ptr<FakeDaemon> daemon_;
  std::unique_ptr<FakeTool> tool_;
  std::unique_ptr<SampleURLOpens> urls_;
  std::unique_ptr<SampleBindings> bindings_;
  std::unique_ptr<SampleSignIn> signIn_;
  std::unique_ptr<SampleSessions> sessions_;
  std::unique_ptr<SampleStores> stores_;
  std::unique_ptr<SampleModels> models_;
  std::unique_ptr<SampleTerminals> terminals_;
  // The file operations behind the file-operations socket: a small tree on
  // every workstation, for the Files route.
  std::unique_ptr<FakeDaemon> files_daemon_;
  std::vector<std::unique_ptr<FakeFiles>> files_;
  std::shared_ptr<WatchFeed> workstation_watch_;
  // The user signs out and in again through the tool ("auth logout",
  // "auth login"); the daemon's status follows.
  std::atomic<bool> signed_in_{true};
  std::pair<base::Context, base::CancelFunc> stopping_ =
      base::WithCancel(base::Context::Background());
  base::TaskGroup loops_;
};

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_FLEET_H_
