// App: the one object between the embedded web page and the rest of the
// desktop application.
//
// The page posts call envelopes ({"id":3,"fn":"getState","args":[]}) that
// the shell hands to Handle; each call runs in a task of its own and, when
// the page asked for an answer, is settled by evaluating
// "window.__qmResolve(3,true,<json>)" in the page. The page state travels the
// other way: every change is followed by push, which evaluates
// "window.__qmPush(<state>)".
//
//   std::unique_ptr<bridge::App> app = bridge::New(host);  // starts nothing
//   shell.OnMessage([&](std::string_view text) { app->Handle(text); });
//   shell.OnPageLoaded([&] { app->Start(); });  // loops start once
//   shell.Run();
//   app->Close();  // a no-op when a quit already closed it
//
// Background loops start once, with the first Start. Every task of the App
// (page calls, actions, loops) starts through spawn, which refuses once Close
// has begun, so that Close can stop everything and wait for it.
//
// Features moving out of the App get a folder of their own (urlrequests/,
// appupdate/): a class that owns the feature's fields, loops and page calls,
// built by the App with the shared pieces it needs passed in (its header
// names them), and taking mu_ from the App, so the lock order below covers
// it.
//
// The App's methods are spread over the files of this package, one concern
// each. The lower-case methods are this package's own: page-call handlers,
// loops and readers use them; the entry code uses only New, Handle, Start and
// Close.
//
// Thread-safety: every public method may be called from any thread. One
// mutex, mu_, guards state_ and the fields marked below; methods whose names
// end in Locked expect it held. Lock order: attentionMu_ before mu_. Nothing
// calls a Host function, evaluates script or runs a child with mu_ held,
// with one exception: the clock, Host::Now, which only reads a time (it must
// neither block nor call back into the App).
#ifndef DESKTOP_INTERNAL_BRIDGE_APP_H_
#define DESKTOP_INTERNAL_BRIDGE_APP_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "base/net/buffered_reader.h"
#include "base/task_group.h"
#include "desktop/internal/bridge/actions.h"
#include "desktop/internal/bridge/agentsignin_plan.h"
#include "desktop/internal/bridge/apirelay/apirelay.h"
#include "desktop/internal/bridge/bindings_reads.h"
#include "desktop/internal/bridge/bindings_write.h"
#include "desktop/internal/bridge/callreply/callreply.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/bridge/pagecall/marks.h"
#include "desktop/internal/bridge/errorlog/log.h"
#include "desktop/internal/bridge/fleet_read.h"
#include "desktop/internal/bridge/githubflow/flow.h"
#include "desktop/internal/bridge/host.h"
#include "desktop/internal/bridge/modelrows/modelrows.h"
#include "desktop/internal/bridge/placements.h"
#include "desktop/internal/bridge/routeflags/lifetime.h"
#include "desktop/internal/bridge/routeflags/loop.h"
#include "desktop/internal/bridge/runtime_status.h"
#include "desktop/internal/bridge/session_live.h"
#include "desktop/internal/bridge/session_record.h"
#include "desktop/internal/bridge/session_settle.h"
#include "desktop/internal/bridge/sessionlist/shares.h"
#include "desktop/internal/bridge/sessionsettleread/sessionsettleread.h"
#include "desktop/internal/bridge/share_notice.h"
#include "desktop/internal/bridge/state.h"
#include "desktop/internal/bridge/terminal_relay.h"
#include "desktop/internal/bridge/terminal_tree_state.h"
#include "desktop/internal/bridge/terminaldrop/terminaldrop.h"
#include "desktop/internal/bridge/terminalpool/terminalpool.h"
#include "desktop/internal/bridge/terminaltree/listing.h"
#include "desktop/internal/bridge/terminaltree/steps.h"
#include "desktop/internal/bridge/windows_services.h"
#include "desktop/internal/bridge/workstation_rows.h"
#include "desktop/internal/files/engine.h"
#include "desktop/internal/files/relay_host.h"
#include "desktop/internal/qm/auth_status.h"
#include "desktop/internal/qm/local_enable.h"
#include "desktop/internal/qm/login_session.h"
#include "desktop/internal/qm/model_endpoints.h"
#include "desktop/internal/qm/preferences/preferences.h"
#include "desktop/internal/qm/promptexcerpts/promptexcerpts.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/runtime_shares.h"
#include "desktop/internal/qm/self_removal.h"
#include "desktop/internal/qm/session_project.h"
#include "desktop/internal/qm/session_routes.h"
#include "desktop/internal/qm/session_transcript_window.h"
#include "desktop/internal/qm/tools.h"
#include "desktop/internal/qm/write_gate.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "internal/termtree/subjects.h"
#include "internal/websocket/conn.h"

namespace qm {
struct TerminalAttachEnd;
}  // namespace qm

namespace qm::bridge::appupdate {
class Service;
}  // namespace qm::bridge::appupdate

namespace qm::bridge::urlrequests {
class Service;
}  // namespace qm::bridge::urlrequests

namespace qm::bridge {

class Args;

// The shown terminal pane as the page's state carries it.
struct TerminalPaneState {
  std::uint64_t ID = 0;
  std::string Namespace{};
  std::string Session{};
  bool Local = false;
  std::string Pane{};
  std::string Phase{};
  std::string Label{};
  std::string End{};
  std::string Sentence{};
  bool Blank = false;
  std::int64_t RetryInMs = 0;
  static const base::FieldSet<TerminalPaneState>& JSONFields();
};

// The drop onto a terminal pane the page shows: for which pane, whether it
// is uploading or failed, and the words shown.
struct TerminalDropState {
  std::uint64_t ID = 0;
  std::string Pane{};
  std::string Phase{};
  std::string Sentence{};
  static const base::FieldSet<TerminalDropState>& JSONFields();
};

inline const base::Error errTerminalsHidden{"the Terminals route is hidden"};
inline const base::Error errNoTerminalClient{"this build carries no terminal client"};
inline const base::Error errNotATreeRow{"that is not a row of the terminal tree"};
// The tree's sentences, shown unchanged by the page.
inline constexpr std::string_view kTreeMissing =
    "Quarrymint's background service is older than this app, so it cannot show your terminal "
    "sessions. It restarts on this app's version within a minute or two. If this message stays, "
    "open Account. Under Local daemon, click Restart.";
inline constexpr std::string_view kTreeNotTaken =
    "Quarrymint's background service did not take the request, so nothing was changed. Check "
    "that it is running, then try again.";
inline constexpr std::string_view kTreeVersionSkew =
    "Quarrymint's background service runs a different version from this app. Until it restarts "
    "on this app's version, you can't change the tree.";

// A relay's admitted websocket: the request reader (holding what came after
// the head) and the connection over it.
struct terminalWebsocket {
  terminalWebsocket(base::Socket& socket, base::Context ctx);
  base::BufferedReader in;
  websocket::Conn conn;
};

// What admitting one connection gave: a websocket, and whether the ticket
// was spent.
struct terminalAdmission {
  std::unique_ptr<terminalWebsocket> ws{};
  bool spent = false;
};

// The acceptance record of the desktop terms in the home folder.
std::string desktopTermsPath();
// Whether that record does not cover the terms this build carries.
bool needsDesktopTerms();

// Whether the desktop terms still wait for the user's acceptance.
struct TermsState {
  bool needsAcceptance = false;
  bool signedIn = false;
  bool authKnown = false;
};

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Closes the App if nothing did, and waits for a running quit.
  ~App();

  // The shell's message callback: HandleWithReply answering through Eval.
  void Handle(std::string_view payload);
  // Decodes one envelope, logs it and runs the call in a task of its own;
  // reply receives the answer script. Returns at once. An undecodable
  // envelope, a call without id and a call after Close get no answer.
  void HandleWithReply(std::string_view payload, std::function<void(std::string)> reply);

  // Every page-call name this App has a handler for, in byte order, the
  // route gate aside: what the page may call once its route is on. The
  // page's call contract is checked against it.
  std::vector<std::string> CallNames() const;

  // Starts the background loops; only the first call does anything.
  void Start();
  // Shuts down once: refuses new tasks, stops the loops and collaborators
  // and waits for every task. Later calls return at once.
  // REQUIRES: not called from a task started by spawn (it waits for them).
  void Close();

  // --- For the code of this package. ---

  // Starts fn in a new task unless the App is closing or check answers
  // false; true when started. check runs with mu_ held and must not take it.
  bool spawn(std::function<void()> fn, std::function<bool()> check = {});
  // spawn; when refused, logs that the work named name was dropped.
  void spawnAction(std::string_view name, std::function<void()> fn);
  // Runs tick, then again after each period until the App stops. Runs in
  // the calling task.
  void loop(const std::function<void()>& tick,
            const std::function<std::chrono::nanoseconds()>& period);
  // Announces the page features and spawns the background loops.
  void startLoops();
  // Closes and then quits the shell, once, from a task of its own.
  void quit();

  // Writes the whole state and evaluates it in the page when it differs
  // from the page's document (the delivery number aside), then brings the
  // badge in step. Callers push after any change; an unchanged document
  // never reaches the page. REQUIRES: mu_ not held.
  void push();
  // The state document, for answers whose value is the whole state.
  // REQUIRES: mu_ not held.
  base::Expected<std::string> snapshot();
  // A workstation row as last written, with its JSON text. Immutable once
  // made, so pushes share it without a lock.
  struct writtenRow {
    Workstation row;
    std::string text;
  };
  using writtenRowRef = std::shared_ptr<const writtenRow>;
  // The workstation rows of a document to write: by position, the written
  // text of each row that equals the one last written (null elsewhere), and
  // copies of the other rows, written after mu_ is released.
  struct rowsToWrite {
    std::vector<writtenRowRef> texts;
    std::vector<std::pair<std::size_t, Workstation>> fresh;
    // Entries of rows that are gone, freed after the lock.
    std::vector<writtenRowRef> retired;
  };
  // The document to write: takes the next delivery number and derives the
  // computed keys on a copy. push and snapshot write the copy after
  // releasing mu_, which keeps the lock short. With drawnTree given, the
  // drawn terminal tree rows are handed there instead of written into the
  // copy: a tree grows with the fleet, so push and snapshot write its rows
  // with writeTerminalTree after releasing mu_. With rows given, the
  // workstation rows are left out of the copy and handed there instead
  // (rowsToWriteLocked), for writeComparable.
  // REQUIRES: mu_ held.
  State stateCopyLocked(std::vector<terminaltree::Row>* drawnTree = nullptr,
                        rowsToWrite* rows = nullptr);
  // Compares State workstations with rowTexts_. REQUIRES: mu_ held.
  void rowsToWriteLocked(rowsToWrite& out);
  // Writes the fresh rows and keeps their texts in rowTexts_ (taking mu_
  // briefly); gives every row's text in order. REQUIRES: mu_ not held.
  std::vector<writtenRowRef> writeRows(rowsToWrite rows);
  // The drawn rows as the copy's terminalTree key.
  static void writeTerminalTree(State& copy, const std::vector<terminaltree::Row>& drawn);
  // Appends the JSON of a copy made by stateCopyLocked to prefix, with room
  // for at least room bytes of it reserved first.
  static base::Expected<std::string> writeState(const State& copy, std::string prefix = {},
                                                std::size_t room = 0);
  // A written document with its delivery number left at 0, so that two
  // documents compare equal when only their numbers differ. The workstation
  // rows stand apart: doc holds null at rowsAt in place of a non-empty
  // list, whose row texts are shared with rowTexts_.
  struct writtenState {
    std::string doc;
    std::size_t rowsAt = std::string::npos;
    std::vector<writtenRowRef> rows;
    std::uint64_t delivery = 0;

    // The same document, the delivery number aside.
    bool sameAs(const writtenState& other) const;
  };
  // Writes a copy made by stateCopyLocked with rows given. REQUIRES: mu_
  // not held.
  base::Expected<writtenState> writeComparable(State copy, rowsToWrite rows);
  // The whole document between prefix and suffix, with its delivery number
  // and its rows in place.
  static base::Expected<std::string> compose(const writtenState& doc, std::string_view prefix,
                                             std::string_view suffix);
  // Records doc as the page's document unless a newer one was sent; whether
  // to send it: not when it is older, nor when it equals the page's document
  // (then sendIfSame decides). REQUIRES: deliveredMu_ not held.
  bool noteDelivered(const writtenState& doc, bool sendIfSame);
  // Sends the badge to the shell when the wanted value changed.
  void pushAttention();

  // The App's clock.
  Clock::time_point now() const;
  // Whether writes may go through the daemon's API.
  qm::WriteGate writeGate();
  // A managed sign-in holds every read that needs a signed-in computer.
  bool managedSignInHeld();

  // Host functions with the App's defaults.
  base::Expected<> openURL(const std::string& url) const;
  base::Expected<> openPath(const std::string& path) const;
  int loginItem() const;
  base::Expected<> copyToClipboard(const std::string& text) const;

  // The App's context: ends when the App closes.
  const base::Context& context() const { return ctx_; }

  // --- The loopback relays and the file client (relays.cc). ---

  // True for no Origin, else only for one of Host's page origins, exactly.
  bool admitOrigin(const std::string& origin) const;
  // Returns once the first status read has ended, the App stops, or
  // firstStatusWait_ has passed, whichever comes first. REQUIRES: mu_ not held.
  void awaitFirstStatusRead();
  // The configuration sources the relay hosts ask at each start.
  apirelay::Config apiRelayConfig();
  files::RelayConfig relayConfig(const std::string& ns, const std::string& ws);
  // Host's FilesSocket, else the daemon's file-operations socket of the home.
  std::string filesSocket() const;
  base::Expected<std::string> openAPIRelay();
  // Under admission, or the App's context when none is given.
  base::Expected<files::OpenedRelay> openFiles(const std::string& ns, const std::string& ws,
                                               std::optional<base::Context> admission = {});
  // Stores the transfer list of the engine and pushes. REQUIRES: mu_ not held.
  void publishFileTransfers(std::vector<RawJSON> records, std::int64_t more);
  // Built once by the constructor; stopped by Close (the file relay first).
  void buildRelays();
  void stopRelays();

  // --- Terminal relays (terminal_*.cc). ---

  // A relay for the pane, claimed as the shown one; its URL when the pane
  // has a process. Errors: the listener or the ticket failed, the route is
  // hidden, or the App is closing.
  base::Expected<terminalOpen> startTerminalRelay(const TerminalKey& key, const std::string& pane,
                                                  bool reconnect, terminalTarget target,
                                                  terminalRelayOptions opts);
  // Tears a relay down and waits for its serve task. REQUIRES: mu_ not held.
  void stopTerminalRelay(const std::shared_ptr<terminalRelay>& r);
  // The attach pool.
  terminalpool::Pool& terminals();

  // Opens pane of key (the core picks one when pane is empty and this is
  // not a reconnect) as the shown pane. A fence (its UID set) opens the
  // attach of exactly that fence; until startingUntil the pane reads as
  // starting. The first live admission context is the call's; none: the
  // Terminals route's lifetime. Errors carry the page's sentence.
  base::Expected<terminalOpen> openTerminalPaneWithFence(
      const TerminalKey& key, std::string pane, bool reconnect, const TerminalFence& fence,
      Clock::time_point startingUntil, std::span<const base::Context> admission = {});
  // The pane state the page sees now (none: empty).
  std::optional<TerminalPaneState> terminalPaneState();

  // --- Status poll and daemon keep-alive (status_*.cc, keepalive*.cc). ---

  // One status read, folded into the state and pushed; loop marks the reads
  // of the 30 s status loop. Never fails: a failed read applies nothing.
  void readStatus(bool loop);
  // readStatus(false).
  void refreshStatus();
  // Ends when the first status read has ended, successful or not.
  base::Context statusReadSignal() const { return statusRead_.first; }
  // The tool's version for a status that came from the daemon, whose
  // answer carries none: the cached one while the daemon's version is the
  // one it was learnt beside, else the tool's `version`.
  std::string bundledVersionFor(const std::string& daemonVersion);
  // Forgets the cached tool version, so the next read asks the tool.
  void forgetBundledVersion();
  // --- Model endpoints (model_endpoints.cc). ---
  void modelEndpointsLoop();
  // Reads the snapshot and applies the rows unless a newer read or a change
  // of the daemon's state overtook it; pushes when they changed.
  void refreshModelEndpoints();
  // Writes the rows into the State with their busy marks. REQUIRES: mu_ held.
  void stampModelBusyLocked();
  // Accepts the row's licence in the calling task; answers once the
  // write and the read after it are done.
  CallResult acceptModelLicense(const std::string& key);
  // The failure reason of the write, empty on success; clears the mark.
  std::string finishModelLicense(const std::string& busyKey, const qm::Result& result);
  // The endpoint reads' generations; the daemon's verdict they are fenced
  // by is models_ (noteDaemonVerdictLocked). Guarded by mu_.
  struct modelReadGens {
    std::uint64_t readGen = 0;
    std::uint64_t appliedGen = 0;
  };
  modelReadGens modelGens_;
  std::vector<modelrows::Row> modelRows_;
  // Reads the runner's snapshot; a test may hold it to overlap two reads.
  // Set before the first read, never after.
  friend class ModelEndpointsTestPeer;
  std::function<qm::ModelEndpointRows()> readModelSnapshot_ = qm::ModelEndpoints;
  // --- Desktop terms (desktop_terms.cc). ---
  // "clear", "required" or "checking". REQUIRES: mu_ held.
  std::string desktopTermsStateLocked() const;
  CallResult acceptDesktopTerms();
  CallResult openDesktopTerms();
  // After an applied status read of generation gen: start, restart or wait.
  void keepDaemonAlive(bool running, std::uint64_t gen);
  // Starts the daemon unless a verb is under way, the user stopped it or a
  // managed sign-in holds.
  void ensureDaemon();
  // Restarts the daemon on the tool's version.
  void restartDaemonVersion();
  // The body of the page's daemon verbs; stopByUser marks the user's stop.
  void daemonVerb(bool stopByUser, const std::function<qm::Result()>& verb, std::string_view title);
  // Resumes every read a managed sign-in held.
  void resumeAfterManagedSignIn();
  // readStatus(true) now and then every statusPeriod until the App stops.
  void statusLoop();

  // --- Fleet reads, the fleet loop and placements (fleet_*.cc,
  // placements.cc). ---

  // One read of every list, applied where still the newest, then pushed.
  void refreshFleet();
  // One read of the planned lists; pushes when anything was applied. Does
  // nothing while a managed sign-in holds the App.
  void refreshFleetPlan(fleetPlan plan);
  // The fleet loop: fleetTick at once and then every second until the App
  // stops. Runs in the calling task.
  void runFleet();
  // One pass of the fleet loop: folds watch frames, starts the due list
  // reads, reference lookups and watches. Never blocks on the daemon.
  void fleetTick();
  // Forgets everything live: cancels the fleet reads in flight, empties
  // the reference cache and resets the three live row sets, so that every
  // list is due at once. Called when a managed sign-in begins or ends.
  void stopFleetWatchesLocked();
  // Applies one workstation list and the outcome of its read.
  void applyFleetLocked(std::vector<qm::Workstation> ws, const qm::Result& res);
  // Folds the last workstation list into the rows again; every writer of
  // something a row depends on calls it.
  void regroupLocked();
  // The idle pass: only the rows' clock words folded again (every other
  // input of a row changes through regroupLocked); true when a row changed.
  bool refoldClockWordsLocked();
  // The placement loop: after the first status read, then every 300 s.
  void placementLoop();
  // One turn of the placement loop: a tool read unless status reads
  // already bring the placements.
  void placementTick();
  // Reads the placements through the tool and applies them.
  void refreshPlacements();
  // Reports a placement read's outcome to the error log unless a newer
  // one was reported.
  void reportPlacementsLocked(std::uint64_t gen, const qm::Result& r);
  // Applies the notes of read gen unless newer ones were; true when the
  // fleet rows changed.
  bool applyPlacementsLocked(std::uint64_t gen, placementNotes notes);
  bool applyPlacements(std::uint64_t gen, placementNotes notes);

  // --- Busy marks, the action error and the workstation actions
  // (actions_*.cc, action_error.cc). ---

  // Sets (busy) or deletes key in the busy marks, then pushes. Leaves the
  // row flags alone. REQUIRES: mu_ not held.
  void setBusy(const std::string& key, bool busy);
  // The busy marks and the action error as the feature Services take them.
  ActionMarks actionMarks();
  // The write gate and the home control plane, for one workstation write.
  qm::WriteFacts writeFacts();
  // Marks namespace/name busy, pushes and runs verb in a task of its own;
  // true at once, or "missing workstation" when either is empty. A name
  // that breaks the object-name rule is refused before anything runs.
  CallResult boxAction(const std::string& ns, const std::string& name, const boxVerb& verb,
                       zeroExitNotice notice);
  // Opens the editor on namespace/name in a task of its own unless an open
  // of it already runs; true at once, or a refusal as boxAction's.
  CallResult editorAction(const std::string& ns, const std::string& name);
  // The workstation-file actions. They run in the calling task and answer
  // once the tool has; each starts a fleet read on success.
  base::Expected<fileActionAnswer> updateWorkstation(const std::string& ns, const std::string& name,
                                                     const std::string& file);
  base::Expected<fileActionAnswer> copyWorkstation(const std::string& ns, const std::string& source,
                                                   const std::string& name, const std::string& file,
                                                   const std::string& sourceVersion,
                                                   std::optional<bool> browserPreview);
  base::Expected<fileActionAnswer> applyWorkstation(const std::string& ns, const std::string& name,
                                                    const std::string& file, bool returnUID);
  // The common ending of one-shot tool work: on failure a message that
  // belongs to no row, "<title>: <reason>"; on success such a message is
  // cleared. Pushes. REQUIRES: mu_ not held.
  void finishAction(const qm::Result& result, const std::string& title);

  // The action error slot. REQUIRES: mu_ held, for all of these.
  void writeActionErrorLocked(std::string msg, std::string row, std::string_view cls);
  void setActionErrorLocked(std::string msg, std::string row);
  void setActionNoticeLocked(std::string msg, std::string row);
  // Clears the message when it belongs to row (empty: to no row).
  void clearActionErrorLocked(std::string_view row);
  void dismissActionErrorLocked();
  // An error of another row than row is showing.
  bool otherRowsFailureStandsLocked(std::string_view row) const;
  // After an applied workstation list: retires a notice whose row is gone.
  void retireGoneRowNoticeLocked(std::span<const qm::Workstation> ws);

  // --- The Ports page (bindings_*.cc, calls_bindings.cc). ---

  // The refresh task: refreshBindings, then a wait of bindingsInterval
  // that a wake ends early, until the App stops. Runs in the calling task.
  void bindingsLoop();
  // 3 s while the Ports page is open, else 10 s.
  std::chrono::nanoseconds bindingsInterval();
  // One read, probe, fold and push; a read overtaken by a newer applied
  // one is dropped, and an unchanged page is not pushed.
  void refreshBindings();
  // Rebuilds state_.Bindings from binds_ and the joined fleet, taking the
  // unchanged rows over from the old document. lastList is the list the
  // previous fold read when a read has replaced binds_.list since; it must
  // live until this returns. Answers what was replaced, for the caller to
  // free after the lock. REQUIRES: mu_ held.
  [[nodiscard]] bindingsFold foldBindingsLocked(
      const std::vector<bindings::Binding>* lastList = nullptr);
  // The fleet and the referenced workstations not in it. REQUIRES: mu_ held.
  std::vector<qm::Workstation> joinedFleetLocked() const;
  void setBindingsOpen(bool open);
  // Wakes the refresh task; never blocks.
  void wakeBindings();

  // The one write path of the Ports page: marks the row (and the words'
  // lines or decisions) busy, refuses a second write to the workstation,
  // runs work under binds_.writeMu, refreshes, records a failed tool run
  // under title, and after a success refreshes once more after the settle
  // pause. REQUIRES: mu_ and binds_.writeMu not held.
  CallResult bindingWrite(const std::string& ws, const std::vector<std::string>& words,
                          const std::string& title, const bindingWork& work);
  bindingTarget bindingTargetFor(const std::string& ws, const bindings::Row& fallback);
  // Re-reads the binding name of t, edits it and applies the result.
  base::Expected<qm::Result> applyEdit(const bindingTarget& t, const std::string& name,
                                       const bindingEdit& edit);
  // The binding with this key as read now; empty when it no longer exists.
  base::Expected<std::optional<bindings::Binding>> rereadBinding(const std::string& key);
  // Records ids as the workstation's newest added lines; the function
  // answered puts the record back when the write did not land.
  std::function<void(bool)> markAdded(const std::string& ws, const std::vector<std::string>& ids);
  base::Expected<> usedLocalRefusal(const std::vector<bindings::Binding>& list, std::int64_t local,
                                    bool out);
  // The name of the workstation row's binding, or empty.
  std::string rowBinding(const std::string& ws);
  // The ids of the row's taken lines, in line order.
  std::vector<std::string> takenLines(const std::string& ws);
  base::Expected<qm::Result> fixTakenLines(const bindingTarget& t);
  base::Expected<qm::Result> overrideHolder(const bindingTarget& t, const std::string& id);
  base::Expected<qm::Result> pinOverride(const bindingTarget& t, const std::string& name,
                                         const std::string& id, std::int64_t port);
  // "this PC" or "this Mac".
  std::string machineHere() const;
  // The port probe of writes: binds_.free, else a brief listener.
  std::function<bool(std::int64_t)> bindingProbe() const;
  // The Ports page calls; each answers true, or a rejection with the
  // reason.
  CallResult setBindingEnabled(const std::string& ws, bool on);
  CallResult setBindingLine(const std::string& ws, const std::string& id, bool on);
  CallResult moveBindingLine(const std::string& ws, const std::string& id, std::int64_t port);
  CallResult fixBindingLines(const std::string& ws);
  CallResult overrideBindingPort(const std::string& ws, const std::string& id);
  CallResult addBindingPort(const std::string& ws, std::int64_t remote, std::int64_t local,
                            bool out);
  CallResult addBindingSocket(const std::string& ws, const std::string& remote,
                              const std::string& local, bool docker);
  CallResult setBindingForwardAll(const std::string& ws, bool on);
  CallResult setBindingURLForward(const std::string& ws, bool on);
  CallResult connectBinding(const std::string& ws);
  CallResult deleteBinding(const std::string& ws);
  CallResult openBindingLine(const std::string& ws, const std::string& id);
  CallResult bindingYAML(const std::string& ws);

  // Signs out of the control plane origin through the tool, then reads the
  // status and the fleet again; a failure shows as the action error.
  void logout(const std::string& origin);
  // Abandons the sign-in in progress, if any, resets the sign-in record
  // and pushes.
  void cancelLogin();

  // --- Sign-in and onboarding (signin.cc, onboarding.cc). ---

  // Cancels a running sign-in and starts a new one against originURL
  // (empty: the default control plane) in a task of its own. An address
  // that is not a plain web address ends the sign-in at once, failed.
  base::Expected<> startLogin(const std::string& originURL);
  // Applies one event of sign-in gen; events of older sign-ins are dropped.
  void onLoginEvent(std::uint64_t gen, const qm::LoginEvent& event);
  // Opens the verification page while sign-in gen is the current one.
  void openVerifyPage(std::uint64_t gen, const std::string& url);
  // Waits until the sign-in ends, for at most 10 minutes, or the App stops.
  void awaitLogin();
  // The checklist for the page's choices, in its fixed order.
  static std::vector<OnboardingStep> onboardingSteps(bool login, bool local, bool sshConfig,
                                                     bool autoStart,
                                                     std::optional<bool> usageSummary);
  std::uint64_t beginOnboarding(std::vector<OnboardingStep> steps);
  // Runs the steps of onboarding gen one after another; stops as soon as a
  // newer onboarding has begun.
  void runOnboarding(std::uint64_t gen, const std::vector<OnboardingStep>& steps);
  bool updateStep(std::uint64_t gen, const std::string& key, const std::string& status,
                  const std::string& detail);
  bool endOnboarding(std::uint64_t gen);
  // One onboarding step's work: empty on success, else the failure's reason
  // (which may itself be empty).
  std::optional<std::string> runOnboardingStep(const OnboardingStep& step);

  // --- Preference and view-setting calls (calls_prefs.cc,
  // session_view.cc). ---

  void registerPreferenceCalls(CallTable& table);
  // Changes the session views with change, stores all eight of their
  // values and pushes; the change stands even when the store fails.
  base::Expected<> setSessionViewPref(const std::function<void(State&)>& change);

  // --- Session side views and the record download (session_routes.cc). ---
  friend class SessionRoutesTestPeer;
  using sessionRouteReader = std::function<base::Expected<qm::SessionRouteRead>(
      const base::Context&, std::string_view ns, std::string_view name)>;
  CallResult answerSessionRoute(std::string_view fn, const qm::SessionRouteRead& read);
  CallResult sessionOutline(const Args& args);
  CallResult sessionWholeRoute(std::string_view fn, const Args& args,
                               const sessionRouteReader& reader);
  CallResult sessionPresence(const Args& args);
  std::uint64_t prepareSessionRecord();
  void cancelSessionRecord(std::uint64_t id);
  // The outcome word: "saved", "cancelled" or "box".
  base::Expected<std::string> downloadSessionRecord(std::uint64_t id, const std::string& ns,
                                                    const std::string& name,
                                                    const std::string& uid);
  void registerSessionRouteCalls(CallTable& table);

  // --- Share notices (share_notice.cc) and the share loop
  // (session_shares.cc). ---
  friend class ShareNoticeTestPeer;
  base::Expected<> postShareNotice(const shareNoticeRequest& req);
  base::Expected<> shareNoticeChosen(const std::string& id);
  // Once, when the background loops have started after the first load.
  void shareNoticesPageLoaded();
  base::Expected<> openShare(const shareTarget& target);
  void registerShareNoticeCalls(CallTable& table);
  // The share loop with reader; returns when the App closes.
  void sessionShareLoop(const sessionlist::Shares::Reader& reader);
  // REQUIRES: mu_ held. The signed-in control planes of State origins.
  std::vector<sessionlist::sessionShareAccount> shareAccountsLocked() const;

  // --- Local runtime, local provider, host cards, tools and self removal
  // (local_*.cc, runtime_*.cc, windows_services.cc, workstations_host.cc,
  // tools_card.cc, self_removal.cc). ---

  // One read of the local runtime's status, folded into the state and
  // pushed. Does nothing while a managed sign-in holds the App.
  void refreshLocalRuntime();
  // refreshLocalRuntime now and at every wake until the App stops.
  void runtimeStatusLoop();
  // Hides the Docker context finding named name until the runtime runs
  // without it; a name that is not the one shown changes nothing.
  base::Expected<> dismissDockerContext(const std::string& name);
  // Forgets the dismissal unless one was made after generation gen.
  void clearDockerContextDismissal(std::uint64_t gen);

  // The local provider watch: reads at once, then paced by the verdict.
  void watchLocalProvider();
  // One provider read; true when the folded verdict is known.
  bool refreshLocalProvider();
  // The VM platform step from the App's fields. REQUIRES: mu_ held.
  qm::VMPlatformStep foldVMPlatformLocked() const;
  base::Expected<> enableLocalWorkstations();
  base::Expected<> restartWindows();
  bool claimVMPlatform();

  // The claims of the one-at-a-time rule for the runtime and Docker's
  // settings; each pushes when it took or released a claim.
  bool beginRuntimeVerb();
  void endRuntimeVerb();
  bool claimDockerConfig(const std::string& key);
  // Marks the diagnostics busy and resets the record; false (nothing
  // changed) when a bundle is being written already.
  bool startDiagnostics();
  void finishDiagnostics(const std::string& path, const qm::Result& result);

  // The host card, written into the state at every push. REQUIRES: mu_ held.
  std::string workstationsHostLocked() const;
  // Changes the workstations view with change and stores both values.
  base::Expected<> setWorkstationsViewPref(const std::function<void(State&)>& change);
  // Starts the Windows-services loop when the host reads the services.
  bool startWindowsServices();
  void refreshWindowsServices();
  std::uint64_t beginHCSRead();
  bool applyHCSVerdict(std::uint64_t gen, hcsVerdict verdict);
  // REQUIRES: mu_ held.
  bool foldWindowsServicesLocked();

  // The version of each developer tool, published as the state's tools.
  std::map<std::string, qm::ToolReading> tools();

  // The runtime shares panel from the fleet, the provider and the reach.
  // REQUIRES: mu_ held.
  void foldRuntimeSharesLocked();
  // The share choice createLocalRuntime passes: none unless the page sent
  // one that differs from the default and no runtime exists yet.
  std::optional<localruntimeshare::Choice> createShareChoice(const Args& args);
  base::Expected<qm::ShareEdit> foldLocalRuntimeShares(const Args& args);
  base::Expected<std::vector<qm::RuntimeShareFolder>> chooseRuntimeShareFolders();
  base::Expected<> applyLocalRuntimeShares(const Args& args);
  base::Expected<qm::SelfRemovalDialog> selfRemovalPlan(const std::string& kind);
  base::Expected<> startSelfRemoval(const std::string& kind, const std::string& hash);
  // The runtime verbs' common ending: the fleet read, the claim released,
  // the outcome shown and the status read again.
  void finishRuntimeVerb(const qm::Result& result, const std::string& title);

 private:
  friend std::unique_ptr<App> New(Host host);
  // Tests reach the state and the lock through it.
  friend class AppTestPeer;
  explicit App(Host host);

  friend class DispatchTestPeer;
  friend class TerminalRelayTestPeer;
  friend class TerminalPanesTestPeer;
  friend class TerminalTreeTestPeer;
  friend class RouteFlagsTestPeer;
  friend class RelaysTestPeer;
  friend class TerminalDropsTestPeer;

  // --- Drops onto terminal panes (terminal_drops.cc). Every method takes
  // mu_ itself; none expects it held. ---
  // The answer of "terminalDropEnd": the text the page pastes.
  struct terminalDropReply {
    std::string paste{};
    static const base::FieldSet<terminalDropReply>& JSONFields();
  };
  base::Expected<std::string> terminalDropBegin(std::uint64_t relay, const std::string& pane,
                                                const terminaldrop::Manifest& manifest,
                                                std::optional<base::Context> admission);
  base::Expected<std::string> finishTerminalDropBegin(const base::Context& admission,
                                                      std::uint64_t relay, const std::string& pane,
                                                      const terminaldrop::Table::Begun& begun,
                                                      const terminaldrop::Words& words);
  base::Expected<> terminalDropChunk(const std::string& id, int index, std::int64_t offset,
                                     std::string_view chunk);
  base::Expected<terminalDropReply> terminalDropEnd(const std::string& id,
                                                    std::optional<base::Context> admission);
  void terminalDropNotPasted(std::uint64_t relay, const std::string& pane, bool pasted,
                             std::int64_t files);
  // The pane a drop may go to now, or nothing.
  std::optional<terminaldrop::Target> terminalDropTarget(std::uint64_t relay,
                                                         const std::string& pane);
  // True while the shown relay is relay's pane and not closed. REQUIRES: mu_.
  bool terminalDropShownLocked(std::uint64_t relay, const std::string& pane) const;
  std::pair<TerminalUploadReply, qm::Result> terminalUpload(const base::Context& ctx,
                                                            const std::string& ns,
                                                            const std::string& session,
                                                            const std::vector<std::string>& paths);
  void setTerminalDrop(std::uint64_t relay, const std::string& pane, const std::string& phase,
                       const std::string& sentence);
  void setTerminalDropLocked(TerminalDropState drop);
  void clearTerminalDrop(std::uint64_t relay, const std::string& pane);
  void clearTerminalDropState();
  // REQUIRES: mu_. Answers whether there was a drop state.
  bool clearTerminalDropLocked();
  void removeTerminalDrop(const std::shared_ptr<terminaldrop::Drop>& d);
  void removeTerminalDrops();
  void sweepTerminalDrops();

  // The page-call table: the call's value as JSON text, or its failure.
  CallResult dispatch(const std::string& fn, const Args& args);
  // Fills calls_, once, from New; each family registers from its own file.
  void buildCallTable();
  void registerAppCalls(CallTable& table);
  void registerWorkstationCalls(CallTable& table);
  void registerStatusCalls(CallTable& table);
  void registerRelayCalls(CallTable& table);
  void registerBindingCalls(CallTable& table);
  void registerSignInCalls(CallTable& table);

  // Agent sign-in: which login way an agent takes on a workstation, and
  // the command for it (the short one when the pane shows in the app).
  base::Expected<agentSignInPlan> planAgentSignIn(const base::Context& ctx,
                                                  const apiread::Exchange& send,
                                                  const agentSignInTarget& target, bool embedded);
  // Whether this computer forwards port to the target's workstation.
  // REQUIRES: mu_ not held.
  bool forwardsSignInCallback(const agentSignInTarget& target, const api::Object& ws,
                              std::int64_t port);
  // The sign-in terminal's creation, its screen watch and its pane
  // (agentsignin_terminal.cc); its removal (agentsignin_removal.cc).
  // REQUIRES for all: agentSignInMu_ and mu_ not held, except where said.
  signInCreated createAgentSignIn(const base::Context& admission, const apiread::Exchange& send,
                                  const agentSignInTarget& target, int cols, int rows);
  // "signed-in", "waiting" or "manual".
  std::string agentSignInState(const std::string& name, const apiread::Exchange& send);
  base::Expected<terminalOpen> openAgentSignIn(const base::Context& admission,
                                               const std::string& name, bool reconnect,
                                               const std::string& agentWord);
  // An empty name closes whatever attempt is current.
  base::Expected<> closeAgentSignIn(const std::string& name, const apiread::Exchange& send,
                                    bool confirm);
  base::Expected<> finishAgentSignIn(const std::string& name, const apiread::Exchange& send);
  // Drops attempt and removes its session in a background task (in place
  // when the App is closing). REQUIRES: agentSignInMu_ held.
  base::Expected<> retireAgentSignIn(const base::Context& ctx, agentSignInAttempt& attempt,
                                     const apiread::Exchange& send);
  // REQUIRES: agentSignInMu_ held.
  base::Expected<> removePreviousAgentSignIns(
      const base::Context& ctx, const apiread::Exchange& send, const signInAgent& agent,
      const agentSignInTarget& target, const apiread::OriginWrite& write, const std::string& marker,
      const std::string& subject);
  // send, with every "POST" held back while the write gate is closed.
  apiread::Exchange agentSignInExchange(apiread::Exchange send);
  signInTiming signInTimingNow();
  // The Errors page calls, handed to the error log whole.
  CallResult callErrorLog(std::string_view fn, const Args& args);
  // The credential and configuration calls, handed to their packages.
  CallResult callStores(const std::string& fn, const Args& args);
  // The provider connection calls, handed to the GitHub section's flow.
  CallResult callGitHub(const std::string& fn, const Args& args);
  // Evaluates script in the page. REQUIRES: mu_ not held.
  void eval(std::string script) const;
  // Evaluates "window.__qmEnableTerminals()" once.
  void enableTerminalsRoute();
  // Starts the route-flag loop as one task.
  void startRouteFlags();
  // Writes routes decided by the route-flag loop into the state and
  // switches the terminal and file machinery to match. REQUIRES: mu_ and
  // fileOps_ not held.
  void publishRoutes(routeflags::Routes routes);
  // The routes of the state. REQUIRES: mu_ not held.
  routeflags::Routes routeVisibility();
  // What a switch of the routes asks of the terminal tree, the terminal
  // drop table, the file relay host and the transfer engine
  // (route_collaborators.cc).
  // Leaves the terminal tree: answers the work that must run once mu_ is
  // released (empty when there is none). REQUIRES: mu_ held.
  std::function<void()> hideTerminalTreeLocked();
  // Takes the ended terminal drops out of the table and removes their
  // copies. REQUIRES: mu_ not held.
  void removeEndedTerminalDrops();
  // Lets file relays open or not; answers the wait for a relay it detached
  // (empty when there is none). REQUIRES: mu_ held.
  std::function<void()> enableFileRelaysLocked(bool on);
  // Starts the transfers that waited for the Files route.
  // REQUIRES: mu_ not held.
  void resumeWaitingTransfers();

  // Derived keys of the written state (see stateCopyLocked); each is
  // filled by the code that owns the value. REQUIRES: mu_ held.
  void applyRouteDecisions(State& copy);
  void foldWorkstationsHostLocked();
  std::uint64_t errorLogRevisionLocked() const;
  void terminalTreeLocked(State& copy, std::vector<terminaltree::Row>* drawnTree);
  void githubViewLocked(State& copy);
  // Writes the error log's pending entries to its file.
  void flushErrorLog();

  // The relay's steps, in the order a connection meets them.
  struct terminalClaim {
    bool hidden = false;
    bool gone = false;
    std::optional<terminalOpen> current{};
    std::vector<std::shared_ptr<terminalRelay>> displaced{};
    // The relay parked in the new one's place; its timer starts once mu_ is
    // released.
    std::shared_ptr<terminalRelay> parked{};
  };
  terminalClaim claimTerminalRelayLocked(const std::shared_ptr<terminalRelay>& r, bool reconnect);
  void serveTerminalRelay(std::shared_ptr<terminalRelay> r);
  bool claimTerminalConn(const std::shared_ptr<terminalRelay>& r,
                         const std::shared_ptr<base::Socket>& conn);
  // spend is asked once the connection presented the ticket; false when
  // another connection spent it first.
  terminalAdmission admitTerminalConn(const terminalRelay& r, base::Socket& conn,
                                      base::SteadyTime deadline,
                                      const std::function<bool()>& spend);
  void relayTerminal(const std::shared_ptr<terminalRelay>& r,
                     const std::shared_ptr<base::Socket>& conn, terminalWebsocket& ws);
  // True when the child refused input; false when the page's side ended.
  bool pageToChild(terminalChild& child, websocket::Conn& ws);
  void pumpTerminalOut(const std::shared_ptr<terminalRelay>& r,
                       const std::shared_ptr<terminalChild>& child, websocket::Conn& ws,
                       base::Socket& conn);
  void endTerminalRelay(const std::shared_ptr<terminalRelay>& r, std::string_view phase);
  void endTerminalAttach(const std::shared_ptr<terminalRelay>& r, const TerminalAttachEnd& end);
  void endTerminalPage(const std::shared_ptr<terminalRelay>& r);
  void noteTerminalCarried(const std::shared_ptr<terminalRelay>& r);
  // REQUIRES: mu_ held.
  void setTerminalPaneLocked(const terminalRelay& r, std::string_view phase, std::string sentence,
                             std::string end);
  void setTerminalPaneLocked(const TerminalPaneState& pane);
  void clearTerminalPaneLocked();

  // --- Terminal panes (terminal_open.cc, terminal_show.cc, terminal_ends.cc,
  // terminal_park.cc, terminal_rows.cc). Relays returned "to stop" are
  // stopped by the caller once mu_ is released. ---
  using terminalRelays = std::vector<std::shared_ptr<terminalRelay>>;
  void registerTerminalCalls(CallTable& table);
  base::Expected<terminalOpen> openTerminalPane(const TerminalKey& key, std::string pane,
                                                bool reconnect, const base::Context& admission);
  struct terminalShow {
    std::optional<std::int64_t> paneID{};
    static const base::FieldSet<terminalShow>& JSONFields();
  };
  terminalShow showTerminalPane(std::uint64_t id, const TerminalKey& key, const std::string& pane);
  void closeTerminalPane(std::uint64_t id, bool park, std::uint64_t showing);
  std::expected<terminalTarget, terminalPaneRefusal> terminalPaneTarget(const TerminalKey& key,
                                                                        const std::string& pane);
  std::expected<terminalTarget, terminalPaneRefusal> terminalPaneTargetLocked(
      const TerminalKey& key, const std::string& pane) const;
  std::vector<std::int64_t> terminalAheadPanesLocked(const TerminalKey& key,
                                                     const std::string& server,
                                                     std::optional<std::int64_t> shown,
                                                     std::optional<Clock::time_point> started);
  bool terminalGoneLocked(const TerminalKey& key) const;
  terminalRelays endGoneTerminalLocked();
  void markTerminalGoneLocked(terminalRelay& r);
  TerminalPaneState paneStateLocked(const terminalRelay& r, std::string_view phase) const;
  const std::vector<TerminalSession>& terminalRowsLocked() const { return terminalRows_; }
  terminalRelays applyTerminalReadsLocked(fleetRead& read);
  terminalRelays settleTerminalRowsLocked(std::vector<TerminalSession> rows,
                                          const std::set<TerminalKey>& fresh);
  // Tree helpers the panes call.
  bool localSessionsLocked() const { return tree_.localSessions && !tree_.missing; }
  void selectTerminalSessionLocked(const TerminalKey& key, bool select);
  bool sharedTerminalRowLocked(const TerminalKey& key) const;
  void keepTerminalAttachesLocked(const TerminalKey& key);
  void keepTerminalTreeLocked(const std::vector<TerminalSession>& rows);
  void noteTerminalVisitLocked(const TerminalKey& key, const std::string& pane);

  // Ends, labels and retries.
  bool terminalStartingLocked(const terminalRelay& r) const;
  std::string terminalConnectedLabelLocked(const terminalRelay& r) const;
  bool relabelStartedLocked(const terminalRelay& r);
  void settleTerminalStarting();
  std::pair<TerminalPaneState, bool> terminalEndStateLocked(terminalRelay& r,
                                                            const TerminalAttachEnd& end);
  TerminalPaneState terminalWaitLocked(terminalRelay& r, const std::string& reason);
  TerminalPaneState terminalRetryLocked(terminalRelay& r, TerminalPaneState st,
                                        const std::string& cls);
  void terminalPaneEvent(std::uint64_t id, const std::string& event, int server,
                         const std::string& reason, std::int64_t paneID);
  TerminalClientFiles terminalClientFiles() const;

  // Parking and hiding.
  std::pair<terminalRelays, std::shared_ptr<terminalRelay>> replaceShownTerminalLocked(
      const std::shared_ptr<terminalRelay>& r);
  std::pair<terminalRelays, std::shared_ptr<terminalRelay>> leaveShownTerminalLocked(bool park);
  bool terminalParkableLocked(const terminalRelay& r) const;
  void parkTerminalLocked(const std::shared_ptr<terminalRelay>& r);
  void unparkTerminalLocked(const std::shared_ptr<terminalRelay>& r);
  void watchParkedTerminal(const std::shared_ptr<terminalRelay>& r);
  std::optional<terminalOpen> showParkedTerminal(const TerminalKey& key, const std::string& pane,
                                                 const base::Context& admission);
  bool endParkedLocked(const std::shared_ptr<terminalRelay>& r);
  terminalRelays endUnkeptParkedLocked();
  TerminalPaneState terminalRemovedLocked(terminalRelay& r);
  bool terminalRemovedElsewhereLocked(const terminalRelay& r, std::int64_t paneID);
  void hideTerminalPaneLocked(const terminaltree::HiddenPane& h);
  std::vector<TerminalSession> keepTerminalHidesLocked(std::vector<TerminalSession> rows,
                                                       const std::set<TerminalKey>& fresh);
  // Stops relays outside the lock.
  void stopTerminalRelays(const terminalRelays& relays);

  // --- Tree reads (terminal_tree_reads.cc) and the tree's view calls
  // (terminal_tree_view.cc). ---
  struct treeWant {
    bool want = false;
    std::string section{};
    std::uint64_t gen = 0;
  };
  // Takes mu_.
  treeWant treeWanted();
  // May take mu_. REQUIRES: mu_ not held.
  bool localTerminalsWanted(const fleetRead& read);
  void applyTreeLocked(const fleetRead& read);
  std::pair<std::vector<TerminalSession>, bool> applyLocalTerminalsLocked(
      const fleetRead& read, const std::vector<TerminalSession>& last);
  struct sharedPlan {
    std::set<TerminalKey> fresh{};
    std::map<TerminalKey, std::string> origins{};
  };
  sharedPlan sharedReadPlan();
  sharedPlan sharedReadPlanLocked() const;
  // Without mu_: reads the shared sessions of tree.
  std::vector<sharedTerminal> readSharedTerminals(const base::Context& ctx,
                                                  const api::TerminalTree& tree,
                                                  const sharedPlan& plan) const;
  struct sharedApplied {
    std::vector<TerminalSession> rows{};
    std::set<TerminalKey> fresh{};
    bool applied = false;
  };
  sharedApplied applySharedTerminalsLocked(const fleetRead& read,
                                           const std::vector<TerminalSession>& last);
  terminalRelays applySharedTreeReadLocked(const fleetRead& read);
  void readSharedAfter(const fleetRead& read);
  std::vector<terminaltree::Row> drawTreeLocked() const;
  terminaltree::Steps terminalStepsLocked(const std::vector<terminaltree::Row>& drawn,
                                          const TerminalKey& key) const;
  void routeShown(const std::string& id);
  base::Expected<> selectTerminalRow(const std::string& id, const base::Context& admission);
  base::Expected<> collapseTerminalRow(const std::string& id, bool collapsed,
                                       const base::Context& admission);
  std::function<void()> leaveTerminalTree();
  // The relays to stop and the tree's own work once a read was applied.
  void finishTerminalApply(const terminalRelays& stop);

  // --- Tree page calls (terminal_tree_calls.cc). ---
  base::Context terminalAdmissionLocked(const std::optional<base::Context>& admission);
  using treePlan = std::function<terminaltree::JobOr(const terminaltree::TreeRows& rows)>;
  struct treeClaim {
    std::shared_ptr<terminaltree::Job> job{};
    qm::WriteGate gate{};
  };
  base::Expected<treeClaim> claimTreeLocked(const base::Context& admission, const treePlan& plan);
  std::expected<void, callreply::CallError> postTreeJob(
      const base::Context& admission, const std::shared_ptr<terminaltree::Job>& job,
      const qm::WriteGate& gate);
  std::expected<void, callreply::CallError> runTreeAction(const std::string& name, bool closes,
                                                          const base::Context& admission,
                                                          const treePlan& plan);
  std::expected<void, callreply::CallError> newTerminalSession(
      const std::string& id, const std::string& place, const std::string& name, int cols, int rows,
      const std::string& path, const std::string& branch, const std::vector<std::string>& sources,
      const std::string& directory, const base::Context& admission);
  std::expected<void, callreply::CallError> retryTerminalSession(const std::string& id,
                                                                 const base::Context& admission);
  base::Expected<> dismissTerminalSession(const std::string& id, const base::Context& admission);
  std::expected<void, callreply::CallError> renameTerminalSession(const TerminalKey& key,
                                                                  const std::string& name,
                                                                  const base::Context& admission);
  std::expected<void, callreply::CallError> setTerminalPaneTitle(const TerminalKey& key,
                                                                 const std::string& pane,
                                                                 const std::string& title,
                                                                 const base::Context& admission);
  std::expected<void, callreply::CallError> closeTerminalSession(const TerminalKey& key,
                                                                 const base::Context& admission);
  std::expected<void, callreply::CallError> editTerminalSession(const std::string& name,
                                                                const TerminalKey& key,
                                                                const std::string& pane,
                                                                bool forward,
                                                                const base::Context& admission);
  std::expected<void, callreply::CallError> projectAction(const std::string& name,
                                                          const std::string& id,
                                                          const std::string& choice,
                                                          const base::Context& admission);
  base::Expected<std::vector<std::string>> terminalWorktreeSources(const std::string& id,
                                                                   const base::Context& admission);
  void startMoveSender(const std::string& name);
  void sendTreeMoves();
  void readTerminalStatus(fleetRead& read, bool after);
  void settleTerminalTreeLocked(std::uint64_t gen, const fleetRead& read);

  // Written once by New, read freely.
  const Host host_;
  const std::string goos_;
  CallTable calls_;
  // The Errors page log; the missing log until New opens one.
  errorlog::Log errorLog_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  // Ends when Close begins; every loop waits on it.
  base::Context stop_;
  base::CancelFunc closeStop_;
  // Every spawned task.
  base::TaskGroup tasks_;
  std::once_flag startOnce_;
  std::once_flag terminalsEnabledOnce_;

  // The last document sent to the page (push or getState), by delivery.
  // Guarded by deliveredMu_, which is taken alone.
  std::mutex deliveredMu_;
  writtenState delivered_;
  // The size of the last written document, for reserving the next one's room.
  std::atomic<std::size_t> writtenBytes_{0};
  // The workstation rows as last written, by position in State
  // workstations; a push writes again only the rows that differ. Guarded
  // by mu_.
  std::vector<writtenRowRef> rowTexts_;

  // Held shared by file page calls for their whole run and exclusively by
  // publishRoutes, so a switch of the routes waits for running file calls.
  // Taken before mu_.
  std::shared_mutex fileOps_;
  // The status poll's nudge to the route-flag loop after each applied read.
  const std::shared_ptr<routeflags::WakeSignal> flagWake_ =
      std::make_shared<routeflags::WakeSignal>();
  // The route-flag loop's clocks; absent ones are the system's (the wall
  // clock Host's Now when set). Set before Start, never after.
  routeflags::Clocks routeFlagClocks_;

  // Taken before mu_; serialises badge calls.
  std::mutex attentionMu_;
  // The last badge value sent. Guarded by attentionMu_, then mu_.
  bool attention_ = false;

  std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, std::shared_ptr<liveSession>, std::less<>> liveSessions_;
  std::map<std::string, std::shared_ptr<liveSession>, std::less<>> sessionLifetimes_;
  std::map<std::string, sessionStreamEnd, std::less<>> sessionEnds_;
  std::uint64_t sessionUse_ = 0;
  State state_;
  std::uint64_t stateDelivery_ = 0;
  bool stopped_ = false;
  bool quitting_ = false;
  qm::WriteGate gate_;
  TermsState terms_;
  // The admissions of the terminals and files routes' work (dispatch).
  routeflags::Lifetime terminalWrites_;
  routeflags::Lifetime fileWrites_;
  // The user's subject on each signed-in control plane.
  termtree::Subjects subjects_;
  // Cancels the sign-in in progress, if any.
  base::CancelFunc loginCxl_;
  // The sign-in whose verification page was opened already.
  std::uint64_t verifyOpenedGen_ = 0;
  // How the last sign-in ended, for the onboarding step that waits on it.
  struct loginOutcome {
    bool ok = false;
    std::string msg{};
  };
  loginOutcome loginOutcome_;
  // The status-read generation current when the last sign-in succeeded; a
  // read begun after it that finds no signed-in control plane clears the
  // sign-in record.
  std::optional<std::uint64_t> loginDoneRead_;
  std::uint64_t onboardingGen_ = 0;
  // The clock and pause of awaitLogin; set before Start, never after.
  // Empty: the steady clock, and a wait on the stop signal.
  std::function<std::chrono::steady_clock::time_point()> loginClock_;
  std::function<bool(std::chrono::nanoseconds)> loginPause_;
  // Serialises writers of the session view file; taken before mu_.
  std::mutex sessionViewPrefsMu_;
  // Record downloads by id; guarded by mu_. Ids start at 1, never reused.
  std::uint64_t recordNext_ = 0;
  std::map<std::uint64_t, recordRequest> recordCancels_;
  // The session shares shown on the rows; its listing state is guarded by
  // mu_.
  sessionlist::Shares sessionShares_;
  // Its own mutex; never taken together with mu_.
  shareNoticeGate shareNotices_;
  // The one desktop-preferences file of this App.
  qm::preferences::File desktopPrefs_;
  // Runs Close and Quit for quit; joined by the destructor.
  std::thread quitThread_;
  // The attach pool, built by the constructor, stopped by Close.
  std::unique_ptr<terminalpool::Pool> terminals_;
  // The GitHub and MCP section; its mutex comes after mu_.
  std::unique_ptr<githubflow::Flow> github_;
  // Relay numbers given so far, and the shown relay (guarded by mu_).
  std::uint64_t terminalSeq_ = 0;
  std::shared_ptr<terminalRelay> terminalShown_;
  std::shared_ptr<terminalChain> terminalChain_;
  // Parked relays, oldest first.
  terminalRelays parked_;
  struct terminalPaneSeenKey {
    TerminalKey session{};
    std::string server{};
    std::int64_t id = 0;
    friend auto operator<=>(const terminalPaneSeenKey&, const terminalPaneSeenKey&) = default;
  };
  std::map<terminalPaneSeenKey, Clock::time_point> terminalPaneSeen_;
  std::vector<terminaltree::HiddenPane> terminalHidden_;
  bool terminalsAnswered_ = false;
  bool localTerminalsAnswered_ = false;
  // The listed sessions as the page's terminals key carries them, with the
  // fields the page is not sent.
  std::vector<TerminalSession> terminalRows_;
  terminalTreeState tree_;
  // When each shared session was last read successfully.
  std::map<TerminalKey, Clock::time_point> sharedReadAt_;
  // Relays a fleet read found stale, stopped once mu_ is released.
  terminalRelays staleTerminalRelays_;
  // The typed twin of state_.TerminalPane.
  std::optional<TerminalPaneState> terminalPane_;
  // The typed twin of state_.TerminalDrop.
  std::optional<TerminalDropState> terminalDrop_;
  // Drops onto terminal panes in progress; its own mutex, never taken
  // under mu_.
  terminaldrop::Table drops_;

  // The relay hosts and the file client, built by the constructor.
  std::unique_ptr<apirelay::Host> apiRelay_;
  std::unique_ptr<files::RelayHost> fileRelay_;
  std::unique_ptr<files::Engine> fileEngine_;
  // How long an early write-gate question waits for the first status read.
  // Guarded by mu_.
  std::chrono::nanoseconds firstStatusWait_ = std::chrono::seconds(5);

  // --- Status poll and keep-alive fields; guarded by mu_. ---
  friend class StatusTestPeer;
  void applyOriginsLocked(const qm::AuthStatus& st, std::uint64_t gen, Clock::time_point at,
                          bool viaAPI);
  void noteBundledVersionLocked(qm::AuthStatus& st, std::uint64_t gen, bool viaAPI);
  // Moves the first-run marks on; true when the legacy-runtime mark changed.
  bool judgeFirstRunLocked(const qm::AuthStatus& st, bool viaAPI);
  void markStatusRead();
  // Follows a change of the daemon's running state: a new verdict
  // generation, every URL read started so far dropped, and the URL queue
  // emptied when the daemon stopped. True when the state changed.
  bool noteDaemonVerdictLocked(bool running);
  // The tool's version (`version`, 10 s), or empty.
  std::string runBundledVersion();
  // Reports a failed keep-alive start or restart, unless the App is closing.
  void daemonStartFailed(std::string_view what, const qm::Result& r);

  struct bundledVersion {
    std::string version{};
    std::string daemon{};
    std::uint64_t gen = 0;
  };
  struct firstRunMarks {
    bool statusAnswered = false;
    bool signInKnown = false;
    bool fleetAnswered = false;
    bool heldRow = false;
    bool signedIn = false;
  };
  std::uint64_t statusReadGen_ = 0;
  std::uint64_t gateGen_ = 0;
  // The newest status read that failed or was not understood; past gateGen_,
  // what the page shows of the daemon is no longer known to hold.
  std::uint64_t statusFailedGen_ = 0;
  std::uint64_t policyGen_ = 0;
  std::uint64_t termsSignInGen_ = 0;
  bool daemonSkewed_ = false;
  bundledVersion bundled_;
  std::string ownNode_;
  std::optional<std::vector<devicestatus::WorkstationScope>> remoteWorkstationNamespaces_;
  firstRunMarks firstRun_;
  // Closed (its context cancelled) once, after the first status read.
  const std::pair<base::Context, base::CancelFunc> statusRead_ =
      base::WithCancel(base::Context::Background());
  bool statusReadDone_ = false;
  Clock::time_point daemonDownSince_{};
  Clock::time_point daemonSkewSince_{};
  // Daemon starts, stops and restarts under way (keep-alive and page verbs
  // alike); a count, so that one ending never clears another's mark.
  int daemonBusy_ = 0;
  // Page verbs under way; the "daemon" busy key stays while any runs.
  int daemonVerbs_ = 0;
  bool daemonStoppedByUser_ = false;

  // --- Ports page fields; see bindings_reads.h for what guards them. ---
  friend class BindingsTestPeer;
  bindingReads binds_;

  // --- URL opens: the Service owns its reads, loop and page calls, and
  // guards them with mu_ (urlrequests/urlrequests.h). Built once by New.
  friend class URLOpensTestPeer;
  std::unique_ptr<urlrequests::Service> urlOpens_;
  // The daemon-running verdict of the status read, which the URL-open and
  // model-endpoint reads follow; guarded by mu_.
  struct daemonVerdict {
    bool daemonUp = false;
    // Moves with every change of daemonUp.
    std::uint64_t verdictGen = 0;
  };
  daemonVerdict models_;

  // --- Client updates: the Service owns the notice, the check and the
  // installation and their page calls, and guards what it writes with mu_
  // (appupdate/appupdate.h). Built once by New.
  std::unique_ptr<appupdate::Service> updates_;

  // --- Fleet reads fields; guarded by mu_. ---
  friend class FleetTestPeer;
  std::uint64_t beginFleetRead();
  bool applyFleetRead(std::uint64_t readGen, fleetRead& read);
  bool applyTerminalHalfLocked(std::uint64_t readGen, fleetRead& read);
  // The terminal lists of a read: the workstation listing between two
  // status reads, the tree when wanted, this computer's listing when
  // wanted.
  void readTerminalHalf(fleetRead& read);
  bool applyTerminalRead(std::uint64_t readGen, fleetRead& read);
  // The terminal half first (pushed on its own), then the rest.
  void refreshTerminalsFirst();
  // The tree alone: debounced, one reader at a time.
  void queueFleetTree();
  void refreshFleetTree();
  void readFleetTree();
  base::Context fleetReadContextLocked();
  // Sets read's contexts and gives what the read needs of the App.
  fleetReadScope startFleetRead(fleetRead& read);
  void readFleetWorkstations(fleetRead& read, const fleetReadScope& scope);
  void beginFleetKind(fleetRead& read, fleetwatch::Kind kind);
  void beginFleetKindLocked(fleetRead& read, fleetwatch::Kind kind);
  bool finishFleetKindLocked(fleetRead& read, fleetwatch::Kind kind);
  void projectFleetKindLocked(fleetRead& read, fleetwatch::Kind kind, const qm::Result& result);
  void abandonFleetKindsLocked(fleetRead& read);
  // Whether this App reads the lists of kind at all.
  bool fleetKindReadLocked(fleetwatch::Kind kind) const;
  void pollFleet();
  void lookupFleetReferences();
  void openFleetWatch(fleetwatch::Kind kind);
  void acceptFleetFrame(fleetwatch::Kind kind, std::uint64_t attempt, const api::WatchEvent& frame);
  void foldFleetFrames();
  // The models shown as rows, and the runtime model split off them (null
  // when none); a legacy runtime from the reference cache lands in legacy.
  std::pair<std::vector<const qm::Workstation*>, const qm::Workstation*> splitFleetRuntimeLocked(
      std::optional<qm::Workstation>& legacy) const;
  // Points each model whose credential is pending at a copy in copies that
  // carries the time it was first seen pending.
  void notePendingLocked(std::vector<const qm::Workstation*>& models,
                         std::vector<qm::Workstation>& copies);
  // The first-run screen from the marks alone.
  void judgeFirstRunLocked();
  // Asks the runtime status loop for a fresh read, never blocking.
  void wakeRuntimeStatusLocked();

  std::uint64_t fleetReadGen_ = 0;
  std::uint64_t fleetAppliedGen_ = 0;
  std::uint64_t terminalAppliedGen_ = 0;
  fleetLiveState fleetLive_;
  fleetReaders fleetReaders_ = fleetReaders::Real();
  // The workstations of the last successful list, unfolded.
  std::vector<qm::Workstation> fleetWS_;
  // What regroupLocked folded the rows from: the rows' clocks in row order,
  // whose pending models and the runtime point into fleetWS_, pending and
  // legacy, which stay put until the next regroupLocked (every writer of
  // fleetWS_ calls it).
  struct foldedModels {
    std::vector<RowClock> clocks;
    const qm::Workstation* runtime = nullptr;
    std::vector<qm::Workstation> pending;
    std::optional<qm::Workstation> legacy;
  };
  foldedModels folded_;
  // When each pending credential was first seen pending; key origin + "|"
  // + namespace + "/" + name.
  std::map<std::string, Clock::time_point> pendingSeen_;
  // The last applied list could not read some control plane.
  bool fleetOriginUnread_ = false;
  // Wakes of the runtime status loop asked for, counted; the loop takes
  // them from runtimeWake_.
  std::uint64_t runtimeWakes_ = 0;
  placements placement_;
  // Signalled (with mu_) whenever a fleet task ends or the live rows move.
  std::condition_variable fleetChanged_;

  // --- Session rows of the fleet and the session verbs (sessions_*.cc,
  // session_actions.cc); guarded by mu_. ---
  friend class SessionsTestPeer;
  // What a session read starts from.
  struct sessionReadStart {
    std::uint64_t gen = 0;
    std::string search{};
    bool mine = false;
  };
  // The settle kinds of the session verbs.
  enum class settleKind { none = 0, done = 1, stop = 2, resume = 3, reply = 4 };
  using sessionVerb =
      std::function<qm::Result(const base::Context&, const qm::WriteGate&, std::string_view ns,
                               std::string_view name, std::string_view uid)>;
  // Starts a session read: the next session generation and, for a fleet
  // read, its load ticket and read context.
  sessionReadStart beginScopedSessionRead(fleetRead* read);
  // Fills the session half of read. REQUIRES: mu_ not held.
  void readFleetSessions(fleetRead& read);
  // Lands the session half of a fleet read at gen.
  void applySessionHalfLocked(fleetRead& read, std::uint64_t gen);
  // Lands a page read at gen; the settle reads' overlay comes first.
  void applySessionPageLocked(qm::AgentSessionPage page, const std::string& search,
                              std::uint64_t gen, bool fromList, const qm::Result& res);
  void applySessionRowsLocked(qm::AgentSessionPage page, const qm::Result& res,
                              const std::string& search, bool fromList);
  // Rebuilds State sessions from the polled and held rows.
  void decorateSessionsLocked();
  bool applyMoreSessionsLocked(qm::AgentSessionPage page, std::uint64_t startGen);
  bool applyHeldSessionFramesLocked(fleetwatch::Resource& slot);
  void recordMissingSessionLocked(const std::string& key);
  // Forgets everything read under the old search or scope.
  void invalidateSessionQueryLocked();
  std::string sessionScopeLocked() const;
  bool sessionMineLocked() const;
  // The fleet loop's pass over the session watch: held frames, then the
  // page projected from the live rows; true when the rows changed.
  bool foldSessionFramesLocked();
  // Recomputes the time-dependent gates of the shown rows; true when any
  // changed.
  bool refreshSessionClocksLocked();
  // The page calls "loadMoreSessions" and "setSessionSearch".
  CallResult loadMoreSessions();
  void setSessionSearch(const std::string& search);
  // The session verbs, rename and share; each answers once its write has.
  CallResult sessionAction(const std::string& ns, const std::string& name, const std::string& uid,
                           const sessionVerb& verb, settleKind kind);
  void finishSessionAction(const std::string& key, const qm::Result& result);
  CallResult setSessionDisplayName(const std::string& ns, const std::string& name,
                                   const std::string& uid, const std::string& text);
  CallResult shareSession(const std::string& ns, const std::string& name, const std::string& uid,
                          const std::vector<std::string>& subjects, const std::string& level,
                          const std::string& message);
  // --- Settling sessions after actions (session_settle.cc). ---
  friend class SessionSettleTestPeer;
  // Registers a settle request and makes sure the settle loop runs; 0 when
  // nothing was registered (sessions off, a name part empty, no kind, or
  // the App closing).
  std::uint64_t settleSession(const std::string& ns, const std::string& name,
                              const std::string& uid, settleKind kind, std::int64_t pending = 0);
  // Records the stream's receipt of a sent input on request id.
  void setSessionInputReceipt(std::uint64_t id, std::int64_t input, bool accepted,
                              std::int64_t answers, std::uint64_t answersRun);
  void runSessionSettle();
  // REQUIRES: mu_ held. Fences the request's session for a direct read.
  std::uint64_t beginDirectSessionReadLocked(const sessionSettleRequest& req);
  void applyDirectAnswer(sessionDirectAnswer answer);
  void refreshAfterDirect();
  void refreshSessionsAfterDirect();
  // REQUIRES: mu_ held.
  void markSettledRowsLocked(const std::map<std::uint64_t, sessionSettleRequest>& requests,
                             const std::vector<qm::AgentSession>& rows, std::uint64_t gen);
  // REQUIRES: mu_ held. Puts one directly read row in place.
  bool applySettledRowLocked(const std::string& priorUID, const qm::AgentSession& row);
  // The page calls "sendSessionInput" and "addSessionNote".
  base::Expected<> sendSessionInput(const std::string& ns, const std::string& name,
                                    const std::string& input, const std::string& uid);
  base::Expected<> addSessionNote(const std::string& ns, const std::string& name,
                                  const std::string& text, const std::string& uid,
                                  std::uint64_t afterRun, std::uint64_t afterSeq);
  // The attachment claim of a session input or a new session; with no ids
  // nothing is claimed.
  base::Expected<sessionInputClaim> resolveSessionInputAttachments(const std::string& input);
  base::Expected<sessionAttachmentClaim> claimSessionAttachments(
      const std::vector<std::string>& ids);
  // The page call "createSession".
  CallResult createSession(const std::string& requestJSON);

  // --- Session attachments (session_attachments.cc,
  // session_attachment_calls.cc). ---
  friend struct sessionAttachmentClaim;
  friend class SessionAttachmentsTestPeer;
  using dropRef = std::shared_ptr<terminaldrop::Drop>;
  // "chooseSessionAttachments", the attachment drop calls and
  // "discardSessionAttachment".
  void registerSessionAttachmentCalls(CallTable& table);
  CallResult chooseSessionAttachments(const std::vector<std::string>& held);
  CallResult sessionAttachmentDropBegin(const terminaldrop::Manifest& m,
                                        const std::vector<std::string>& held);
  CallResult sessionAttachmentDropChunk(const std::string& id, int index, std::int64_t offset,
                                        std::string_view chunk);
  CallResult sessionAttachmentDropEnd(const std::string& id);
  void discardSessionAttachment(const std::string& id);
  // The ids the composer holds that count against the limits: each once,
  // none that is unknown, discarded or sent. REQUIRES: mu_ not held.
  sessionAttachmentsHeld heldSessionAttachments(const std::vector<std::string>& ids);
  // Adds the file at path (held by drop, if any) as a new attachment.
  // REQUIRES: mu_ not held.
  base::Expected<sessionAttachmentReply> storeSessionAttachment(const std::string& path,
                                                                dropRef drop);
  // Deletes the attachments of ids that are still present; answers the
  // drops no remaining attachment holds. REQUIRES: mu_ held.
  std::vector<dropRef> deleteSessionAttachmentsLocked(const std::vector<std::string>& ids);
  // Of the drops of deleted attachments, those no remaining one holds, each
  // once. REQUIRES: mu_ held.
  std::vector<dropRef> unheldDropsLocked(const std::vector<dropRef>& deleted);
  // Removes a drop's temporary copy, logging a failure. REQUIRES: mu_ not
  // held.
  void removeSessionAttachmentDrop(const dropRef& drop);
  // The sweeper of the attachment drop table, and one pass of it: removes
  // the stale drops' copies; true when the table is empty.
  void sweepSessionAttachmentDrops();
  bool sweepSessionAttachmentDropsOnce();
  // Forgets every attachment and removes every temporary copy (Close).
  void removeSessionAttachments();
  // By id; guarded by mu_.
  std::map<std::string, sessionAttachment> sessionAttachments_;
  // The drops onto the composer in progress; its own mutexes, never
  // taken with mu_.
  terminaldrop::Table sessionAttachmentDrops_;
  // "sendSessionInput", "addSessionNote", the new-session reads and
  // "createSession".
  void registerSessionWriteCalls(CallTable& table);
  void registerSessionCalls(CallTable& table);

  // --- Held sessions and their live streams (session_stream.cc). ---
  friend class LiveSessionsTestPeer;
  using liveRef = std::shared_ptr<liveSession>;
  base::Expected<sessionOpen> openSession(std::string_view ns, std::string_view name,
                                          std::string_view uid);
  base::Expected<sessionOpen> waitSessionOpen(const liveRef& live);
  void closeSession(const std::string& key);
  void stopSession(const liveRef& live);
  base::Expected<sessionStreamState> streamStateOf(std::string_view ns, std::string_view name,
                                                   std::uint64_t after, std::string_view uid);
  // The verdict channel holds one value: null when the hello confirmed the
  // session, else the error the open fails with.
  void readSession(const liveRef& live,
                   const std::shared_ptr<base::Channel<std::shared_ptr<base::Error>>>& verdict);
  bool sessionCanSend(const liveRef& live);
  void finishSessionOpen(const liveRef& live, const std::optional<base::Error>& err,
                         const sessionOpen& result);
  base::Expected<sessionOpen> finishSessionOpenResult(const liveRef& live,
                                                      const std::optional<base::Error>& err,
                                                      const sessionOpen& result);
  void finishSessionStart(const liveRef& live);
  // Follows a session whose attach right was refused through its logs stream.
  base::Expected<> startReadOnlySession(const liveRef& live);
  // A read on a held session; stopping it waits for the release. Empty when
  // the App stopped or the record is no longer held.
  std::function<void()> claimSessionWork(const liveRef& live);
  // One history page before `before` (zero: the newest page).
  base::Expected<sessionHistory> sessionHistoryPage(const base::Context& ctx, std::string_view ns,
                                                    std::string_view name,
                                                    sessionHistoryCursor before,
                                                    std::string_view uid);
  // The newest page and the capabilities of a held session, each under a
  // work claim (session_history.cc).
  base::Expected<sessionHistory> routeSessionHistory(const liveRef& live, const base::Context& ctx);
  std::pair<qm::SessionCapabilities, qm::Result> routeSessionCapabilities(const liveRef& live,
                                                                          const base::Context& ctx);
  base::Expected<sessionHistory> loadOlderSessionHistory(std::string_view ns, std::string_view name,
                                                         std::string_view uid,
                                                         sessionHistoryCursor before);
  base::Expected<sessionHistory> reloadSessionHistory(std::string_view ns, std::string_view name,
                                                      std::string_view uid);
  // Starts the history and capability reads of an open.
  std::shared_ptr<sessionOpenReads> startSessionOpenReads(const liveRef& live);
  // Cancels reads (when started) and waits for them to end.
  void abandonSessionOpenReads(const std::shared_ptr<sessionOpenReads>& reads);
  // Waits for the history, and briefly for the capabilities, and puts them
  // into result.
  void finishSessionOpenReads(sessionOpenReads& reads, sessionOpen& result);
  // The lifetime record of key; empty when none is held.
  liveRef heldSession(const std::string& key);
  void pushSessionLine(const liveRef& live, std::string_view line);
  void markSessionEnded(const liveRef& live);
  void removeSession(const liveRef& live);
  // REQUIRES: mu_ held. The evicted record, to be stopped once mu_ is free.
  liveRef evictSessionLocked();
  // The reader's admission: the record is still the live entry of its key.
  // REQUIRES: mu_ held.
  bool admitReaderLocked(const liveRef& live);
  // REQUIRES: mu_ held.
  void recordClosedLocked(liveSession& live, const base::Error& err);
  // Every held record, taken out of the tables (Close).
  std::vector<liveRef> takeHeldSessions();

  std::uint64_t sessionReadGen_ = 0;
  std::uint64_t sessionAppliedGen_ = 0;
  std::uint64_t sessionsGen_ = 0;
  // The rows of the last applied first page, and the rows shown besides.
  std::vector<qm::AgentSession> sessionsPolled_;
  std::vector<qm::AgentSession> sessionsHeld_;
  std::string sessionsCursor_;
  // The search the page set.
  std::string sessionsSearch_;
  // One set for the App's life; emptied when the signed-in subjects change.
  const std::shared_ptr<qm::promptexcerpts::Set> promptExcerpts_;
  // The settle reads' state: the loop's clock and readers, the live
  // requests, fences of sessions under a direct read, directly read rows,
  // the cancels of direct reads in flight by generation, and pins of held
  // rows.
  sessionsettleread::Deps sessionSettle_;
  std::map<std::uint64_t, sessionSettleRequest> sessionSettles_;
  std::uint64_t sessionSettleNext_ = 0;
  bool sessionSettleRunning_ = false;
  base::CancelFunc sessionSettleCancel_;
  // One slot; a wake offered while one is pending is dropped. Safe alone.
  base::Channel<bool> sessionSettleWake_{1};
  std::map<fleetwatch::Identity, sessionsettleread::Fence> sessionReadFences_;
  std::map<fleetwatch::Identity, sessionsettleread::DirectRow> sessionDirectRows_;
  std::map<std::uint64_t, base::CancelFunc> sessionDirectCancels_;
  std::map<fleetwatch::Identity, std::uint64_t> sessionSettleHeld_;
  bool directRefreshRunning_ = false;
  bool directRefreshDirty_ = false;
  // One creation at a time.
  bool sessionCreating_ = false;

  // --- Workstation actions fields; guarded by mu_. ---
  friend class ActionsTestPeer;
  // Patch the row flags between folds, so the page sees a mark at once.
  void markBusyLocked(const std::string& key, bool busy);
  void markEditorBusyLocked(std::string_view ns, std::string_view name, bool busy);
  // Every row of the page state: the workstations, then the local runtime.
  void eachRowLocked(const std::function<void(Workstation&)>& fn);
  void setBusyLocked(const std::string& key, bool busy);
  void finishBoxAction(const std::string& key, const qm::Result& result, zeroExitNotice notice);
  bool beginEditorAction(const std::string& ns, const std::string& name);
  void finishEditorAction(const std::string& ns, const std::string& name, const qm::Result& result,
                          bool includeOff);
  // Runs one workstation-file action under the busy mark key.
  base::Expected<fileActionAnswer> fileAction(
      const std::string& key, std::string_view refreshLabel,
      const std::function<base::Expected<fileActionAnswer>()>& work);

  // The row the action error belongs to (empty: none), and when it was set
  // (the zero time while there is no message).
  std::string actionErrorRow_;
  Clock::time_point actionErrorAt_{};
  // Moved by every sign-in begun or abandoned, so a late result of an
  // older one is ignored.
  std::uint64_t loginGen_ = 0;

  // --- Agent sign-in; every field guarded by agentSignInMu_, which is taken
  // before mu_, never while mu_ is held. ---
  friend class AgentSignInTestPeer;
  std::mutex agentSignInMu_;
  std::optional<agentSignInAttempt> agentSignIn_;
  std::set<agentSignInCleanupKey> agentSignInCleanup_;
  std::optional<agentSignInWatch> agentSignInWatch_;
  // Empty fields: the App's clock and the removal's own back-off. Set
  // before any sign-in, never after.
  signInTiming signInTiming_;

  // --- Local runtime, provider and host card fields; guarded by mu_ unless
  // said otherwise. ---
  friend class RuntimeTestPeer;
  friend class SignInTestPeer;
  void registerRuntimeCalls(CallTable& table);
  void applyDockerContextOfferLocked();
  // One slot: a wake asked while one is pending is dropped. Safe alone.
  base::Channel<bool> runtimeWake_{1};
  bool runtimeReadFailed_ = false;
  qm::RuntimeReach runtimeReach_;
  dockerContextOffer dockerContextRead_;
  std::string dismissedDockerContext_;
  std::uint64_t dockerContextDismissalGen_ = 0;
  // Serialises writers of the dismissal file; taken before mu_.
  std::mutex dockerContextPrefsMu_;
  // Serialises writers of the workstations view file; taken before mu_.
  std::mutex workstationsViewPrefsMu_;
  std::string vmPlatformRead_;
  std::string vmPlatformEnabled_;
  std::string vmPlatformErr_;
  winsvc::States winServices_;
  bool winServicesRead_ = false;
  hcsVerdict hcs_;
  std::uint64_t hcsReadGen_ = 0;
  std::uint64_t hcsAppliedGen_ = 0;
  // The hash of the plan last shown, by removal kind.
  std::map<std::string, std::string> selfPlans_;
  bool selfStarting_ = false;
  // The provider watch's pause; answers false when the App stopped. Set
  // before Start, never after. Empty: the stop signal's wait.
  std::function<bool(std::chrono::nanoseconds)> providerWait_;
};

// The notes a diagnostics run printed under its archive's path; those that
// say a part is missing carry the tone "warn".
std::vector<DiagnosticsNote> diagnosticsNotes(std::string_view out);

// Builds the App and its first page state. Starts nothing, never fails.
std::unique_ptr<App> New(Host host);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_APP_H_
