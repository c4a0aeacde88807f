// The shown pane's state as the page sees it: its record, and the one
// place that writes it.
#include <utility>

#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/phase_labels.h"

namespace qm::bridge {

// Keeps the shown pane in two forms, a record that the App reads back and the JSON made from it,
// and writes both together so that they agree. paneStateLocked builds a record from a relay and a
// phase; callers add an end, a sentence or a retry time to that copy and hand it to
// setTerminalPaneLocked. The field sets fix the JSON names and which fields drop out when empty,
// and they are built once, on first use. Methods whose names end in Locked expect mu_ to be held.
const base::FieldSet<TerminalPaneState>& TerminalPaneState::JSONFields() {
  using S = TerminalPaneState;
  static const base::FieldSet<S> fields{
      {"id", &S::ID},
      {"namespace", &S::Namespace},
      {"session", &S::Session},
      {"local", &S::Local, base::kOmitEmpty},
      {"pane", &S::Pane},
      {"phase", &S::Phase},
      {"label", &S::Label},
      {"end", &S::End, base::kOmitEmpty},
      {"sentence", &S::Sentence, base::kOmitEmpty},
      {"blank", &S::Blank, base::kOmitEmpty},
      {"retryInMs", &S::RetryInMs, base::kOmitEmpty},
  };
  return fields;
}

// The id and the pane are written even when empty. The answer that keeps a finished pane fills in
// just id, pane and showing, so it carries no url.
const base::FieldSet<terminalOpen>& terminalOpen::JSONFields() {
  using S = terminalOpen;
  static const base::FieldSet<S> fields{
      {"id", &S::id},
      {"url", &S::url, base::kOmitEmpty},
      {"paneId", &S::paneID, base::kOmitEmpty},
      {"aheadPaneIds", &S::aheadPaneIDs, base::kOmitEmpty},
      {"pane", &S::pane},
      {"parked", &S::parked, base::kOmitEmpty},
      {"showing", &S::showing, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<App::terminalShow>& App::terminalShow::JSONFields() {
  using S = terminalShow;
  static const base::FieldSet<S> fields{{"paneId", &S::paneID, base::kOmitEmpty}};
  return fields;
}

// Builds a copy and stores nothing, so callers can change it freely before setting it.
TerminalPaneState App::paneStateLocked(const terminalRelay& r, std::string_view phase) const {
  return TerminalPaneState{.ID = r.id,
                           .Namespace = r.key.Namespace,
                           .Session = r.key.Name,
                           .Local = r.key.Local,
                           .Pane = r.pane,
                           .Phase = std::string(phase),
                           .Label = terminalPhaseLabel(phase)};
}

void App::setTerminalPaneLocked(const terminalRelay& r, std::string_view phase,
                                std::string sentence, std::string end) {
  TerminalPaneState pane = paneStateLocked(r, phase);
  // The connected label depends on the relay's chain and starting time, so it replaces the phase's
  // fixed one.
  if (phase == "connected") pane.Label = terminalConnectedLabelLocked(r);
  pane.End = std::move(end);
  pane.Sentence = std::move(sentence);
  setTerminalPaneLocked(pane);
}

void App::setTerminalPaneLocked(const TerminalPaneState& pane) {
  terminalPane_ = pane;
  state_.TerminalPane = RawJSON{base::EncodeJSON(pane)};
}

void App::clearTerminalPaneLocked() {
  terminalPane_.reset();
  state_.TerminalPane = RawJSON{};
}

// Returns a copy, so the caller can read it after the mutex is released.
std::optional<TerminalPaneState> App::terminalPaneState() {
  std::lock_guard lock(mu_);
  return terminalPane_;
}

terminalpool::Pool& App::terminals() { return *terminals_; }

}  // namespace qm::bridge
