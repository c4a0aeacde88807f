// The workstation list in the page state: how one applied workstation list
// lands (error fields, placement notes, first-run marks, the local runtime
// row) and how the last list is folded into rows again whenever something
// a row depends on changes.
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json/parse.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/bridge/errorlog/sources.h"
#include "desktop/internal/bridge/workstation_rows.h"

namespace qm::bridge {

namespace {

constexpr std::string_view kFleetErrorTitle = "Couldn't reach the control plane";
constexpr std::string_view kCreateRuntimeLabel = "Create Local Container Workstation";
constexpr std::string_view kReapplyRuntimeLabel = "Re-apply Local Container Workstation";

}  // namespace

std::string runtimeRowStatus(const std::optional<Workstation>& row) {
  if (!row) return {};
  return row->StatusClass + "/" + row->StatusLabel;
}

std::vector<std::string> loggedInOriginUsers(std::span<const RawJSON> origins) {
  std::vector<std::string> users;
  for (const RawJSON& row : origins) {
    const nlohmann::json o = base::ParseJSON(row.Text).value_or(nullptr);
    if (!o.is_object()) continue;
    const auto loggedIn = o.find("loggedIn");
    const auto user = o.find("user");
    if (loggedIn == o.end() || !loggedIn->is_boolean() || !loggedIn->get<bool>()) continue;
    if (user == o.end() || !user->is_string() || user->get<std::string>().empty()) continue;
    users.push_back(user->get<std::string>());
  }
  return users;
}

void App::applyFleetLocked(std::vector<qm::Workstation> ws, const qm::Result& res) {
  const bool wasLoaded = state_.Loaded;
  state_.Loaded = true;

  if (!res.OK()) {
    // The rows of the last good list stay; only the banner says the read
    // failed. The reason comes from the tool or the daemon, so its length
    // is bounded before it is shown or posted.
    const std::string reason = boundedLine(res.Reason());
    state_.Error = reason;
    state_.ErrorTitle = std::string(kFleetErrorTitle);
    state_.ErrorHard = true;
    errorLog_.Failed(errorlog::sourceFleetRead, reason);
    return;
  }
  errorLog_.Recovered(errorlog::sourceFleetRead);
  state_.Error.clear();
  state_.ErrorTitle.clear();
  state_.ErrorHard = false;

  fleetOriginUnread_ = !res.UnreadOrigins().empty();
  // A list read through the daemon's API carries no placement of its own;
  // the kept notes stand in. A tool read keeps what the tool said.
  placement_.viaAPI = res.ViaAPI;
  if (res.ViaAPI) ws = withPlacements(ws, placement_.notes);
  fleetWS_ = std::move(ws);
  // Session rows carry facts of their workstations.
  decorateSessionsLocked();
  retireGoneRowNoticeLocked(fleetWS_);

  firstRun_.fleetAnswered = true;
  firstRun_.heldRow = firstRun_.heldRow || !fleetWS_.empty();
  judgeFirstRunLocked();

  const std::string before = runtimeRowStatus(state_.LocalRuntime);
  regroupLocked();
  // The runtime card reads its own status; a row that moved means that
  // status is stale. The very first list moves nothing: there was no row.
  if (wasLoaded && runtimeRowStatus(state_.LocalRuntime) != before) wakeRuntimeStatusLocked();

  fleetLive_.of(fleetwatch::Workstations).Changing = qm::HasTransitive(fleetWS_);
  // Workstations reach the Ports page without a binding read. What the
  // fold replaced waits for the caller to free it after the lock.
  binds_.retired.push_back(foldBindingsLocked());
}

void App::judgeFirstRunLocked() {
  const firstRunMarks& m = firstRun_;
  state_.FirstRun = m.signInKnown && m.fleetAnswered && !m.signedIn && !m.heldRow;
}

void App::regroupLocked() {
  // Runs every second over the whole fleet: the models are pointed at, not
  // copied, and only the pending ones are copied to carry their clock.
  // The models the rows are folded from are kept (in row order) for the
  // idle pass, which folds only their clock words again.
  folded_.legacy.reset();
  auto [models, runtime] = splitFleetRuntimeLocked(folded_.legacy);
  folded_.pending.clear();
  notePendingLocked(models, folded_.pending);
  const std::vector<std::string> users = loggedInOriginUsers(state_.Origins);
  const bool filesOn = state_.Routes.Files;
  const Clock::time_point t = now();

  const std::vector<const qm::Workstation*> order = rowOrder(models);
  folded_.runtime = runtime;
  folded_.clocks.clear();
  folded_.clocks.reserve(order.size());
  std::vector<Workstation> rows;
  rows.reserve(order.size());
  for (const qm::Workstation* w : order) {
    rows.push_back(foldRow(*w, state_.Busy, users, t, filesOn));
    folded_.clocks.push_back(rowClock(*w, rows.back()));
  }
  state_.Workstations.swap(rows);
  state_.LocalRuntime.reset();
  state_.RuntimeActionLabel = std::string(kCreateRuntimeLabel);
  if (runtime != nullptr) {
    state_.LocalRuntime = foldRow(*runtime, state_.Busy, users, t, filesOn);
    state_.RuntimeActionLabel = std::string(kReapplyRuntimeLabel);
  }
  foldRuntimeSharesLocked();
}

bool App::refoldClockWordsLocked() {
  // The kept clocks are the rows' own only while the rows are the ones
  // regroupLocked made; anything else is folded whole and compared. Both
  // sweeps go through the rows and the clocks in order, never through the
  // models, which lie elsewhere in fleet order.
  std::vector<Workstation>& rows = state_.Workstations;
  bool same = folded_.clocks.size() == rows.size() &&
              (folded_.runtime != nullptr) == state_.LocalRuntime.has_value();
  for (std::size_t i = 0; same && i < rows.size(); ++i) {
    same =
        rows[i].Name == folded_.clocks[i].Name && rows[i].Namespace == folded_.clocks[i].Namespace;
  }
  if (!same) {
    const std::vector<Workstation> before = std::move(state_.Workstations);
    const std::optional<Workstation> runtime = std::move(state_.LocalRuntime);
    regroupLocked();
    return state_.Workstations != before || state_.LocalRuntime != runtime;
  }
  const Clock::time_point t = now();
  bool changed = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    changed |= refoldClockWords(rows[i], folded_.clocks[i], t);
  }
  if (folded_.runtime != nullptr) {
    changed |= refoldClockWords(*state_.LocalRuntime, *folded_.runtime, t);
  }
  return changed;
}

std::pair<std::vector<const qm::Workstation*>, const qm::Workstation*> App::splitFleetRuntimeLocked(
    std::optional<qm::Workstation>& legacy) const {
  std::vector<const qm::Workstation*> others;
  const qm::Workstation* runtime = nullptr;
  others.reserve(fleetWS_.size());
  for (const qm::Workstation& w : fleetWS_) {
    // A later runtime replaces an earlier one, which is then shown nowhere.
    if (w.IsLocalRuntime()) {
      runtime = &w;
    } else {
      others.push_back(&w);
    }
  }
  if (runtime == nullptr && fleetLive_.legacyRuntime) {
    legacy = fleetLive_.references.LegacyRuntime();
    if (legacy) runtime = &*legacy;
  }
  return {std::move(others), runtime};
}

void App::notePendingLocked(std::vector<const qm::Workstation*>& models,
                            std::vector<qm::Workstation>& copies) {
  const Clock::time_point t = now();
  std::size_t count = 0;
  for (const qm::Workstation* w : models) count += w->CredentialPending();
  // Reserved up front: the models point into it.
  copies.reserve(count);
  std::set<std::string> met;
  for (const qm::Workstation*& w : models) {
    if (!w->CredentialPending()) continue;
    const std::string key = workstationRowKey(*w);
    met.insert(key);
    const auto [it, fresh] = pendingSeen_.try_emplace(key, t);
    copies.push_back(w->WithCredentialPendingSince(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(it->second)));
    w = &copies.back();
  }
  // A workstation that stopped being pending starts its clock anew when
  // it is pending again.
  std::erase_if(pendingSeen_, [&](const auto& entry) { return !met.contains(entry.first); });
}

}  // namespace qm::bridge
