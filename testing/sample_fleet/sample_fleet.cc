#include "testing/sample_fleet/sample_fleet.h"

#include <re2/re2.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "base/files/atomic_write.h"
#include "base/gotext/rfc3339.h"
#include "base/gotext/url_escape.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/opssocket/opssocket.h"
#include "internal/cli/localapi/socket_path.h"
#include "internal/featureflag/parse_time.h"
#include "pkg/api/domain.h"
#include "testing/sample_fleet/sample_bindings.h"
#include "testing/sample_fleet/sample_cloud.h"
#include "testing/sample_fleet/sample_documents.h"
#include "testing/sample_fleet/sample_providers.h"
#include "testing/sample_fleet/sample_sessions.h"
#include "testing/sample_fleet/sample_signin.h"
#include "testing/sample_fleet/sample_terminals.h"
#include "testing/sample_fleet/sample_workstation_files.h"

namespace qmtest {
namespace {

using namespace std::chrono_literals;

// The watch stream would be given up by the app after 45 s of silence.
constexpr auto kKeepAlive = 15s;
constexpr auto kSettleTick = 100ms;
constexpr std::string_view kRemoteHeads = "heads-sample";

std::string pathOf(const qm::localapi::Request& r) {
  return r.Target.substr(0, r.Target.find('?'));
}

std::string fleetListPath(std::string_view resource) {
  base::QueryPairs q;
  return pathOf(qm::localapi::FleetPage(resource, q, /*mine=*/true, ""));
}

std::string fleetWatchPath(std::string_view resource) {
  return pathOf(qm::localapi::FleetWatch(resource, 0, "", /*mine=*/true));
}

std::string wsRoot() { return RE2::QuoteMeta("/apis/" + qm::api::WorkstationsGroupVersion()); }

// The namespace and name of an object path matched by one of the patterns
// below; both are single path segments.
bool objectOfPath(const std::string& path, const std::string& pattern, std::string* ns,
                  std::string* name) {
  return RE2::FullMatch(path, pattern, ns, name);
}

std::string readPattern() {
  return wsRoot() + "/namespaces/([a-z0-9-]+)/workstations/([a-z0-9-]+)";
}
// Writes name the origin, and for a control plane also the daemon's
// connection to it: /to/<origin>/... or /to-connection/<origin>/<conn>/...
std::string writeRoot() { return wsRoot() + "/(?:to/[^/]+|to-connection/[^/]+/[^/]+)"; }
std::string mergePattern() {
  return writeRoot() + "/spec-merge/namespaces/([a-z0-9-]+)/workstations/([a-z0-9-]+)";
}
std::string updatePattern() {
  return writeRoot() + "/namespaces/([a-z0-9-]+)/workstations/([a-z0-9-]+)";
}
// A delete names the object like a whole-object write.
std::string deletePattern() { return updatePattern(); }

Response answerOf(const WriteOutcome& w) { return Response::Json(w.status, w.body); }

// Whether something accepts connections on path. A socket file left by a
// daemon that is gone refuses them, and may be replaced.
bool answering(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

ListScript listOf(std::string kind, std::vector<std::string> items, std::int64_t revision) {
  return ListScript{
      .kind = std::move(kind),
      .api_version = qm::api::WorkstationsGroupVersion(),
      .items = std::move(items),
      .metadata =
          nlohmann::json{{"currentRevision", revision}, {"remoteHeads", kRemoteHeads}}.dump(),
      .headers = {{std::string(kListScopesHeader), "owner-self"}},
  };
}

SseStep eventOf(const Change& c) {
  return SseStep::Event(WatchEventDocument(c.deleted ? "DELETED"
                                           : c.added ? "ADDED"
                                                     : "MODIFIED",
                                           c.revision, c.object.dump()));
}

// model, when given, holds the changes the watch replays.
WatchScript watchScript(const FleetModel* model = nullptr) {
  return WatchScript{
      .headers = {{std::string(kWatchScopesHeader), "owner-self"}},
      // As the daemon does, every watch opens with the bookmark of the
      // revision it resumes from, then tells what changed after it; without
      // the bookmark the app never counts the watch as open and lists far
      // more often, and without the changes a row that moved between the
      // list and the watch would stay as the list had it until the next one.
      .opening =
          [model](const RecordedRequest& r) {
            const std::string since = r.QueryValue("sinceRevision").value_or("0");
            std::int64_t revision = 0;
            std::from_chars(since.data(), since.data() + since.size(), revision);
            std::vector<SseStep> steps{SseStep::Event(WatchEventDocument("BOOKMARK", revision))};
            if (model != nullptr) {
              for (const Change& c : model->ChangesSince(revision)) steps.push_back(eventOf(c));
            }
            return steps;
          },
      .keep_alive_every = std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAlive)};
}

// The tool's troubleshoot report of team/api: its toolchain install failed
// and stopped the workstation, a later hook failed without stopping it.
std::string SampleTroubleshootReport() {
  const nlohmann::json doc = {
      {"CurrentState",
       {{{"Kind", "clone"}, {"Target", "repo"}, {"Status", "succeeded"}, {"LastRunID", 11}},
        {{"Kind", "install"},
         {"Target", "toolchain"},
         {"Status", "failed"},
         {"LastRunID", 12},
         {"UpdatedAt", "2026-12-01T09:14:02Z"}},
        {{"Kind", "hook"},
         {"Target", "post-start"},
         {"Status", "failed"},
         {"LastRunID", 14},
         {"UpdatedAt", "2026-12-01T09:15:40Z"}}}},
      {"History",
       {{{"Kind", "clone"}, {"Target", "repo"}, {"ID", 11}, {"Status", "succeeded"}},
        {{"Kind", "install"},
         {"Target", "toolchain"},
         {"ID", 12},
         {"Status", "failed"},
         {"StartedAt", "2026-12-01T09:13:55Z"},
         {"Stdout", "Reading package lists...\n"},
         {"Stderr", "E: Unable to locate package golang-1.23\n"},
         {"ExitCode", 100}},
        {{"Kind", "hook"},
         {"Target", "post-start"},
         {"ID", 14},
         {"Status", "failed"},
         {"StartedAt", "2026-12-01T09:15:38Z"},
         {"Stderr", "cache server unreachable, continuing without it\n"},
         {"Detail", "the hook is marked optional"},
         {"ExitCode", 7},
         {"NonFatal", true}}}},
  };
  return doc.dump(2) + "\n";
}

}  // namespace

base::Expected<std::unique_ptr<SampleFleet>> SampleFleet::Start(SampleFleetOptions options) {
  namespace fs = std::filesystem;
  if (options.home.empty() || !fs::path(options.home).is_absolute()) {
    return base::Fail(base::Error("the sample fleet needs an absolute home folder"));
  }
  std::error_code ec;
  fs::create_directories(options.home, ec);
  if (ec) {
    return base::Fail(base::Error("could not make the home folder",
                                  base::Error(options.home + ": " + ec.message())));
  }
  const std::string socket = qm::localapi::socketPath("darwin", options.home);
  const fs::path dir = fs::path(socket).parent_path();
  if (!fs::exists(dir)) {
    // A relocated socket's folder must be the user's alone.
    fs::create_directories(dir, ec);
    if (!ec) fs::permissions(dir, fs::perms::owner_all, ec);
    if (ec) {
      return base::Fail(base::Error("could not make the socket's folder",
                                    base::Error(dir.string() + ": " + ec.message())));
    }
  }
  if (fs::exists(fs::symlink_status(socket))) {
    if (answering(socket)) {
      return base::Fail(base::Error("another daemon already answers on " + socket));
    }
    fs::remove(socket, ec);
  }
  auto daemon = FakeDaemon::Start({.socket_path = socket});
  if (!daemon) return base::Fail(base::Error("could not serve the daemon socket", daemon.error()));

  std::unique_ptr<SampleFleet> fleet(new SampleFleet(std::move(options), std::move(*daemon)));
  fleet->ServeRoutes();
  fleet->WriteTool();
  fleet->ServeFiles();
  fleet->loops_.Go([f = fleet.get()] { f->SettleLoop(); });
  fleet->loops_.Go([f = fleet.get()] { f->ToolLoop(); });
  return fleet;
}

SampleFleet::SampleFleet(SampleFleetOptions options, std::unique_ptr<FakeDaemon> daemon)
    : options_(std::move(options)),
      model_(std::make_unique<FleetModel>(options_.fleet, std::chrono::system_clock::now,
                                          options_.settle)),
      daemon_(std::move(daemon)) {}

SampleFleet::~SampleFleet() { Stop(); }

void SampleFleet::Stop() {
  stopping_.second();
  loops_.Close();
  loops_.Wait();
  if (files_daemon_) files_daemon_->Stop();
  daemon_->Stop();
}

void SampleFleet::ServeFiles() {
  const std::string socket = qm::opssocket::SocketPath(options_.home);
  std::error_code ec;
  std::filesystem::remove(socket, ec);
  auto daemon = FakeDaemon::Start({.socket_path = socket});
  // Without it the Files route says no daemon runs, which is a state too.
  if (!daemon) return;
  files_daemon_ = std::move(*daemon);
  for (const nlohmann::json& w : model_->Objects()) {
    const auto ns = w["metadata"].value("namespace", "");
    const auto name = w["metadata"].value("name", "");
    auto tree = std::make_unique<FakeFiles>(*files_daemon_, ns, name, "/home/dev");
    tree->AddFile("/home/dev/README.md", "# " + name + "\n\nA sample workstation.\n");
    tree->AddFile("/home/dev/project/main.go", "package main\n\nfunc main() {}\n");
    tree->AddFile("/home/dev/project/go.mod", "module example.test/" + name + "\n");
    tree->AddFolder("/home/dev/notes");
    files_.push_back(std::move(tree));
  }
}

std::string SampleFleet::ToolDir() const { return options_.home + "/bin"; }

std::string SampleFleet::StartLine() const {
  return "qm-sample-fleet: serving " + std::to_string(model_->Objects().size()) +
         " workstations on " + SocketPath() +
         "; start the app with: QUARRYMINT_HOME=" + options_.home + " PATH=" + ToolDir() +
         ":$PATH scripts/run -open";
}

void SampleFleet::ServeRoutes() {
  FakeDaemon& d = *daemon_;
  // First, so that every other route shadows it.
  d.Handle(Route::Prefix("", "/"), [note = options_.Note](const RecordedRequest& r) {
    if (note) note("no answer for " + r.method + " " + r.target);
    return Response::Text(404, "404 page not found");
  });
  // Early, so that every route of the fleet itself shadows the stores'.
  stores_ = std::make_unique<SampleStores>();
  stores_->Serve(d, [model = model_.get()] { return model->Snapshot().second; });
  ServeSampleProviders(d);
  ServeSampleCloud(d, [model = model_.get()] { return model->Objects(); });

  const SampleAccount account{
      .home = options_.home, .version = options_.version, .pid = static_cast<int>(::getpid())};
  d.Handle(Route::Exact("GET", std::string(kDeviceStatusPath)),
           [account, this](const RecordedRequest& r) {
             SampleAccount now = account;
             now.signedIn = signed_in_.load();
             return Response::Json(200, DeviceStatusDocument(now, r.headers));
           });

  // The sample control plane has flags; any other origin (the empty one
  // before sign-in included) has none, as a control plane without a flag
  // document answers.
  d.Handle(Route::Exact("GET", pathOf(qm::localapi::FlagDocument(""))),
           [](const RecordedRequest& r) {
             if (r.QueryValue("origin") != kSampleOrigin) {
               return Response::Status(404, "FlagDocumentAbsent", "no flag document");
             }
             const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now());
             return Response::Json(200, SampleFlagDocument())
                 .WithHeader("Quarrymint-Time", qm::featureflag::FormatTime(now));
           });

  bindings_ = std::make_unique<SampleBindings>(options_.home);
  bindings_->Serve(d);
  signIn_ = std::make_unique<SampleSignIn>(model_.get());
  sessions_ = std::make_unique<SampleSessions>();
  terminals_ = std::make_unique<SampleTerminals>(options_.terminal_shared_after);
  signIn_->Serve(d);
  models_ = std::make_unique<SampleModels>(options_.home);
  models_->Serve(d);

  FleetModel* model = model_.get();
  d.Handle(Route::Exact("GET", fleetListPath("workstations")), [model](const RecordedRequest& r) {
    auto [revision, objects] = model->Snapshot();
    std::vector<std::string> items;
    for (const nlohmann::json& o : objects) items.push_back(o.dump());
    ListPager pager(listOf("WorkstationList", std::move(items), revision));
    return pager.Page(r);
  });
  workstation_watch_ =
      d.ServeWatch(Route::Exact("GET", fleetWatchPath("workstations")), watchScript(model));
  // The user's agent sessions and terminal sessions.
  for (const char* resource : {"agentsessions", "terminalsessions"}) {
    const bool agents = std::string_view(resource) == "agentsessions";
    SampleSignIn* signIn = signIn_.get();
    const SampleTerminals* terminals = terminals_.get();
    const SampleSessions* agentSessions = sessions_.get();
    d.Handle(Route::Exact("GET", fleetListPath(resource)),
             [model, agents, signIn, terminals, agentSessions](const RecordedRequest& r) {
               std::vector<std::string> items;
               if (agents) {
                 items = agentSessions->Objects();
               } else {
                 items = terminals->Objects();
                 for (std::string& o : signIn->Objects()) items.push_back(std::move(o));
               }
               ListPager pager(listOf("List", std::move(items), model->Revision()));
               return pager.Page(r);
             });
    d.ServeWatch(Route::Exact("GET", fleetWatchPath(resource)), watchScript());
  }
  sessions_->Serve(d);
  ServeSampleSessionShares(d, [stores = stores_.get()](const RecordedRequest& r) {
    return stores->List(r, "grants", "team");
  });
  terminals_->Serve(d);

  // The defaults a new session on a workstation starts from.
  d.Handle(
      Route::Regex("GET", readPattern() + "/resolved-configuration"),
      [model](const RecordedRequest& r) {
        std::string ns, name;
        objectOfPath(r.path, readPattern() + "/resolved-configuration", &ns, &name);
        if (!model->Object(ns, name)) {
          return Response::Status(404, "NotFound", "workstations \"" + name + "\" not found");
        }
        const nlohmann::json doc = {
            {"workstation", ns + "/" + name},
            {"effectiveConfigHash", "sample"},
            {"appliedConfigs", nlohmann::json::array()},
            {"effective",
             {{"agent", "coder"}, {"model", "large"}, {"modelParams", {{"effort", "medium"}}}}}};
        return Response::Json(200, doc.dump());
      });
  d.Handle(Route::Regex("GET", readPattern()), [model](const RecordedRequest& r) {
    std::string ns, name;
    objectOfPath(r.path, readPattern(), &ns, &name);
    std::optional<nlohmann::json> obj = model->Object(ns, name);
    if (!obj) {
      return Response::Status(404, "NotFound", "workstations \"" + name + "\" not found");
    }
    return Response::Json(200, obj->dump());
  });
  d.Handle(Route::Regex("POST", mergePattern()), [this, model](const RecordedRequest& r) {
    std::string ns, name;
    objectOfPath(r.path, mergePattern(), &ns, &name);
    WriteOutcome w = model->MergeSpec(ns, name, r.body);
    if (w.change) Publish({*w.change});
    return answerOf(w);
  });
  d.Handle(Route::Regex("PUT", updatePattern()), [this, model](const RecordedRequest& r) {
    std::string ns, name;
    objectOfPath(r.path, updatePattern(), &ns, &name);
    WriteOutcome w = model->ReplaceSpec(ns, name, r.body);
    if (w.change) Publish({*w.change});
    return answerOf(w);
  });
  d.Handle(Route::Regex("DELETE", deletePattern()), [this, model](const RecordedRequest& r) {
    std::string ns, name;
    objectOfPath(r.path, deletePattern(), &ns, &name);
    std::optional<Change> gone = model->Delete(ns, name);
    if (!gone) return Response::Status(404, "NotFound", "workstations \"" + name + "\" not found");
    Publish({*gone});
    // The last state, without a deletion time: the delete is done.
    return Response::Json(200, gone->object.dump());
  });
}

void SampleFleet::WriteTool() {
  std::error_code ec;
  std::filesystem::create_directories(ToolDir(), ec);
  tool_ = std::make_unique<FakeTool>(ToolDir(), "qm");
  FakeTool& t = *tool_;
  const SampleAccount account{
      .home = options_.home, .version = options_.version, .pid = static_cast<int>(::getpid())};
  t.On(Match::Exact({"version"}), {.out = "qm " + options_.version + "\n"});
  // The last update check found a newer release; checking again finds the
  // same, and records its time as the tool does, so the app reads a fresh
  // answer rather than a check that never ran. Installing it here changes
  // nothing.
  if (options_.offer_update) {
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const std::string record = options_.home + "/client-update.json";
    (void)base::WriteFileAtomic(
        record, ClientUpdateRecordDocument(account, base::FormatRFC3339(now)), 0600);
    const std::string again = options_.home + "/sample-client-update.template";
    (void)base::WriteFileAtomic(again, ClientUpdateRecordDocument(account, "@CHECKED_AT@"), 0600);
    t.On(Match::Exact({"version", "--check"}),
         {.exec = {"/bin/sh", "-c",
                   "sed \"s/@CHECKED_AT@/$(date -u +%Y-%m-%dT%H:%M:%S.%NZ)/\" \"$1\" > \"$2.new\" "
                   "&& mv \"$2.new\" \"$2\"",
                   "sh", again, record}});
  } else {
    t.On(Match::Exact({"version", "--check"}), {});
  }
  t.On(Match::Exact({"upgrade"}), {.out = "The sample fleet has nothing to install.\n"});
  t.On(Match::Prefix({"auth", "status"}), {.out = ToolAuthStatusDocument(account)});
  t.On(Match::Exact({"docs", "--url"}), {.out = "https://docs.hub.example.test\n"});
  t.On(Match::Prefix({"terminal", "attach"}), SampleTerminalAttach());
  t.On(Match::Prefix({"terminal", "upload"}), SampleTerminalUpload());
  InstallSampleSessionWrites(t);
  // A sign-in shows its code for a while, then succeeds.
  t.On(Match::Prefix({"auth", "login"}),
       {.lines = {R"({"event":"device_code","user_code":"WDJB-MJHT",)"
                  R"("verification_uri":"https://hub.example.test/device"})",
                  R"({"event":"success"})"},
        .line_pause = std::chrono::seconds(20)});
  const std::vector<nlohmann::json> objects = model_->Objects();
  InstallSampleWorkstationFiles(t, options_.home, objects);
  nlohmann::json all = nlohmann::json::array();
  for (const nlohmann::json& o : objects) all.push_back(o);
  // The tool's list is the fleet as it was at start: the app reads through
  // the daemon, which is always up here.
  t.On(Match::Prefix({"workstation", "get"}), {.out = all.dump(2) + "\n"});
  // The sample computer has no VS Code, so opening one says so.
  t.On(Match::Prefix({"workstation", "code"}),
       {.err = "Error: VS Code is not installed on this computer (no \"code\" command on PATH)\n",
        .exit_code = 1});
  // Whether a name is taken, as a create from a file asks before it applies
  // the file: the fleet's names at start are.
  for (const nlohmann::json& o : model_->Objects()) {
    const std::string ns = o["metadata"]["namespace"], name = o["metadata"]["name"];
    t.On(Match::Exact({"get", "workstation", name, "--namespace=" + ns, "-o", "json"}),
         {.out = o.dump(2) + "\n"});
  }
  t.On(Match::Prefix({"get", "workstation"}),
       {.err = "Error: that workstation is not found in namespace\n", .exit_code = 1});
  urls_ = std::make_unique<SampleURLOpens>(options_.home + "/sample-urls");
  urls_->Install(t);
  bindings_->Install(t);
  models_->Install(t);
  // The local runtime card's findings, a diagnostics bundle and the plans of
  // a reset and the uninstalls. A confirmed removal runs this fake tool,
  // which removes nothing. The findings live in a file, so a fix the tool
  // makes is gone from the next status: each fix takes its finding out.
  const std::string status = options_.home + "/sample-runtime-status.txt";
  const std::string running =
      "Running (Docker 27.1, 4 CPUs, 8 GiB)\n"
      "  Existing: Docker Desktop (at /var/run/docker.sock)\n";
  const std::string repair =
      "  Repair: credsStore points at a missing helper (fix: qm local-runtime repair-docker)\n";
  const std::string context =
      "  Context: Docker's current context is \"desktop-linux\", so docker commands do not "
      "reach this runtime (fix: qm local-runtime use-docker-context)\n";
  (void)base::WriteFileAtomic(status, running + repair + context, 0600);
  t.On(Match::Exact({"local-runtime", "status"}), {.exec = {"/bin/cat", status}});
  auto fix = [&](const std::string& finding, const std::string& said) {
    return Reply{.exec = {"/bin/sh", "-c", "sed -i \"/^  $1:/d\" \"$2\" && printf '%s\\n' \"$3\"",
                          "sh", finding, status, said}};
  };
  t.On(Match::Exact({"local-runtime", "repair-docker"}),
       fix("Repair", "Repaired Docker's settings: credsStore removed."));
  t.On(Match::Exact({"local-runtime", "use-docker-context"}),
       fix("Context", "Docker now uses the context quarrymint."));
  // The daily usage summary switch writes the settings the app reads back.
  for (const bool on : {true, false}) {
    t.On(Match::Exact({"telemetry", on ? "on" : "off"}),
         {.exec = {"/bin/sh", "-c", "printf '%s\\n' \"$1\" > \"$2\"", "sh",
                   std::string(R"({"on":)") + (on ? "true" : "false") + R"(,"answered":true})",
                   options_.home + "/telemetry.json"}});
  }
  // team/api stopped after its setup failed: one step failed for good, an
  // optional one only warned. Every other workstation reports nothing failed.
  t.On(Match::Exact({"workstation", "troubleshoot", "--namespace=team",
                     "--workstation-uid=uid-team-api", "--json", "--failed", "--", "api"}),
       {.out = SampleTroubleshootReport()});
  t.On(Match::Prefix({"workstation", "troubleshoot"}),
       {.out = std::string(R"({"CurrentState":[],"History":[]})") + "\n"});
  t.On(Match::Prefix({"troubleshoot"}),
       {.out = "diagnostics written to " + options_.home +
               "/quarrymint-diagnostics.zip\n  daemon log\n  model runner: INCOMPLETE (not "
               "running)\n",
        .exit_code = 1});
  for (const std::string kind : {"reset", "uninstall"}) {
    t.On(Match::Exact({"self", kind, "--dry-run"}),
         {.out = "Would remove:\n  " + options_.home + "\nPlan hash: 0123456789ab\n"});
  }
  t.On(Match::Exact({"self", "uninstall", "--dry-run", "--remove-data"}),
       {.out = "Would remove:\n  " + options_.home + "\n  the app\nPlan hash: ba9876543210\n"});
  t.Default({});
}

std::optional<Change> SampleFleet::madeBy(const Invocation& run) {
  const std::vector<std::string>& a = run.args;
  // copy workstation SOURCE NAME -n NS ...
  if (a.size() >= 6 && a[0] == "copy" && a[1] == "workstation" && a[4] == "-n") {
    return model_->Add(a[5], a[3], a[2]);
  }
  // apply --filename=PATH: the file names the workstation it makes.
  if (a.size() >= 2 && a[0] == "apply" && a[1].starts_with("--filename=") && run.file) {
    std::string ns, name;
    if (RE2::PartialMatch(run.file->content, R"((?m)^  name: ([a-z0-9-]+)$)", &name) &&
        RE2::PartialMatch(run.file->content, R"((?m)^  namespace: ([a-z0-9-]+)$)", &ns)) {
      return model_->Add(ns, name);
    }
  }
  return std::nullopt;
}

void SampleFleet::Publish(const std::vector<Change>& changes) {
  std::vector<SseStep> steps;
  for (const Change& c : changes) steps.push_back(eventOf(c));
  if (!steps.empty()) workstation_watch_->Push(std::move(steps));
}

void SampleFleet::SettleLoop() {
  const base::Context& ctx = stopping_.first;
  while (ctx.Wait(kSettleTick)) Publish(model_->Settle());
}

void SampleFleet::ToolLoop() {
  const base::Context& ctx = stopping_.first;
  std::size_t seen = 0;
  while (tool_->WaitForInvocations(ctx, seen + 1)) {
    const std::vector<Invocation> runs = tool_->Invocations();
    for (; seen < runs.size(); ++seen) {
      // workstation start|stop|restart NAME -n NS; workstation delete NAME -n NS -y
      const std::vector<std::string>& a = runs[seen].args;
      urls_->Act(a);
      bindings_->Act(runs[seen]);
      models_->Act(a);
      if (a.size() >= 2 && a[0] == "auth" && (a[1] == "logout" || a[1] == "login")) {
        signed_in_ = a[1] == "login";
      }
      if (std::optional<Change> made = madeBy(runs[seen])) {
        Publish({*made});
        continue;
      }
      if (a.size() < 5 || a[0] != "workstation" || a[3] != "-n") continue;
      std::optional<Change> c =
          a[1] == "delete" ? model_->Delete(a[4], a[2]) : model_->Power(a[4], a[2], a[1]);
      if (c) Publish({*c});
    }
  }
}

}  // namespace qmtest
