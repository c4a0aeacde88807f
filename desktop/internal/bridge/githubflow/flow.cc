/*
 * Runs connection attempts, snapshot reads and deletes as spawned tasks, and folds their results
 * into state guarded by one mutex. Page calls enter through Call; every kind of attempt goes
 * through start, which replaces the running one and routes its events to onEvent. Each attempt and
 * read carries the generation it began with, and a result whose generation is no longer current is
 * dropped. Changes are made under the mutex, then pushed after it is released. An attempt that
 * links or connects triggers a new read, as does a delete that succeeded or whose answer was lost.
 */
#include "desktop/internal/bridge/githubflow/flow.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/log/log.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::githubflow {
namespace {

constexpr std::string_view kAmbiguousName =
    "More than one connection has that name, so nothing was deleted. Delete it from its own row.";

// The generation text names another attempt than gen.
bool otherGeneration(std::string_view text, std::uint64_t gen) {
  // Empty text stands for whichever attempt is current. The comparison is on exact decimal text:
  // with gen 3, "3" and "" pass, while "2" and "03" count as another attempt.
  return !text.empty() && text != std::to_string(gen);
}

}  // namespace

bool isFunction(std::string_view fn) {
  return std::find(Functions.begin(), Functions.end(), fn) != Functions.end();
}

// Fills only the tool-facing functions. Spawn, Open and Push get no default and are called
// unchecked, so the caller must set them; Show is tested before use.
Deps Deps::WithDefaults() const {
  Deps d = *this;
  if (!d.Install) {
    d.Install = [](const base::Context& c, const gc::InstallParams& p, const gc::EventFunc& f) {
      gc::RunInstall(c, p, f);
    };
  }
  if (!d.Connect) {
    d.Connect = [](const base::Context& c, std::string_view k, std::string_view n,
                   const gc::EventFunc& f) { gc::RunConnect(c, k, n, f); };
  }
  if (!d.ConnectAt) {
    d.ConnectAt = [](const base::Context& c, std::string_view k, std::string_view n,
                     std::string_view o, const gc::EventFunc& f) { gc::RunConnectAt(c, k, n, o, f); };
  }
  if (!d.ConnectMCP) {
    d.ConnectMCP = [](const base::Context& c, std::string_view k, std::string_view n,
                      const gc::EventFunc& f) { gc::RunMCPConnect(c, k, n, f); };
  }
  if (!d.Read) d.Read = [](const base::Context& c) { return gc::Read(c); };
  if (!d.Revoke) {
    d.Revoke = [](const base::Context& c, const gc::Authorization& a) {
      return gc::RunDelete(c, WriteGate{}, a);
    };
  }
  return d;
}

Flow::Flow(Deps deps) : deps_(deps.WithDefaults()) {}

// Replaces the current attempt with a new one and returns its generation, or 0 when no task could
// be started. Real generations begin at 1, so 0 is never a valid one.
std::uint64_t Flow::start(std::string kind, gc::Provider target, bool mcpGate, run r) {
  std::unique_lock lock(mu_);
  // The mutex is released around stop, and another start may install its own cancel in that gap,
  // hence a loop and not a single check.
  while (cxl_) {
    base::CancelFunc stop = std::exchange(cxl_, nullptr);
    lock.unlock();
    stop();
    lock.lock();
  }
  // Checked against the last snapshot, so before the first read has landed no MCP provider counts
  // as offered.
  if (mcpGate) {
    bool offered = false;
    for (const gc::Provider& p : snap_.MCPProviders) {
      offered = offered || (p.Kind == target.Kind && p.Name == target.Name);
    }
    if (!offered) {
      // The work is swapped instead of returning early, so the refusal reaches the page as an
      // ordinary failed attempt through onEvent.
      r = [](const base::Context&, const gc::EventFunc& f) {
        f(gc::Event{.Phase = std::string(gc::phase::Failed), .Reason = "not-offered"});
      };
    }
  }
  auto [ctx, stop] = base::WithCancel(deps_.Ctx);
  // From here on, events of the replaced attempt fail the generation check in onEvent.
  const std::uint64_t gen = ++gen_;
  cxl_ = stop;
  cur_ = attempt{.kind = std::move(kind), .target = std::move(target)};
  opened_.clear();
  notice_.clear();
  lock.unlock();
  deps_.Push();

  bool started = deps_.Spawn([this, gen, ctx = ctx, stop = stop, r = std::move(r)] {
    r(ctx, [this, gen](const gc::Event& e) { onEvent(gen, e); });
    // Releases the context once the work returns, whether or not a terminal event came.
    stop();
  });
  if (started) return gen;
  stop();
  base::Log("bridge github: work dropped, the app is shutting down");
  lock.lock();
  // The mutex was free during Push and Spawn, so a newer start or a cancel may have taken over;
  // its state must not be wiped.
  if (gen_ == gen) {
    cur_.reset();
    cxl_ = nullptr;
  }
  lock.unlock();
  deps_.Push();
  return 0;
}

void Flow::onEvent(std::uint64_t gen, const gc::Event& e) {
  std::unique_lock lock(mu_);
  if (gen != gen_ || !cur_) return;
  cur_->ev = e;
  // StartConnect and StartConnectAt both use the kind "connect", so either updates this; installs
  // and MCP attempts leave it alone.
  if (e.Phase == gc::phase::Connected && cur_->kind == "connect") reach_ = e.InstalledOn;
  // Keeps the last address when later events carry none, so reopen still has a page to show.
  if (!e.URL.empty()) cur_->url = e.URL;
  const bool terminal = gc::Terminal(e.Phase);
  if (terminal) {
    cur_->done = true;
    // A finished attempt has nothing left to cancel, so the next start skips its stop loop.
    cxl_ = nullptr;
  }
  // The insert comes last on purpose: an address is marked as opened only when it will be opened.
  // An attempt that repeats the same address in several events opens it once.
  const bool open = !e.URL.empty() && !terminal && opened_.insert(e.URL).second;
  const bool refresh = e.Phase == gc::phase::Linked || e.Phase == gc::phase::Connected;
  const bool show = refresh && deps_.Show;
  lock.unlock();
  if (show) deps_.Show();
  deps_.Push();
  if (open) openOnce(gen, e.URL);
  if (refresh) Refresh();
}

void Flow::openOnce(std::uint64_t gen, const std::string& url) {
  std::lock_guard lock(mu_);
  // Checked again because a cancel or a new start may have come since onEvent let go of the mutex.
  // Holding it through Open keeps either from slipping in between.
  if (gen != gen_) return;
  if (!deps_.Open(url)) base::Log("bridge account: could not open the approval page");
}

void Flow::reopen(std::string_view genText) {
  std::lock_guard lock(mu_);
  if (otherGeneration(genText, gen_)) return;
  if (!cur_ || cur_->done) return;
  const std::string& url = cur_->url.empty() ? cur_->ev.URL : cur_->url;
  if (url.empty()) return;
  if (!deps_.Open(url)) base::Log("bridge account: could not reopen the approval page");
}

// Also clears an attempt that has already finished; then there is no cancel function to call, only
// state to drop.
void Flow::cancel(std::string_view genText) {
  base::CancelFunc stop;
  {
    std::lock_guard lock(mu_);
    if (otherGeneration(genText, gen_)) return;
    stop = std::exchange(cxl_, nullptr);
    cur_.reset();
    // Raising the generation silences late events of the cancelled attempt. If it was 3, it
    // becomes 4 and the next start gets 5.
    ++gen_;
  }
  if (stop) stop();
  deps_.Push();
}

void Flow::Refresh() {
  std::uint64_t gen;
  {
    std::lock_guard lock(mu_);
    gen = ++readGen_;
  }
  bool started = deps_.Spawn([this, gen] {
    gc::Snapshot s = deps_.Read(deps_.Ctx);
    {
      std::lock_guard lock(mu_);
      // Only the newest read may store its snapshot. With reads 4 and 5 under way, 4 is dropped
      // whether it finishes first or last.
      if (gen == readGen_) {
        snap_ = std::move(s);
        loaded_ = true;
      }
    }
    deps_.Push();
  });
  if (!started) base::Log("bridge github: read dropped, the app is shutting down");
}

// Deletes the one connection that matches in the last snapshot, and origin counts only when
// matchOrigin is set. No match does nothing, and several matches leave a notice instead of
// deleting.
void Flow::deleteAuthorization(std::string_view name, std::string_view origin, bool matchOrigin) {
  gc::Authorization row;
  {
    std::lock_guard lock(mu_);
    // One delete at a time: a request made while another runs is ignored.
    if (!deleting_.empty()) return;
    int matches = 0;
    for (const gc::Authorization& a : snap_.Authorizations) {
      if (a.Name != name || (matchOrigin && a.Origin != origin)) continue;
      row = a;
      ++matches;
    }
    if (matches == 0) return;
    // A name alone may stand for connections at several control planes;
    // deleting the wrong one would revoke a token the user meant to keep.
    if (matches > 1) {
      notice_ = std::string(kAmbiguousName);
      matches = 0;
    } else {
      deleting_ = row.Name;
      notice_.clear();
    }
    // An empty name tells the code after the lock to push the notice and stop there.
    if (matches == 0) row.Name.clear();
  }
  deps_.Push();
  if (row.Name.empty()) return;
  bool started = deps_.Spawn([this, row] {
    Result r = deps_.Revoke(deps_.Ctx, row);
    // With a lost answer the delete may or may not have happened, so the list is read again below,
    // as after a success.
    const bool lost = r.AnswerLost();
    {
      std::lock_guard lock(mu_);
      deleting_.clear();
      if (lost) {
        notice_ = r.Reason();
      } else if (!r.OK()) {
        std::string reason = r.Reason();
        if (reason.empty()) reason = "no reason was given";
        notice_ = "The connection could not be deleted: " + reason + ".";
      }
    }
    deps_.Push();
    if (lost || r.OK()) Refresh();
  });
  if (!started) {
    {
      std::lock_guard lock(mu_);
      // Left set, this would make every later delete return early.
      deleting_.clear();
    }
    base::Log("bridge github: delete dropped, the app is shutting down");
  }
}

void Flow::StartInstall(const gc::InstallParams& p) {
  gc::Provider target{.Kind = p.Kind, .Namespace = p.Namespace, .Name = p.Name};
  start("install", std::move(target), false,
        [this, p](const base::Context& c, const gc::EventFunc& f) { deps_.Install(c, p, f); });
}

std::uint64_t Flow::StartConnect(std::string_view kind, std::string_view name) {
  // Copied into strings because the task outlives this call and the views it was given.
  gc::Provider target{.Kind = std::string(kind), .Name = std::string(name)};
  return start("connect", target, false,
               [this, target](const base::Context& c, const gc::EventFunc& f) {
                 deps_.Connect(c, target.Kind, target.Name, f);
               });
}

std::uint64_t Flow::StartConnectAt(std::string_view kind, std::string_view name,
                                   std::string_view origin) {
  gc::Provider target{
      .Kind = std::string(kind), .Name = std::string(name), .Origin = std::string(origin)};
  return start("connect", target, false,
               [this, target](const base::Context& c, const gc::EventFunc& f) {
                 deps_.ConnectAt(c, target.Kind, target.Name, target.Origin, f);
               });
}

void Flow::StartMCP(std::string_view kind, std::string_view name) {
  gc::Provider target{.Kind = std::string(kind), .Name = std::string(name)};
  start("mcp", target, true, [this, target](const base::Context& c, const gc::EventFunc& f) {
    deps_.ConnectMCP(c, target.Kind, target.Name, f);
  });
}

void Flow::UnavailableMCP(std::string_view kind, std::string_view name) {
  gc::Provider target{.Kind = std::string(kind), .Name = std::string(name)};
  // Goes through start without the gate, so it still cancels and replaces a running attempt before
  // reporting its failure.
  start("mcp", target, false, [](const base::Context&, const gc::EventFunc& f) {
    f(gc::Event{.Phase = std::string(gc::phase::Failed), .Reason = "not-offered"});
  });
}

// Answers at once, while the work goes on in its task. The two connect calls return the
// generation, which the page can hand back to cancel or reopen; the others return "true" even when
// nothing was done. A name added here must also be listed in Functions.
CallAnswer Flow::Call(std::string_view name, const ArgReader& arg) {
  if (name == "connectGitHub") return std::to_string(StartConnect(arg(0), arg(1)));
  if (name == "connectGitHubAt") return std::to_string(StartConnectAt(arg(0), arg(1), arg(2)));
  if (name == "connectMCP") {
    StartMCP(arg(0), arg(1));
    return "true";
  }
  if (name == "installGitHubApp") {
    // The page sends the namespace second and the name third, unlike the order of the fields here.
    StartInstall({.Kind = arg(0), .Name = arg(2), .Namespace = arg(1)});
    return "true";
  }
  if (name == "cancelGitHubFlow") {
    cancel(arg(0));
    return "true";
  }
  if (name == "reopenGitHubVerify") {
    reopen(arg(0));
    return "true";
  }
  if (name == "githubRefresh") {
    Refresh();
    return "true";
  }
  if (name == "deleteConnectionAt") {
    deleteAuthorization(arg(0), arg(1), true);
    return "true";
  }
  if (name == "deleteGitHubAuthorization") {
    deleteAuthorization(arg(0), "", false);
    return "true";
  }
  return base::Fail(base::Error("githubflow: no such function " + std::string(name)));
}

}  // namespace qm::githubflow
