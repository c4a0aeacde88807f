/*
 * Runs the transfer queue from the moment a transfer is added until it is settled, removed or the
 * engine closes. add() lists a transfer, startNextLocked() walks the list and startLocked() hands
 * a waiting one to a task, where run() repeats attempts with growing pauses. An attempt leaves its
 * outcome through settle(), and the end of the task copies it to the row and walks the queue
 * again. mu_ guards the list and the rows; changes to them are reported through change(), which
 * wakes a single publisher. Close() cancels the shared context and waits for every counted task.
 */
#include "desktop/internal/files/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/internal/files/errors.h"
#include "desktop/internal/files/transfer.h"

namespace qm::files {

namespace {

using namespace std::chrono_literals;

const std::vector<std::chrono::nanoseconds> retryDelays{1s, 2s, 5s, 10s, 30s};
const std::vector<std::chrono::nanoseconds> commitDelays{100ms, 250ms, 500ms, 1s, 2s, 4s, 8s};

// The delay lists must not stay empty: waitToRetry indexes with size() - 1, which would wrap
// around at zero.
Config withDefaults(Config c) {
  if (!c.StartTransfer) c.StartTransfer = c.Spawn;
  if (c.RetryDelays.empty()) c.RetryDelays = retryDelays;
  if (c.CommitDelays.empty()) c.CommitDelays = commitDelays;
  return c;
}

}  // namespace

// The sentence is the text for the row; the attached kind is what run and afterChoiceError test to
// tell a final failure from one worth another try.
base::Error endedError(std::string_view sentence) {
  return base::Error(std::string(sentence)).Also(errEndedKind);
}

base::Error refusedError(std::string_view sentence) {
  return base::Error(std::string(sentence)).Also(errRefusedKind);
}

std::string interruptedSentence(const base::Error& err) {
  // A refusal without a sentence of its own falls through to the general texts.
  if (err.Is(errRefusedKind) && !err.Sentence().empty()) return err.Sentence();
  if (err.Is(errNoDaemon)) return std::string(kNoDaemon);
  return std::string(kDropped);
}

std::string RecordJSON(const Record& r) {
  nlohmann::ordered_json j;
  j["namespace"] = r.target.Namespace;
  j["workstation"] = r.target.Workstation;
  j["id"] = r.id;
  j["name"] = r.name;
  if (!r.relativePath.empty()) j["relativePath"] = r.relativePath;
  j["direction"] = r.direction;
  j["bytesDone"] = r.bytesDone;
  j["total"] = r.total;
  j["state"] = r.state;
  if (!r.message.empty()) j["message"] = r.message;
  if (!r.group.empty()) j["group"] = r.group;
  if (!r.batch.empty()) j["batch"] = r.batch;
  if (r.conflict) {
    nlohmann::ordered_json c;
    c["destination"] = r.conflict->destination;
    if (r.conflict->folder) c["folder"] = true;
    j["conflict"] = c;
  }
  if (!r.actions.empty()) j["actions"] = r.actions;
  // File names need not be valid UTF-8. The replace handler substitutes the bad bytes, where the
  // default would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Engine::Engine(Config cfg) : cfg_(withDefaults(std::move(cfg))) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Context::Background());
}

Engine::~Engine() { Close(); }

// Called before a task is handed over, so that Close cannot see a count of zero while one is on
// its way.
void Engine::wgAdd() {
  std::lock_guard lock(wgMu_);
  ++wg_;
}

void Engine::wgDone() {
  std::lock_guard lock(wgMu_);
  // Notified under the lock: the waiter in Close cannot go on, and the engine cannot be destroyed,
  // before notify_all has returned.
  if (--wg_ == 0) wgCv_.notify_all();
}

base::Context Engine::admissionOf(const std::optional<base::Context>& given) const {
  // Without an admission of its own, a transfer is admitted for as long as the engine is open.
  return given ? *given : ctx_;
}

void Engine::add(const std::shared_ptr<transfer>& t) {
  {
    std::lock_guard lock(mu_);
    // After Close a new transfer is dropped without a row.
    if (closed_) return;
    t->rec.id = fmt::format("host-{}", ++seq_);
    t->rec.state = "waiting";
    order_.push_back(t);
    byID_[t->rec.id] = t;
    // While starts are refused a new transfer just waits: asking again for
    // every one added would ask for all the waiting ones each time.
    if (!startsRefused_) startNextLocked();
  }
  change();
}

// Gives free slots to waiting transfers in the order they were added. The caller holds mu_.
void Engine::startNextLocked() {
  if (closed_) return;
  // One refusal stands for the whole walk: the next start would be refused
  // for the same reason, so the walk only fails the transfers whose
  // admission ended. The next walk that is not an add asks again.
  bool refused = false;
  for (const auto& t : order_) {
    if (active_ >= maxActive) break;
    if (t->rec.state != "waiting" || t->running || t->removed) continue;
    if (t->admission && t->admission->Done()) {
      t->admission.reset();
      t->rec.state = "failed";
      t->rec.message = kRouteHidden;
      continue;
    }
    if (refused) continue;
    // A false return with the state "failed" means that this transfer's admission ended during the
    // start. That says nothing about the others, so only a row left "waiting" counts as a refusal.
    if (!startLocked(t, true, [this, t](const base::Context& ctx) { run(t, ctx); }) &&
        t->rec.state == "waiting") {
      refused = true;
    }
  }
  startsRefused_ = refused;
}

// Marks the transfer as running, then offers its task to the starter; a refusal undoes those marks
// and returns false. The caller holds mu_ and the task locks it too, so the starter must run the
// task on another thread, never inline.
bool Engine::startLocked(const std::shared_ptr<transfer>& t, bool holdsSlot, Work work) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  t->cancel = cancel;
  t->running = true;
  t->paused = false;
  // A new signal for each start, so a resume posted to an earlier run cannot shorten a wait in
  // this one.
  t->wake = std::make_shared<wakeSignal>();
  if (holdsSlot) {
    ++active_;
    t->rec.state = "running";
    t->rec.message.clear();
  }
  wgAdd();
  TaskFunc task = [this, t, ctx, cancel, holdsSlot, work = std::move(work)] {
    work(ctx);
    cancel();
    bool cleanUp = false;
    {
      std::lock_guard lock(mu_);
      t->running = false;
      t->cancel = nullptr;
      // A settled outcome wins over a pause: an upload that completes just as the user pauses it
      // ends as "complete".
      if (t->settled) {
        t->rec.state = t->settled->state;
        t->rec.message = t->settled->message;
        t->rec.conflict = t->settled->conflict;
        t->settled.reset();
      } else if (t->paused) {
        t->rec.state = "paused";
        t->rec.message.clear();
      }
      if (holdsSlot) --active_;
      auto it = byID_.find(t->rec.id);
      // True when a cancel arrived but the work ended without passing through stopped(), for
      // example because the last attempt had just succeeded. Had stopped() run, forget() would
      // have taken the id out of byID_.
      cleanUp = t->removed && it != byID_.end() && it->second == t;
      // Comes after the slot is given back, so this walk can fill it.
      startNextLocked();
    }
    if (cleanUp) stopped(t);
    change();
    // Must stay last: once the count is zero Close may return and the engine may be destroyed.
    wgDone();
  };
  bool started;
  if (t->admission && cfg_.StartAdmittedTransfer) {
    started = cfg_.StartAdmittedTransfer(*t->admission, task);
  } else {
    started = cfg_.StartTransfer(task);
  }
  if (started) {
    // An admission matters only up to the first start. Later starts, after a pause or a retry, go
    // through StartTransfer.
    t->admission.reset();
    return true;
  }
  wgDone();
  cancel();
  t->running = false;
  t->cancel = nullptr;
  if (holdsSlot) {
    --active_;
    if (t->admission && t->admission->Done()) {
      t->admission.reset();
      t->rec.state = "failed";
      t->rec.message = kRouteHidden;
    } else {
      t->rec.state = "waiting";
    }
  }
  return false;
}

// Repeats attempts until one returns without error, one ends the transfer for good, or the context
// is cancelled by a pause, a cancel or Close. The failure count is not reset within a run, so
// pauses only grow until they reach the last delay.
void Engine::run(const std::shared_ptr<transfer>& t, const base::Context& ctx) {
  int failures = 0;
  bool save;
  {
    std::lock_guard lock(mu_);
    save = t->isSave();
  }
  while (true) {
    auto attempt = save ? saveOnce(t, ctx) : uploadOnce(t, ctx);
    if (attempt) return;
    if (ctx.Done()) break;
    const base::Error& err = attempt.error();
    if (err.Is(errEndedKind)) {
      // This return does not pass through stopped(), so the staging file is dropped here.
      if (save) discardStaging(t);
      settle(t, "failed", err.Sentence());
      return;
    }
    set(t, "interrupted", interruptedSentence(err));
    if (!waitToRetry(t, ctx, failures)) break;
    set(t, "running", "");
    ++failures;
  }
  stopped(t);
}

// Waits before the next attempt and answers false if the transfer was stopped meanwhile. A resume
// posts to the wake signal and cuts the wait short.
bool Engine::waitToRetry(const std::shared_ptr<transfer>& t, const base::Context& ctx,
                         int failures) {
  const auto& delays = cfg_.RetryDelays;
  // The last delay repeats: with the default list, failures 0 gives 1s, 4 gives 30s, and 9 is held
  // at index 4 and gives 30s again.
  const auto wait = delays[std::min<std::size_t>(failures, delays.size() - 1)];
  std::shared_ptr<wakeSignal> wake;
  {
    std::lock_guard lock(mu_);
    wake = t->wake;
  }
  if (wake) wake->Wait(ctx, wait);
  else ctx.Wait(wait);
  return !ctx.Done();
}

// Cleans up after a stop. A removed transfer loses its staging file or its upload and then its
// row; a save stopped by Close loses its staging file; a paused transfer keeps everything, so that
// it can resume.
void Engine::stopped(const std::shared_ptr<transfer>& t) {
  bool removed, closed, save;
  std::string id;
  Target target;
  {
    std::lock_guard lock(mu_);
    removed = t->removed;
    closed = closed_;
    save = t->isSave();
    id = t->uploadID;
    target = t->rec.target;
  }
  if (removed) {
    if (save) discardStaging(t);
    else if (!id.empty() && !closed) deleteUpload(target, id);
    forget(t);
  } else if (closed && save) {
    discardStaging(t);
  }
}

void Engine::deleteUpload(const Target& target, const std::string& id) {
  // Derived from the engine's context because the transfer's own is already cancelled when this
  // follows a stop. The result is ignored, and the limit keeps a silent workstation from holding
  // the task.
  auto [ctx, cancel] = base::WithTimeout(ctx_, 10s);
  base::Defer end(cancel);
  auto ex = doRequest(ctx, target, "DELETE", "/uploads/" + id, {{"Tus-Resumable", "1.0.0"}});
  if (ex) (*ex)->Close();
}

void Engine::forget(const std::shared_ptr<transfer>& t) {
  {
    std::lock_guard lock(mu_);
    auto it = byID_.find(t->rec.id);
    if (it != byID_.end() && it->second == t) byID_.erase(it);
    std::erase(order_, t);
  }
  change();
}

// Changes the row at once, for states seen while the task runs. It takes mu_, so callers must not
// hold it.
void Engine::set(const std::shared_ptr<transfer>& t, std::string_view state,
                 std::string_view message) {
  {
    std::lock_guard lock(mu_);
    t->rec.state = state;
    t->rec.message = message;
    if (state != "conflict") t->rec.conflict.reset();
  }
  change();
}

// Only stores the outcome; the row changes when the task ends, together with the running flag.
// Otherwise a row could look finished while its task still runs. A later call replaces an earlier
// one.
void Engine::settle(const std::shared_ptr<transfer>& t, std::string_view state,
                    std::string_view message, std::optional<Conflict> conflict) {
  std::lock_guard lock(mu_);
  t->settled = settledState{std::string(state), std::string(message), std::move(conflict)};
}

// Reports a change and starts the publisher on the first one. It must be called without mu_, which
// it takes itself.
void Engine::change() {
  if (cfg_.OnChange) cfg_.OnChange();
  if (!cfg_.Publish) return;
  {
    std::lock_guard lock(wakeMu_);
    // Set before the publisher exists, so its first round finds the flag and does not sleep
    // through the change that started it.
    wake_ = true;
    wakeCv_.notify_all();
  }
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (!publishing_ && !closed_) {
      publishing_ = true;
      start = true;
      wgAdd();
    }
  }
  if (start && !cfg_.Spawn([this] { publisher(); })) wgDone();
}

// Turns bursts of changes into single updates: whatever arrives during the pause after a Publish
// sets one flag and is shown together in the next round.
void Engine::publisher() {
  // The condition variable does not notice a cancelled context by itself. Taking wakeMu_ keeps the
  // notification from falling between the check and the sleep.
  auto reg = ctx_.OnDone([this] {
    std::lock_guard lock(wakeMu_);
    wakeCv_.notify_all();
  });
  while (true) {
    {
      std::unique_lock lock(wakeMu_);
      wakeCv_.wait(lock, [&] { return wake_ || ctx_.Done(); });
      if (ctx_.Done()) break;
      // Cleared before the rows are read, so a change made after the read brings another round.
      wake_ = false;
    }
    auto [rows, more] = Records();
    cfg_.Publish(std::move(rows), more);
    if (!ctx_.Wait(publishEvery)) break;
  }
  // The callback uses this engine, so it is dropped before wgDone lets Close go on.
  reg = base::DoneRegistration();
  wgDone();
}

// Complete and waiting rows are capped separately, keeping the earliest added; rows in other
// states are all shown. With 250 complete and 3 running, 203 rows are returned and more is 50.
std::pair<std::vector<Record>, std::int64_t> Engine::Records() {
  std::lock_guard lock(mu_);
  std::vector<Record> rows;
  std::int64_t more = 0;
  std::size_t complete = 0, waiting = 0;
  for (const auto& t : order_) {
    if (t->removed) continue;
    std::size_t* count = t->rec.state == "complete"  ? &complete
                         : t->rec.state == "waiting" ? &waiting
                                                     : nullptr;
    if (count != nullptr && ++*count > recordsPerClass) {
      ++more;
      continue;
    }
    rows.push_back(t->rec);
    rows.back().bytesDone = t->done.load();
  }
  return {std::move(rows), more};
}

void Engine::ResumeWaiting() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // This walk asks for starts again even if the last one was refused, which add() does not.
    startNextLocked();
  }
  change();
}

void Engine::Act(std::string_view action, std::string_view id) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    auto it = byID_.find(std::string(id));
    if (it == byID_.end()) return;
    // This copy keeps the transfer, and the state reference below, alive after dismiss erases it
    // from both containers.
    std::shared_ptr<transfer> t = it->second;
    const std::string& state = t->rec.state;
    if (action == "pause") {
      if (t->running && t->cancel && !isSettled(state) && state != "conflict") {
        // The task's end turns this flag into the state "paused"; here the work is only told to
        // stop.
        t->paused = true;
        t->cancel();
      }
    } else if (action == "resume") {
      // A running transfer may be sitting out a retry delay, and the signal ends that wait early.
      if (t->running && t->wake) {
        t->wake->Post();
      } else if (state == "paused" || state == "interrupted") {
        t->rec.state = "waiting";
        startNextLocked();
      }
    } else if (action == "retry") {
      // Omitted items have no local file and are never retried.
      if (state == "failed" && !t->running && (!t->localPath.empty() || t->isSave())) {
        // Forgetting the upload id and etag makes the retry start from nothing instead of
        // resuming.
        t->uploadID.clear();
        t->etag.clear();
        t->restat = true;
        t->done = 0;
        t->rec.state = "waiting";
        t->rec.message.clear();
        startNextLocked();
      }
    } else if (action == "cancel") {
      t->removed = true;
      // A running task does the cleanup itself when it stops. Otherwise a task without a slot is
      // started, since deleting an upload makes a request and must not happen under mu_.
      if (t->running && t->cancel) {
        t->cancel();
      } else {
        const bool save = t->isSave();
        const std::string upload = t->uploadID;
        const Target target = t->rec.target;
        startLocked(t, false, [this, t, save, upload, target](const base::Context&) {
          if (save) discardStaging(t);
          else if (!upload.empty()) deleteUpload(target, upload);
          forget(t);
        });
      }
    } else if (action == "dismiss") {
      if (isSettled(state) && !t->running) {
        t->removed = true;
        byID_.erase(it);
        std::erase(order_, t);
      }
    } else {
      return;
    }
  }
  change();
}

// The flag goes up first so that no new task starts, then running ones are cancelled and waited
// for. It must not be called from a transfer task or from Publish, which would wait for itself. A
// second call returns at once, without waiting.
void Engine::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  cancel_();
  {
    std::unique_lock lock(wgMu_);
    wgCv_.wait(lock, [&] { return wg_ == 0; });
  }
  // Paused or waiting saves have no task to clean up after them, so every save still listed is
  // handled here.
  std::vector<std::shared_ptr<transfer>> saves;
  {
    std::lock_guard lock(mu_);
    for (const auto& t : order_) {
      if (t->isSave()) saves.push_back(t);
    }
  }
  for (const auto& t : saves) discardStaging(t);
}

// The listed statuses end the transfer for good; any other, such as 409 or 503, only interrupts it
// and run tries again. Only the final ones get a substitute sentence, as interruptedSentence
// supplies a text for the rest.
base::Error Engine::refusalFor(exchange& ex) {
  const int status = ex.Status();
  std::string sentence = ex.sentence();
  switch (status) {
    case 400:
    case 403:
    case 404:
    case 405:
    case 410:
    case 413:
    case 414:
      if (sentence.empty()) {
        sentence = fmt::format("The workstation refused this transfer ({}).", status);
      }
      return endedError(sentence);
    default:
      return refusedError(sentence);
  }
}

}  // namespace qm::files
