// The held sessions' live streams: opening, reading and numbering lines into
// the page, the window a page catches up from, closing and stopping.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/one_value.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/script_safe.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/session_line.h"

namespace qm::bridge {
namespace {

using verdictChannel = base::Channel<std::shared_ptr<base::Error>>;

// Carries a session's stream from opening to its end: lines are read in the background, numbered,
// kept in a window and sent to the page as script. openSession registers a record in liveSessions_
// and sessionLifetimes_, spawns readSession and waits for its single verdict, falling back to a
// read-only stream if attach is denied. When a stream ends, its window moves to sessionEnds_ so a
// page can still catch up, while the lifetime entry stays until a close or eviction. mu_ guards
// this shared state, and it is released before waiting on a reader or stopping a stream. Records
// are compared by pointer because a key can pass to a newer one.
constexpr std::string_view kProtocolErrorBye = R"({"v":1,"kind":"bye","reason":"protocol-error"})";
constexpr std::string_view kStreamEndedBye = R"({"v":1,"kind":"bye","reason":"stream-ended"})";

// Returns the value with its quotes. Invalid UTF-8 is replaced, since dump would otherwise throw
// on it.
std::string jsonString(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void App::pushSessionLine(const liveRef& live, std::string_view line) {
  // Lines come from the daemon or the tool and are spliced into script:
  // only one whole JSON value may take a number.
  base::Expected<std::string> compact = base::CompactJSON(line);
  if (!compact) return;
  // Shared, read-only, with the window: a state answer copies no line text
  // while it holds the lock.
  auto kept = std::make_shared<const std::string>(std::move(*compact));
  std::uint64_t n = 0;
  {
    std::lock_guard lock(mu_);
    // The number and the window entry are set under one lock hold, so streamStateOf never sees one
    // without the other. With delivery at 4, this line becomes 5 and is in the window before the
    // script runs.
    n = ++live->delivery;
    appendToWindow(live->deliveries, live->deliveryBytes, n, kept);
  }
  std::string script = "window.__qmPushSession({\"namespace\":" + jsonString(live->ns) +
                       ",\"session\":" + jsonString(live->name) +
                       ",\"uid\":" + jsonString(live->uid) + ",\"delivery\":" + std::to_string(n) +
                       ",\"line\":" + *kept + "})";
  eval(scriptSafe(std::move(script)));
}

void App::markSessionEnded(const liveRef& live) {
  std::lock_guard lock(mu_);
  auto it = liveSessions_.find(live->key);
  if (it != liveSessions_.end() && it->second == live) live->ended = true;
}

// Moves the window to sessionEnds_ unless another record now holds the key. A record already taken
// out by a close or eviction still leaves its tail. The sessionLifetimes_ entry is not touched, so
// closeSession can find the record afterwards.
void App::removeSession(const liveRef& live) {
  std::lock_guard lock(mu_);
  auto it = liveSessions_.find(live->key);
  if (it != liveSessions_.end()) {
    if (it->second != live) return;
    liveSessions_.erase(it);
  }
  sessionEnds_[live->key] = sessionStreamEnd{live->delivery, live->deliveries, ++sessionUse_};
  // The smallest use stamp goes first: of tails stamped 7, 9 and 12, the one stamped 7 is dropped.
  while (sessionEnds_.size() > kMaxSessionTails) {
    auto oldest = std::min_element(sessionEnds_.begin(), sessionEnds_.end(),
                                   [](auto& a, auto& b) { return a.second.used < b.second.used; });
    sessionEnds_.erase(oldest);
  }
}

// A live record wins over a saved tail, and an unknown key gives the default state. Attached and
// ended can both be true for a moment, between the reader marking the end and removing the record.
base::Expected<sessionStreamState> App::streamStateOf(std::string_view ns, std::string_view name,
                                                      std::uint64_t after, std::string_view uid) {
  if (!host_.SessionsEnabled) return std::unexpected(ErrSessionsNotEnabled);
  const std::string key = sessionKey(ns, name, uid);
  std::lock_guard lock(mu_);
  if (auto it = liveSessions_.find(key); it != liveSessions_.end()) {
    sessionStreamState s = windowState(it->second->deliveries, it->second->delivery, after);
    s.attached = true;
    s.ended = it->second->ended;
    return s;
  }
  if (auto it = sessionEnds_.find(key); it != sessionEnds_.end()) {
    sessionStreamState s = windowState(it->second.deliveries, it->second.delivery, after);
    s.ended = true;
    return s;
  }
  return sessionStreamState{};
}

// Needs mu_ held. The first outcome of an open stands, so this does nothing once one is recorded;
// otherwise closing openDone wakes the callers in waitSessionOpen.
void App::recordClosedLocked(liveSession& live, const base::Error& err) {
  if (live.openFinished) return;
  live.openFinished = true;
  live.openErr = err;
  live.openDone->Close();
}

// Needs mu_ held, and returns null while there is room. The caller must pass a returned record to
// stopSession after unlocking, because that call takes mu_ and blocks.
App::liveRef App::evictSessionLocked() {
  if (liveSessions_.size() < kMaxLiveSessions) return nullptr;
  auto oldest = std::min_element(liveSessions_.begin(), liveSessions_.end(),
                                 [](auto& a, auto& b) { return a.second->used < b.second->used; });
  liveRef evicted = oldest->second;
  liveSessions_.erase(oldest);
  if (auto it = sessionLifetimes_.find(evicted->key);
      it != sessionLifetimes_.end() && it->second == evicted) {
    sessionLifetimes_.erase(it);
  }
  recordClosedLocked(*evicted, ErrSessionClosed);
  return evicted;
}

void App::closeSession(const std::string& key) {
  liveRef live;
  {
    std::lock_guard lock(mu_);
    // Lifetimes are searched first because a session whose stream has ended is no longer in
    // liveSessions_ but still has to be closed.
    if (auto it = sessionLifetimes_.find(key); it != sessionLifetimes_.end()) {
      live = it->second;
    } else if (auto it2 = liveSessions_.find(key); it2 != liveSessions_.end()) {
      live = it2->second;
    }
    if (!live) return;
    if (auto it = sessionLifetimes_.find(key);
        it != sessionLifetimes_.end() && it->second == live) {
      sessionLifetimes_.erase(it);
    }
    if (auto it = liveSessions_.find(key); it != liveSessions_.end() && it->second == live) {
      liveSessions_.erase(it);
    }
    recordClosedLocked(*live, ErrSessionClosed);
  }
  stopSession(live);
}

// Blocks until the stream's reader and any claimed history work are done. Call it without mu_, and
// never from the session's own reader, which would wait for a done channel that it closes itself.
// The record should already be out of the maps, so that no new work can be claimed for it.
void App::stopSession(const liveRef& live) {
  base::CancelFunc cancel;
  std::shared_ptr<qm::SessionAttach> attach;
  std::shared_ptr<doneChannel> historyDone, startDone, done;
  bool readerStarted = false;
  int running = 0;
  {
    std::lock_guard lock(mu_);
    cancel = live->cancel;
    attach = live->attach;
    running = live->historyRunning;
    historyDone = live->historyDone;
    readerStarted = live->readerStarted;
    startDone = live->startDone;
    done = live->done;
  }
  // Cancelling comes before the waits because the stream is started under this context, and the
  // wait for startDone has no time limit.
  if (cancel) cancel();
  if (!readerStarted && startDone) {
    waitClosed(base::Context::Background(), *startDone);
    std::lock_guard lock(mu_);
    // The opener may have attached a stream and started a reader since the first snapshot, so
    // these are read again once the start has settled.
    readerStarted = live->readerStarted;
    attach = live->attach;
    done = live->done;
  }
  if (attach) {
    // A running reader closes done on its way out, so that is what to wait for. Without a reader
    // nothing would close it, and the stream is closed and waited for directly.
    if (readerStarted) {
      attach->Close();
      waitClosed(base::Context::Background(), *done);
    } else {
      attach->CloseAndWait();
    }
  }
  if (running > 0 && historyDone) waitClosed(base::Context::Background(), *historyDone);
}

std::vector<App::liveRef> App::takeHeldSessions() {
  std::lock_guard lock(mu_);
  std::vector<liveRef> held;
  for (auto& [key, live] : sessionLifetimes_) held.push_back(live);
  for (auto& [key, live] : liveSessions_) {
    // A record is normally in both maps; the search keeps it from being returned, and then
    // stopped, twice.
    if (std::find(held.begin(), held.end(), live) == held.end()) held.push_back(live);
  }
  for (const liveRef& live : held) recordClosedLocked(*live, ErrAppShuttingDown);
  sessionLifetimes_.clear();
  liveSessions_.clear();
  return held;
}

bool App::sessionCanSend(const liveRef& live) {
  std::lock_guard lock(mu_);
  auto it = sessionLifetimes_.find(live->key);
  return it != sessionLifetimes_.end() && it->second == live && live->canSend;
}

void App::finishSessionOpen(const liveRef& live, const std::optional<base::Error>& err,
                            const sessionOpen& result) {
  (void)finishSessionOpenResult(live, err, result);
}

// Returns the recorded outcome, which may differ from the one passed in. If an eviction has
// already stored ErrSessionClosed, a later success is ignored and the caller gets
// ErrSessionClosed.
base::Expected<sessionOpen> App::finishSessionOpenResult(const liveRef& live,
                                                         const std::optional<base::Error>& err,
                                                         const sessionOpen& result) {
  std::lock_guard lock(mu_);
  if (!live->openFinished) {
    live->openFinished = true;
    live->openResult = result;
    live->openErr = err;
    live->openDone->Close();
  }
  if (live->openErr) return std::unexpected(*live->openErr);
  return live->openResult;
}

// Each way out of a start must reach this, since stopSession waits on startDone without a limit.
// The flag lets it be called again without closing the channel twice.
void App::finishSessionStart(const liveRef& live) {
  std::lock_guard lock(mu_);
  if (live->startFinished) return;
  live->startFinished = true;
  live->startDone->Close();
}

void App::readSession(const liveRef& live, const std::shared_ptr<verdictChannel>& verdict) {
  // The read-only switch replaces both once this reader is done.
  std::shared_ptr<qm::SessionAttach> attach;
  std::shared_ptr<doneChannel> done;
  {
    std::lock_guard lock(mu_);
    attach = live->attach;
    done = live->done;
  }
  // refused: the first line was not a hello. The open fails, so the lines
  // the stream still had in hand are not the page's to show.
  bool announced = false, ended = false, protocolFailed = false, refused = false;
  // Sends null for a good open or the error otherwise. The channel holds one value and TrySend
  // does not wait, so the reader can finish even if the opener has gone. announced is set for
  // failures too, which decides the branch taken after Read returns.
  auto give = [&](std::optional<base::Error> v) {
    announced = true;
    verdict->TrySend(v ? std::make_shared<base::Error>(*v) : nullptr);
  };
  qm::Result end = attach->Read([&](std::string_view line) {
    // Lines may still arrive after Close has been called from inside this callback, and they are
    // dropped here.
    if (protocolFailed || ended || refused) return;
    base::Expected<qm::SessionLine> parsed = qm::ParseSessionLine(line);
    if (!parsed) {
      protocolFailed = true;
      if (!announced) give(base::Error("the session stream used an unsupported protocol"));
      attach->Close();
      return;
    }
    if (announced) {
      pushSessionLine(live, line);
      if (parsed->Kind == "bye") {
        markSessionEnded(live);
        ended = true;
        attach->Close();
      }
      return;
    }
    if (parsed->Kind == "hello") {
      // An empty uid accepts whichever UID the hello names. If "u-a" was asked for and the hello
      // says "u-b", the open fails.
      const bool same = parsed->Namespace == live->ns && parsed->Session == live->name &&
                        (live->uid.empty() || parsed->UID == live->uid);
      if (!same) {
        protocolFailed = true;
        give(base::Error("the session stream confirmed a different session"));
        attach->Close();
        return;
      }
      {
        std::lock_guard lock(mu_);
        // Sending needs both the stream and the hello to allow it. This is set before the verdict
        // so that the opener finds it in place when it wakes.
        live->canSend = attach->CanSend() && parsed->CanSend;
      }
      pushSessionLine(live, line);
      give(std::nullopt);
      return;
    }
    give(base::Error("the session did not confirm that attach opened"));
    refused = true;
    attach->Close();
  });
  if (announced) {
    if (protocolFailed) {
      pushSessionLine(live, kProtocolErrorBye);
      markSessionEnded(live);
    } else if (!ended) {
      // The page gets a bye even when the stream stops without one: after a hello and two lines
      // numbered 1 to 3, this one is number 4.
      pushSessionLine(live, kStreamEndedBye);
      markSessionEnded(live);
    }
    removeSession(live);
  } else if (attach->CanSend() && qm::AttachDenied(end)) {
    // The record stays in liveSessions_ here, because startReadOnlySession reuses it for the next
    // stream.
    give(qm::ErrSessionReadOnly);
  } else {
    give(base::Error(end.Reason()));
    removeSession(live);
  }
  // Closed last, since stopSession and startReadOnlySession take it to mean that this reader no
  // longer touches the record.
  done->Close();
}

base::Expected<> App::startReadOnlySession(const liveRef& live) {
  std::shared_ptr<doneChannel> done;
  {
    std::lock_guard lock(mu_);
    done = live->done;
  }
  // The first reader must be finished before its stream and channels are replaced on the shared
  // record.
  waitClosed(base::Context::Background(), *done);
  liveRef evicted;
  {
    std::lock_guard lock(mu_);
    auto held = sessionLifetimes_.find(live->key);
    if (stopped_ || held == sessionLifetimes_.end() || held->second != live) {
      return std::unexpected(ErrSessionClosed);
    }
    auto entry = liveSessions_.find(live->key);
    // A record that still has its place needs no room made for it; evicting regardless would cost
    // another session its stream.
    if (entry == liveSessions_.end() || entry->second != live) evicted = evictSessionLocked();
    live->attach = nullptr;
    live->canSend = false;
    // The old channels are already closed and would let a waiter straight through. With new ones
    // and readerStarted cleared, a concurrent stopSession waits for this second start.
    live->done = std::make_shared<doneChannel>();
    live->startDone = std::make_shared<doneChannel>();
    live->readerStarted = false;
    live->startFinished = false;
    liveSessions_[live->key] = live;
    sessionEnds_.erase(live->key);
  }
  if (evicted) stopSession(evicted);

  auto started = qm::StartSessionLogs(live->ctx, writeGate(), live->ns, live->name, live->uid);
  if (!started) {
    finishSessionStart(live);
    return std::unexpected(started.error());
  }
  std::shared_ptr<qm::SessionAttach> attach(std::move(*started));
  {
    std::unique_lock lock(mu_);
    auto entry = liveSessions_.find(live->key);
    auto held = sessionLifetimes_.find(live->key);
    // The stream was started without the lock, so a close, eviction or shutdown may have taken the
    // record meanwhile. It then never gets the stream, which has to be closed here.
    if (stopped_ || entry == liveSessions_.end() || entry->second != live ||
        held == sessionLifetimes_.end() || held->second != live) {
      lock.unlock();
      attach->CloseAndWait();
      finishSessionStart(live);
      return std::unexpected(ErrSessionClosed);
    }
    live->attach = attach;
  }
  auto verdict = std::make_shared<verdictChannel>(1);
  if (!spawn([this, live, verdict] { readSession(live, verdict); },
             [this, live] { return admitReaderLocked(live); })) {
    removeSession(live);
    finishSessionStart(live);
    attach->CloseAndWait();
    return std::unexpected(ErrAppShuttingDown);
  }
  finishSessionStart(live);
  std::optional<std::shared_ptr<base::Error>> got = verdict->Receive(ctx_);
  if (!got.has_value()) {
    closeSession(live->key);
    return std::unexpected(ErrAppShuttingDown);
  }
  // An empty optional above means the App's context ended; here a null pointer means the stream
  // opened and a non-null one carries the reason it did not.
  if (*got) return std::unexpected(**got);
  return {};
}

// Returns an empty function if the session is no longer held. Otherwise the caller must run the
// result exactly once, without mu_ held, or stopSession waits forever. With two claims the count
// goes 2, 1, 0, and the last release closes historyDone.
std::function<void()> App::claimSessionWork(const liveRef& live) {
  std::lock_guard lock(mu_);
  auto held = sessionLifetimes_.find(live->key);
  if (stopped_ || held == sessionLifetimes_.end() || held->second != live) return {};
  if (live->historyRunning == 0) live->historyDone = std::make_shared<doneChannel>();
  ++live->historyRunning;
  return [this, live] {
    std::lock_guard lock(mu_);
    if (--live->historyRunning == 0) live->historyDone->Close();
  };
}

// Expects mu_ held. Setting readerStarted in the same step that admits the reader tells
// stopSession that done will be closed by someone.
bool App::admitReaderLocked(const liveRef& live) {
  auto it = liveSessions_.find(live->key);
  if (it == liveSessions_.end() || it->second != live) return false;
  live->readerStarted = true;
  return true;
}

base::Expected<sessionOpen> App::waitSessionOpen(const liveRef& live) {
  if (!waitClosed(ctx_, *live->openDone)) return std::unexpected(ErrAppShuttingDown);
  std::lock_guard lock(mu_);
  if (live->openErr) return std::unexpected(*live->openErr);
  return live->openResult;
}

base::Expected<sessionOpen> App::openSession(std::string_view ns, std::string_view name,
                                             std::string_view uid) {
  if (!host_.SessionsEnabled) return std::unexpected(ErrSessionsNotEnabled);
  if (ns.empty() || name.empty()) return std::unexpected(base::Error("missing session"));
  const std::string key = sessionKey(ns, name, uid);
  auto live = std::make_shared<liveSession>();
  liveRef evicted;
  {
    std::unique_lock lock(mu_);
    if (auto it = sessionLifetimes_.find(key); it != sessionLifetimes_.end()) {
      liveRef held = it->second;
      held->used = ++sessionUse_;
      auto entry = liveSessions_.find(key);
      // A second caller shares the open that is under way, or gets its stored result at once if
      // the stream is still live. If the open has finished and the stream is gone, the lifetime is
      // still held and the caller is told so.
      if ((entry != liveSessions_.end() && entry->second == held) || !held->openFinished) {
        lock.unlock();
        return waitSessionOpen(held);
      }
      return std::unexpected(base::Error("the session is already open"));
    }
    if (stopped_) return std::unexpected(ErrAppShuttingDown);
    live->key = key;
    live->ns = ns;
    live->name = name;
    live->uid = uid;
    std::tie(live->ctx, live->cancel) = base::WithCancel(ctx_);
    evicted = evictSessionLocked();
    live->used = ++sessionUse_;
    // Registered before the stream starts, so that a second open of the key joins this one and a
    // close can find and cancel it.
    liveSessions_[key] = live;
    sessionLifetimes_[key] = live;
    sessionEnds_.erase(key);
  }
  if (evicted) stopSession(evicted);

  // Undoes the registration, but leaves either entry alone if a newer record has taken the key.
  auto forget = [&] {
    std::lock_guard lock(mu_);
    if (auto it = liveSessions_.find(key); it != liveSessions_.end() && it->second == live) {
      liveSessions_.erase(it);
    }
    if (auto it = sessionLifetimes_.find(key);
        it != sessionLifetimes_.end() && it->second == live) {
      sessionLifetimes_.erase(it);
    }
  };
  auto started = qm::StartSessionAttach(live->ctx, writeGate(), ns, name, uid);
  if (!started) {
    live->cancel();
    finishSessionOpen(live, started.error(), {});
    finishSessionStart(live);
    forget();
    return std::unexpected(started.error());
  }
  std::shared_ptr<qm::SessionAttach> attach(std::move(*started));
  {
    std::unique_lock lock(mu_);
    auto it = liveSessions_.find(key);
    // A close or eviction during the start has already removed the record, so stopSession may be
    // waiting on startDone. The stream is closed before that wait is released.
    if (stopped_ || it == liveSessions_.end() || it->second != live) {
      lock.unlock();
      live->cancel();
      attach->CloseAndWait();
      finishSessionOpen(live, ErrSessionClosed, {});
      finishSessionStart(live);
      return std::unexpected(ErrSessionClosed);
    }
    live->attach = attach;
  }
  auto verdict = std::make_shared<verdictChannel>(1);
  const bool admitted = spawn([this, live, verdict] { readSession(live, verdict); },
                              [this, live] { return admitReaderLocked(live); });
  if (!admitted) {
    finishSessionOpen(live, ErrAppShuttingDown, {});
    removeSession(live);
    forget();
    live->cancel();
    attach->CloseAndWait();
    finishSessionStart(live);
    return std::unexpected(ErrAppShuttingDown);
  }
  finishSessionStart(live);

  // A daemon stream that already names the asked session will confirm it:
  // its history and capabilities are read while the hello is on its way.
  std::shared_ptr<sessionOpenReads> reads;
  if (attach->StreamsSession(uid)) reads = startSessionOpenReads(live);

  std::optional<std::shared_ptr<base::Error>> got = verdict->Receive(ctx_);
  if (!got.has_value() || *got) {
    // A denied attach also lands here, as its verdict is an error. Reads begun early are given up,
    // and a read-only open starts new ones further down.
    abandonSessionOpenReads(reads);
    reads = nullptr;
  }
  if (!got.has_value()) {
    finishSessionOpen(live, ErrAppShuttingDown, {});
    closeSession(key);
    return std::unexpected(ErrAppShuttingDown);
  }
  if (*got && base::Is(**got, qm::ErrSessionReadOnly)) {
    if (base::Expected<> ro = startReadOnlySession(live); !ro) {
      // A close or eviction that came first keeps its own answer.
      base::Expected<sessionOpen> recorded = finishSessionOpenResult(live, ro.error(), {});
      closeSession(key);
      return recorded;
    }
  } else if (*got) {
    base::Expected<sessionOpen> recorded = finishSessionOpenResult(live, **got, {});
    closeSession(key);
    return recorded;
  }

  sessionOpen result;
  result.ns = ns;
  result.name = name;
  result.uid = uid;
  std::vector<std::string> users;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock so that the slower reads below run without it.
    for (const auto& [plane, subject] : subjects_.ByOrigin()) users.push_back(subject);
  }
  for (const std::string& s : qm::callerSubjects(users)) result.readers.push_back(s);
  if (!reads) reads = startSessionOpenReads(live);
  finishSessionOpenReads(*reads, result);
  // Asked for after the reads, because the session may have been closed while they ran; the answer
  // is then false.
  result.canSend = sessionCanSend(live);
  return finishSessionOpenResult(live, std::nullopt, result);
}

}  // namespace qm::bridge
