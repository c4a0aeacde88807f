// The loopback relays and the file client as the App hands them what they
// need: their configuration sources, the file-operations socket, the wait
// for the first status read, and the page calls that open and close them.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json/write.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/relaysecurity/relaysecurity.h"
#include "desktop/internal/files/more_sentence.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/home.h"
#include "internal/cli/localapi/opssocket/opssocket.h"

namespace qm::bridge {

namespace {

// The answer of the two transfer calls when their admission has already ended.
const base::Error errFilesHidden{"the Files route is hidden"};

}  // namespace

// Used by both relay configurations. An empty origin is admitted, and any other must equal an
// entry of TerminalOrigins byte for byte, so a difference in letter case is enough to refuse it.
bool App::admitOrigin(const std::string& origin) const {
  if (origin.empty()) return true;
  return std::ranges::find(host_.TerminalOrigins, origin) != host_.TerminalOrigins.end();
}

// Blocks the calling thread, so it must not be called with mu_ held: it takes that lock itself. It
// reports nothing about which event ended the wait, and callers read the state afterwards as it
// then stands.
void App::awaitFirstStatusRead() {
  base::Context started;
  std::chrono::nanoseconds wait;
  {
    // The lock covers only the two copies. Holding it through the wait would keep out whoever
    // needs the state, for up to the whole wait.
    std::lock_guard lock(mu_);
    started = statusRead_.first;
    wait = firstStatusWait_;
  }
  // A zero or negative wait switches the waiting off.
  if (wait <= std::chrono::nanoseconds::zero()) return;
  // Whichever comes first: the first read, the App's stop, the time.
  auto [either, cancel] = base::WithTimeout(started, wait);
  base::Defer end(cancel);
  // The timeout context already ends with its parent, the first status read, or with the time.
  // Cancelling it from stop_ adds the third way out, so closing the App does not have to sit out a
  // long wait.
  auto onStop = stop_.OnDone(cancel);
  either.WaitDone();
}

apirelay::Config App::apiRelayConfig() {
  apirelay::Config c;
  c.Socket = qm::apiSocket();
  c.Admit = [this](const std::string& origin) { return admitOrigin(origin); };
  c.QuoteOrigin = [](std::span<const std::string> v) { return relaysecurity::QuotedOrigin(v); };
  // The wait comes first so that the gate is read after the first status read where that arrives
  // in time. After a timeout the gate is read as it stands.
  c.Gate = [this] {
    awaitFirstStatusRead();
    return writeGate().Open();
  };
  c.Spawn = [this](std::function<void()> fn) { return spawn(std::move(fn)); };
  return c;
}

// The socket path is fixed when the configuration is built, while Enabled looks at the state at
// each call. A configuration already handed out therefore follows a later change of the Files
// route.
files::RelayConfig App::relayConfig(const std::string& ns, const std::string& ws) {
  files::RelayConfig c;
  c.Namespace = ns;
  c.Workstation = ws;
  c.Socket = filesSocket();
  c.Admit = [this](const std::string& origin) { return admitOrigin(origin); };
  c.Enabled = [this] {
    std::lock_guard lock(mu_);
    return state_.Routes.Files;
  };
  c.QuoteOrigin = [](std::span<const std::string> v) { return relaysecurity::QuotedOrigin(v); };
  c.Spawn = [this](std::function<void()> fn) { return spawn(std::move(fn)); };
  return c;
}

// A path set by the host wins, and only an empty one falls back to the socket under the home
// directory.
std::string App::filesSocket() const {
  if (!host_.FilesSocket.empty()) return host_.FilesSocket;
  return opssocket::SocketPath(qm::Home());
}

base::Expected<std::string> App::openAPIRelay() { return apiRelay_->Open(); }

base::Expected<files::OpenedRelay> App::openFiles(const std::string& ns, const std::string& ws,
                                                  std::optional<base::Context> admission) {
  // Without an admission the opening is bound to the App's own context instead.
  return fileRelay_->OpenContext(admission ? *admission : ctx_, ns, ws);
}

void App::publishFileTransfers(std::vector<RawJSON> records, std::int64_t more) {
  {
    // The records, the count and its sentence change under one lock, so a reader holding mu_ never
    // sees a count with the sentence of another. The block ends before push, which runs without
    // this lock.
    std::lock_guard lock(mu_);
    state_.FileTransfers = std::move(records);
    state_.FileTransfersMore = more;
    state_.FileTransfersMoreText = files::MoreSentence(more);
  }
  push();
}

// Hands back the function that SetEnabled returns without running it. The caller has to call it,
// as buildRelays does with its own after letting go of mu_.
std::function<void()> App::enableFileRelaysLocked(bool on) { return fileRelay_->SetEnabled(on); }

// Each handler answers with JSON text or, through fail, with the error turned into a call error.
// The handlers capture this, so the table must not be used after the App is gone.
void App::registerRelayCalls(CallTable& table) {
  const auto fail = [](const base::Error& err) -> CallResult {
    return std::unexpected(callreply::CallError(err));
  };
  table.Add("openAPIRelay", [this, fail](const Call&) -> CallResult {
    auto url = openAPIRelay();
    if (!url) return fail(url.error());
    return base::ToJSON(nlohmann::json{{"url", *url}});
  });
  table.Add("openFiles", [this, fail](const Call& c) -> CallResult {
    auto opened = openFiles(argStr(c.args, 0), argStr(c.args, 1), c.fileAdmission);
    if (!opened) return fail(opened.error());
    return base::ToJSON(nlohmann::json{{"id", opened->id}, {"url", opened->url}});
  });
  table.Add("closeFiles", [this](const Call& c) -> CallResult {
    // The id stays 0 if arg stores nothing, and the page gets true whatever Close finds.
    std::uint64_t id = 0;
    arg(c.args, 0, id);
    fileRelay_->Close(id);
    return std::string(kAnswerTrue);
  });
  table.Add("fileRelayUnreachable", [](const Call&) -> CallResult {
    files::NoteUnreachable();
    return std::string(kAnswerTrue);
  });
  table.Add("chooseFileUpload", [this, fail](const Call& c) -> CallResult {
    const bool folders = argBool(c.args, 3);
    auto chosen = fileEngine_->ChooseUpload(files::Target{argStr(c.args, 0), argStr(c.args, 1)},
                                            argStr(c.args, 2), folders, c.fileAdmission);
    if (!chosen) return fail(chosen.error());
    // The success of the call was checked above, so this tests the bool it holds. The page can
    // thus tell three outcomes apart: an error, true and false.
    return std::string(*chosen ? "true" : "false");
  });
  table.Add("chooseFileSave", [this, fail](const Call& c) -> CallResult {
    const bool archive = argBool(c.args, 3);
    auto chosen = fileEngine_->ChooseSave(files::Target{argStr(c.args, 0), argStr(c.args, 1)},
                                          argStr(c.args, 2), archive, c.fileAdmission);
    if (!chosen) return fail(chosen.error());
    return std::string(*chosen ? "true" : "false");
  });
  // The two transfer calls run under the shared file lock that dispatch
  // takes, so a hidden route is seen here or the call ends before it hides.
  table.Add("fileTransferAction", [this, fail](const Call& c) -> CallResult {
    if (c.fileAdmission.Done()) return fail(errFilesHidden);
    fileEngine_->Act(argStr(c.args, 0), argStr(c.args, 1));
    return std::string(kAnswerTrue);
  });
  table.Add("fileTransferChoice", [this, fail](const Call& c) -> CallResult {
    if (c.fileAdmission.Done()) return fail(errFilesHidden);
    std::vector<std::string> ids;
    arg(c.args, 0, ids);
    fileEngine_->Settle(ids, argStr(c.args, 1), argBool(c.args, 2));
    return std::string(kAnswerTrue);
  });
  table.Add("lookUpFile", [this, fail](const Call& c) -> CallResult {
    // The arguments are namespace, workstation, method and path, as in ["ns1","w1","GET","/info"].
    // The admission goes along, so the lookup is tied to it.
    auto answer =
        fileEngine_->Lookup(c.fileAdmission, files::Target{argStr(c.args, 0), argStr(c.args, 1)},
                            argStr(c.args, 2), argStr(c.args, 3));
    if (!answer) return fail(answer.error());
    return base::ToJSON(
        nlohmann::json{{"status", answer->status}, {"type", answer->type}, {"body", answer->body}});
  });
}

// The relay hosts come first because the switch below needs fileRelay_. They are given functions,
// not finished configurations, so a configuration is built from the App's values at the time it is
// asked for.
void App::buildRelays() {
  apiRelay_ = std::make_unique<apirelay::Host>(ctx_, [this] { return apiRelayConfig(); });
  fileRelay_ = std::make_unique<files::RelayHost>(
      ctx_, [this](const std::string& ns, const std::string& ws) { return relayConfig(ns, ws); });
  bool files;
  {
    std::lock_guard lock(mu_);
    files = state_.Routes.Files;
  }
  // The second pair of parentheses runs the function SetEnabled returns. It runs after the lock
  // block, on the copied flag.
  fileRelay_->SetEnabled(files)();
  // Reads state_ without locking, so it may be called only where mu_ is already held. It is meant
  // for spawn's check and not for use on its own.
  const auto filesShown = [this] { return state_.Routes.Files; };
  fileEngine_ = std::make_unique<files::Engine>(files::Config{
      .Socket = [this] { return filesSocket(); },
      .Spawn = [this](std::function<void()> fn) { return spawn(std::move(fn)); },
      .Publish =
          [this](std::vector<files::Record> records, std::int64_t more) {
            // Each record becomes its JSON text here, in the same order, so the state holds text
            // and needs to know nothing of the record's layout.
            std::vector<RawJSON> rows;
            rows.reserve(records.size());
            for (const files::Record& r : records) rows.push_back(RawJSON{files::RecordJSON(r)});
            publishFileTransfers(std::move(rows), more);
          },
      // Both checks run under the App lock, inside spawn.
      .StartTransfer = [this, filesShown](
                           std::function<void()> fn) { return spawn(std::move(fn), filesShown); },
      .StartAdmittedTransfer =
          [this, filesShown](const base::Context& admission, std::function<void()> fn) {
            // The admission is captured by copy, so the check still has it when spawn runs it. A
            // transfer starts only if the route is shown and the admission has not ended.
            return spawn(std::move(fn),
                         [filesShown, admission] { return filesShown() && !admission.Done(); });
          },
      .ChooseOpen = host_.ChooseOpen,
      .ChooseSave = host_.ChooseSave,
  });
}

// Uses both pointers without a test, so buildRelays must have run before.
void App::stopRelays() {
  fileRelay_->Stop();
  apiRelay_->Stop();
}

}  // namespace qm::bridge
