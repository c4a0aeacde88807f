// The one-at-a-time rule for the local runtime and Docker's settings, and
// the diagnostics bundle's marks.
//
// Creating, deleting or re-creating the runtime and changing Docker's
// settings all change the same machine state through the tool; each claims
// under one hold of mu_ so that two can never both pass.
#include <mutex>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/workstation_rows.h"
#include "desktop/internal/qm/diagnostics.h"

namespace qm::bridge {

namespace {

constexpr std::string_view kRuntimeRowKey = "local/local-runtime";
constexpr std::string_view kDiagnosticsBusy = "diagnostics";
constexpr const char* kRuntimeClaims[] = {"dockerRepair", "dockerContext", "localRuntime"};

bool marked(const BusyMarks& busy, std::string_view key) {
  return busy && busy->contains(std::string(key));
}

}  // namespace

std::vector<DiagnosticsNote> diagnosticsNotes(std::string_view out) {
  std::vector<DiagnosticsNote> notes;
  for (std::string& line : qm::DiagnosticsNotes(out)) {
    const bool warn = qm::DiagnosticsNoteIsIncomplete(line);
    notes.push_back({.Text = std::move(line), .Tone = warn ? "warn" : ""});
  }
  return notes;
}

bool App::beginRuntimeVerb() {
  {
    std::lock_guard lock(mu_);
    for (const char* key : kRuntimeClaims) {
      if (marked(state_.Busy, key)) return false;
    }
    setBusyLocked(std::string(kLocalRuntimeBusy), true);
    const std::string row(kRuntimeRowKey);
    markBusyLocked(row, marked(state_.Busy, row));
  }
  push();
  return true;
}

void App::endRuntimeVerb() {
  {
    std::lock_guard lock(mu_);
    setBusyLocked(std::string(kLocalRuntimeBusy), false);
    const std::string row(kRuntimeRowKey);
    markBusyLocked(row, marked(state_.Busy, row));
  }
  push();
}

bool App::claimDockerConfig(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    for (const char* held : kRuntimeClaims) {
      if (marked(state_.Busy, held)) return false;
    }
    setBusyLocked(key, true);
  }
  push();
  return true;
}

void App::finishRuntimeVerb(const qm::Result& result, const std::string& title) {
  refreshFleet();
  endRuntimeVerb();
  finishAction(result, title);
  refreshLocalRuntime();
}

bool App::startDiagnostics() {
  {
    std::lock_guard lock(mu_);
    // Two runs would write one archive, and the first to end would clear
    // the mark while the second still writes.
    if (marked(state_.Busy, kDiagnosticsBusy)) return false;
    setBusyLocked(std::string(kDiagnosticsBusy), true);
    state_.Diagnostics = {};
  }
  push();
  return true;
}

void App::finishDiagnostics(const std::string& path, const qm::Result& result) {
  std::vector<DiagnosticsNote> notes = diagnosticsNotes(result.Output);
  {
    std::lock_guard lock(mu_);
    setBusyLocked(std::string(kDiagnosticsBusy), false);
    if (!path.empty()) {
      state_.Diagnostics = {.Done = true, .Path = path, .Notes = std::move(notes)};
      clearActionErrorLocked({});
    } else {
      state_.Diagnostics = {};
      setActionErrorLocked("Couldn't write the diagnostics bundle: " + result.Reason(), {});
    }
  }
  push();
}

}  // namespace qm::bridge
