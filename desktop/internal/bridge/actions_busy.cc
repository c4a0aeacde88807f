// Busy marks: the State's map of work under way, and the row flags that
// the page draws from it.
//
// The fleet fold derives a row's busy and editorBusy flags from the map
// each time it runs; the actions patch the flags of the rows in place as
// well, so that a click shows at once instead of at the next fold.
//
//   setBusy("createWorkstation", true);   // set and pushed
//   ... the work ...
//   setBusy("createWorkstation", false);  // deleted, never stored false
#include <nlohmann/json.hpp>
#include <string>

#include "base/json/parse.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/workstation_rows.h"

namespace qm::bridge {

namespace {

// The "name" of an origin row of the page state; empty when it has none.
std::string originName(const RawJSON& row) {
  const nlohmann::json o = base::ParseJSON(row.Text).value_or(nullptr);
  if (!o.is_object()) return {};
  const auto name = o.find("name");
  if (name == o.end() || !name->is_string()) return {};
  return name->get<std::string>();
}

}  // namespace

void App::setBusyLocked(const std::string& key, bool busy) {
  if (busy) {
    if (!state_.Busy) state_.Busy.emplace();
    (*state_.Busy)[key] = true;
  } else if (state_.Busy) {
    state_.Busy->erase(key);
  }
}

void App::setBusy(const std::string& key, bool busy) {
  {
    std::lock_guard lock(mu_);
    setBusyLocked(key, busy);
  }
  push();
}

ActionMarks App::actionMarks() {
  return {
      .busyLocked =
          [this](const std::string& key) { return state_.Busy && state_.Busy->contains(key); },
      .setBusyLocked = [this](const std::string& key, bool busy) { setBusyLocked(key, busy); },
      .setBusy = [this](const std::string& key, bool busy) { setBusy(key, busy); },
      .finishAction = [this](const qm::Result& r,
                             const std::string& title) { finishAction(r, title); },
  };
}

void App::eachRowLocked(const std::function<void(Workstation&)>& fn) {
  for (Workstation& row : state_.Workstations) fn(row);
  if (state_.LocalRuntime) fn(*state_.LocalRuntime);
}

void App::markBusyLocked(const std::string& key, bool busy) {
  // The runtime row also stays busy while one of its own runtime verbs
  // runs, whatever box action ended.
  const bool runtimeBusy = state_.Busy && state_.Busy->contains(std::string(kLocalRuntimeBusy));
  eachRowLocked([&](Workstation& row) {
    if (workstationBusyKey(row.Namespace, row.Name) != key) return;
    row.Busy = busy || (row.IsRuntime && runtimeBusy);
  });
}

void App::markEditorBusyLocked(std::string_view ns, std::string_view name, bool busy) {
  eachRowLocked([&](Workstation& row) {
    if (row.Namespace == ns && row.Name == name) row.EditorBusy = busy;
  });
}

qm::WriteFacts App::writeFacts() {
  std::lock_guard lock(mu_);
  qm::WriteFacts facts{.Gate = gate_};
  if (!state_.Origins.empty()) facts.Home = originName(state_.Origins.front());
  return facts;
}

}  // namespace qm::bridge
