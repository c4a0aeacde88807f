// The history of a held session: pages of at most 100 transcript frames
// before a position (the newest one for an open or a reload, older ones as
// the page scrolls back), and the resolved capabilities an open shows.
// Every read runs under a work claim, so stopping the session waits for it.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/gotext/space.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/session_live.h"
#include "desktop/internal/qm/session_transcript_window.h"

namespace qm::bridge {

namespace {

// Frames per history page.
constexpr int kHistoryPageFrames = 100;
// How long an open waits for the capabilities once its history is in.
constexpr std::chrono::seconds kOpenCapabilitiesWait{2};

}  // namespace

// Takes no work claim of its own, so a caller must hold one around the call, as
// routeSessionHistory and loadOlderSessionHistory do. The first passes an empty cursor to get the
// newest page, the second the position its caller scrolled back to.
base::Expected<sessionHistory> App::sessionHistoryPage(const base::Context& ctx,
                                                       std::string_view ns, std::string_view name,
                                                       sessionHistoryCursor before,
                                                       std::string_view uid) {
  if (!host_.SessionsEnabled) return std::unexpected(ErrSessionsNotEnabled);
  qm::SessionTranscriptRead read = qm::SessionTranscriptWindow(
      ctx, ns, name, kHistoryPageFrames, qm::TranscriptCursor{before.run, before.seq}, uid);
  if (!read.R.OK()) return std::unexpected(base::Error(read.R.Reason()));
  sessionHistory out;
  out.frames = std::move(read.Lines);
  // A read that succeeds can still have written to stderr. That text is kept as a notice beside
  // the frames, while a failed read returns its reason as the error above.
  out.notice = std::string(base::TrimSpace(read.R.Stderr));
  // A window read forward from the start of the transcript has nothing older.
  if (read.Page.Direction == "backward") {
    // Set for every backward page, even when Previous is missing, so olderAvailable can be true
    // while olderCursor stays unset.
    out.olderAvailable = true;
    out.olderBlocked = read.Page.Blocked;
    if (read.Page.Previous) {
      out.olderCursor = sessionHistoryCursor{read.Page.Previous->Run, read.Page.Previous->Seq};
    }
  }
  return out;
}

base::Expected<sessionHistory> App::routeSessionHistory(const liveRef& live,
                                                        const base::Context& ctx) {
  // An empty function means the claim was refused. Once it is granted, every path has to reach
  // release, or stopping the session would wait for work that is already over.
  std::function<void()> release = claimSessionWork(live);
  if (!release) return std::unexpected(ErrSessionClosed);
  base::Expected<sessionHistory> page =
      sessionHistoryPage(ctx, live->ns, live->name, {}, live->uid);
  release();
  return page;
}

std::pair<qm::SessionCapabilities, qm::Result> App::routeSessionCapabilities(
    const liveRef& live, const base::Context& ctx) {
  std::function<void()> release = claimSessionWork(live);
  if (!release) {
    // The pair has no error side, so the refusal travels in the result's Err beside empty
    // capabilities.
    qm::Result closed;
    closed.Err = ErrSessionClosed;
    return {{}, std::move(closed)};
  }
  auto answer = qm::SessionResolvedCapabilities(ctx, live->ns, live->name);
  release();
  return answer;
}

// Returns a shared reference, or null for an unknown key. The reference keeps the record alive
// after mu_ is released but doesn't keep the session open, so callers still have to claim work on
// it.
App::liveRef App::heldSession(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = sessionLifetimes_.find(key);
  return it == sessionLifetimes_.end() ? nullptr : it->second;
}

base::Expected<sessionHistory> App::loadOlderSessionHistory(std::string_view ns,
                                                            std::string_view name,
                                                            std::string_view uid,
                                                            sessionHistoryCursor before) {
  if (!host_.SessionsEnabled) return std::unexpected(ErrSessionsNotEnabled);
  liveRef live = heldSession(sessionKey(ns, name, uid));
  if (!live) return std::unexpected(ErrSessionClosed);
  std::function<void()> release = claimSessionWork(live);
  if (!release) return std::unexpected(ErrSessionClosed);
  base::Expected<sessionHistory> page = sessionHistoryPage(live->ctx, ns, name, before, uid);
  release();
  return page;
}

base::Expected<sessionHistory> App::reloadSessionHistory(std::string_view ns, std::string_view name,
                                                         std::string_view uid) {
  if (!host_.SessionsEnabled) return std::unexpected(ErrSessionsNotEnabled);
  liveRef live = heldSession(sessionKey(ns, name, uid));
  if (!live) return std::unexpected(ErrSessionClosed);
  // The claim is taken inside routeSessionHistory, so none is taken here.
  return routeSessionHistory(live, live->ctx);
}

// Runs both reads side by side under one cancellable context. Each task fills its own fields
// before it closes its channel, so those fields may be read only after that channel has closed.
std::shared_ptr<sessionOpenReads> App::startSessionOpenReads(const liveRef& live) {
  auto reads = std::make_shared<sessionOpenReads>();
  auto [readCtx, cancel] = base::WithCancel(live->ctx);
  reads->cancel = cancel;
  // The task shares ownership of reads, so the fields it writes outlive a caller that lets go. If
  // spawn refuses, capsDone is never closed, which is why capsStarted is checked before each wait
  // on it.
  reads->capsStarted = spawn([this, live, readCtx, reads] {
    auto [caps, r] = routeSessionCapabilities(live, readCtx);
    reads->caps = std::move(caps);
    reads->capsResult = std::move(r);
    reads->capsDone.Close();
  });
  const bool historyStarted = spawn([this, live, readCtx, reads] {
    base::Expected<sessionHistory> history = routeSessionHistory(live, readCtx);
    if (history) {
      reads->history = std::move(*history);
    } else {
      reads->historyErr = history.error();
    }
    reads->historyDone.Close();
  });
  // No task will close historyDone in this case, so it is closed here with an error. Waiting on it
  // therefore needs no started flag.
  if (!historyStarted) {
    reads->historyErr = ErrAppShuttingDown;
    reads->historyDone.Close();
  }
  return reads;
}

// Cancels first to cut the reads short, then waits without a limit, so neither task is still
// writing to reads on return.
void App::abandonSessionOpenReads(const std::shared_ptr<sessionOpenReads>& reads) {
  if (!reads) return;
  reads->cancel();
  waitClosed(base::Context::Background(), reads->historyDone);
  if (reads->capsStarted) waitClosed(base::Context::Background(), reads->capsDone);
}

void App::finishSessionOpenReads(sessionOpenReads& reads, sessionOpen& result) {
  waitClosed(base::Context::Background(), reads.historyDone);
  if (reads.capsStarted) {
    // The two seconds start once the history is in: if that took 5 seconds, the capabilities get
    // up to 7 in all.
    auto [waitCtx, stopWait] = base::WithTimeout(ctx_, kOpenCapabilitiesWait);
    if (!waitClosed(waitCtx, reads.capsDone)) {
      reads.cancel();
      // Cancelling doesn't end the task at once. This wait makes sure it has stopped writing caps
      // and capsResult before they are read below.
      waitClosed(base::Context::Background(), reads.capsDone);
    }
    stopWait();
  }
  reads.cancel();

  if (!reads.historyErr) {
    result.history = std::move(reads.history.frames);
    result.historyNotice = std::move(reads.history.notice);
    result.olderCursor = reads.history.olderCursor;
    result.olderAvailable = reads.history.olderAvailable;
    result.olderBlocked = reads.history.olderBlocked;
  } else {
    // A failed history read doesn't fail the open; it becomes a warning in the result.
    result.historyWarning = "Couldn't load earlier session messages: " + reads.historyErr->Text();
  }
  if (reads.capsStarted) {
    result.agent = reads.caps.Agent;
    result.model = reads.caps.Model;
    result.effort = reads.caps.Effort;
    // Agent, model and effort are copied whatever the outcome, and resolved tells whether the read
    // succeeded. Without that success cannotInterrupt stays false.
    result.resolved = reads.capsResult.OK();
    result.cannotInterrupt = result.resolved && reads.caps.InterruptsTurn == false;
  }
}

}  // namespace qm::bridge
