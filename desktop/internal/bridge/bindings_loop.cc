// The Ports page in the App: the refresh task that keeps this computer's
// bindings fresh (every 3 s while the page is open, else every 10 s), the
// probe of ports near taken ones, and the fold into state_.Bindings.
//
// Each fold takes the rows whose inputs did not change over from the
// previous document, and what it replaced is freed after the lock.
//
// Reads and probes run without the lock and apply only while still the
// newest read; a write (bindings_write.cc) refreshes through the same path,
// so a read that finishes after a newer one was applied is dropped.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/qm/bindings/fold.h"
#include "desktop/internal/qm/bindings/forwards.h"
#include "desktop/internal/qm/bindings/verbs.h"

namespace qm::bridge {

namespace {

constexpr std::int64_t kMaxPort = 65535;
// How far above a taken port the probe looks for free ones.
constexpr std::int64_t kProbeSpan = 32;

bool stoppedPhase(std::string_view phase) {
  constexpr std::string_view kStopped = "stopped";
  return std::ranges::equal(phase, kStopped, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bindings::Workstation bindingWorkstation(const qm::Workstation& w,
                                         std::span<const std::string> users) {
  return bindings::Workstation{
      .Namespace = w.Namespace,
      .Name = w.Name,
      .Stopped = stoppedPhase(w.Phase),
      .Shared = w.SharedWithMe(users),
      .Owner = w.Owner(),
      .Local = w.Where() == "This device",
      .Provider = w.Provider,
      .Labels = w.Labels(),
      .NodeBound = !w.Node.empty(),
  };
}

}  // namespace

std::optional<std::map<std::int64_t, bool>> probeFree(
    const std::vector<bindings::Binding>& list, const std::function<bool(std::int64_t)>& free) {
  if (!free) return std::nullopt;
  std::map<std::int64_t, bool> answers;
  const std::set<std::int64_t> used = bindings::UsedPorts(list);
  for (const bindings::Binding& b : list) {
    for (const bindings::Dropped& d : b.Status.Dropped) {
      if (!d.Taken || d.WantedLocalPort <= 0) continue;
      const std::int64_t last = std::min(d.WantedLocalPort + kProbeSpan, kMaxPort);
      for (std::int64_t p = d.WantedLocalPort + 1; p <= last; ++p) {
        if (answers.contains(p) || used.contains(p)) continue;
        answers[p] = free(p);
      }
    }
  }
  return answers;
}

std::function<bool(std::int64_t)> knownFree(
    const std::optional<std::map<std::int64_t, bool>>& known) {
  if (!known) return {};
  return [known = *known](std::int64_t port) {
    const auto it = known.find(port);
    return it != known.end() && it->second;
  };
}

std::string ComputerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  std::string text(name);
  return text.substr(0, text.find('.'));
}

void App::wakeBindings() { binds_.wake->TrySend(true); }

std::chrono::nanoseconds App::bindingsInterval() {
  std::lock_guard lock(mu_);
  return binds_.open ? std::chrono::nanoseconds(bindingsOpenPoll)
                     : std::chrono::nanoseconds(bindingsPoll);
}

void App::bindingsLoop() {
  for (;;) {
    refreshBindings();
    const std::chrono::nanoseconds period = bindingsInterval();
    // The timer and a wake both land in the one-slot channel, so whichever
    // comes first ends the wait and the other folds into the next one.
    if (binds_.timer) {
      std::function<void()> stopTimer =
          binds_.timer(period, [wake = binds_.wake] { wake->TrySend(true); });
      binds_.wake->Receive(stop_);
      stopTimer();
    } else {
      binds_.wake->ReceiveUntil(stop_, std::chrono::steady_clock::now() + period);
    }
    if (stop_.Done()) return;
  }
}

void App::refreshBindings() {
  if (managedSignInHeld()) return;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    gen = ++binds_.readGen;
  }
  auto [list, result] = binds_.read ? binds_.read(ctx_) : bindings::Read(ctx_);
  if (ctx_.Done()) return;
  std::optional<std::map<std::int64_t, bool>> probed;
  if (result.OK()) probed = probeFree(list, binds_.free);

  // What the fold replaced, the old list among it, is freed after the lock.
  bindingsFold replaced;
  {
    std::lock_guard lock(mu_);
    if (binds_.appliedGen >= gen) return;
    binds_.appliedGen = gen;
    bool swapped = false;
    if (!result.OK()) {
      binds_.err = boundedLine(result.Reason());
    } else {
      std::swap(binds_.list, list);
      swapped = true;
      binds_.err.clear();
      binds_.loaded = true;
      binds_.freeKnown = std::move(probed);
    }
    replaced = foldBindingsLocked(swapped ? &list : nullptr);
  }
  if (replaced.changed) push();
}

std::vector<qm::Workstation> App::joinedFleetLocked() const {
  return fleetLive_.references.Join(fleetWS_);
}

bindingsFold App::foldBindingsLocked(const std::vector<bindings::Binding>* lastList) {
  const std::vector<std::string> users = loggedInOriginUsers(state_.Origins);
  const std::vector<qm::Workstation> fleet = joinedFleetLocked();
  // The list is lent to the fold and taken back, so the bindings (with
  // their objects) are never copied under the lock.
  bindings::Input in{
      .GOOS = goos_,
      .Host = binds_.host,
      .Bindings = std::move(binds_.list),
      .Free = knownFree(binds_.freeKnown),
      .Home = binds_.home,
      .Added = binds_.added,
  };
  in.Workstations.reserve(fleet.size());
  for (const qm::Workstation& w : fleet) in.Workstations.push_back(bindingWorkstation(w, users));

  bindingsFold out;
  out.old = std::exchange(state_.Bindings, Bindings{});
  // Without a read in between, the previous fold read this very list.
  const std::vector<bindings::Binding>& last = lastList != nullptr ? *lastList : in.Bindings;
  bindings::FoldMemo memo;
  Bindings& b = state_.Bindings;
  b.Page = bindings::Fold(in,
                          bindings::Previous{.Bindings = last,
                                             .Workstations = binds_.folded,
                                             .Folded = &out.old.Page,
                                             .Memo = &binds_.memo},
                          &memo);
  binds_.list = std::move(in.Bindings);
  out.workstations = std::exchange(binds_.folded, std::move(in.Workstations));
  out.memo = std::exchange(binds_.memo, std::move(memo));
  b.Open = binds_.open;
  b.Loaded = binds_.loaded;
  b.ErrorTitle.clear();
  b.Error.clear();
  if (!binds_.err.empty()) {
    b.ErrorTitle = "Couldn't read this computer's bindings";
    b.Error = binds_.err;
  }
  // The old page has lost the rows taken over, so the fold says whether
  // the page changed; the rest of the document is compared here, with the
  // pages set aside.
  bindings::Page page = std::move(b.Page);
  bindings::Page oldPage = std::move(out.old.Page);
  out.changed = !binds_.memo.unchanged || b != out.old;
  b.Page = std::move(page);
  out.old.Page = std::move(oldPage);
  return out;
}

void App::setBindingsOpen(bool open) {
  bindingsFold replaced;
  {
    std::lock_guard lock(mu_);
    binds_.open = open;
    replaced = foldBindingsLocked();
  }
  push();
  if (open) wakeBindings();
}

}  // namespace qm::bridge
