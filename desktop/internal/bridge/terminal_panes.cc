// The shown pane in its plainest form: a relay that claims becomes the
// shown one and displaces the one before; the pane state follows the
// relay's phases and ends.
#include <utility>

#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"

namespace qm::bridge {
namespace {

// The page's line for each phase; "connected" shows the connected label.
std::string phaseLabel(std::string_view phase) {
  if (phase == "listening") return "Connecting to the session's terminal server.";
  if (phase == "closed") return "The connection to the pane has closed.";
  if (phase == "expired") return "The page did not connect before the pane's ticket expired.";
  if (phase == "refused") return "The relay refused the page's connection.";
  return {};
}

}  // namespace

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
  };
  return fields;
}

App::terminalClaim App::claimTerminalRelayLocked(const std::shared_ptr<terminalRelay>& r,
                                                 bool /*reconnect*/) {
  terminalClaim claim;
  if (!state_.Routes.Terminals || r->opts.admission.Err()) {
    claim.hidden = true;
    return claim;
  }
  r->id = ++terminalSeq_;
  if (terminalShown_ && terminalShown_ != r) claim.displaced.push_back(terminalShown_);
  terminalShown_ = r;
  return claim;
}

void App::setTerminalPaneLocked(const terminalRelay& r, std::string_view phase,
                                std::string sentence, std::string end) {
  TerminalPaneState pane{.ID = r.id,
                         .Namespace = r.key.Namespace,
                         .Session = r.key.Name,
                         .Local = r.key.Local,
                         .Pane = r.pane,
                         .Phase = std::string(phase),
                         .Label = phaseLabel(phase),
                         .End = std::move(end),
                         .Sentence = std::move(sentence)};
  if (phase == "connected" && !state_.TerminalClientNote.empty()) pane.Label = "Connected.";
  if (phase == "ended" && pane.Label.empty()) pane.Label = pane.Sentence;
  state_.TerminalPane = RawJSON{base::EncodeJSON(pane)};
}

void App::endTerminalAttach(const std::shared_ptr<terminalRelay>& r, const TerminalAttachEnd& end) {
  {
    std::lock_guard lock(mu_);
    if (terminalShown_ != r || r->closed) return;
    setTerminalPaneLocked(*r, "ended", end.Sentence, end.Class);
  }
  push();
}

void App::endTerminalPage(const std::shared_ptr<terminalRelay>& r) {
  endTerminalRelay(r, "closed");
}

void App::noteTerminalCarried(const std::shared_ptr<terminalRelay>&) {
  // The retry chain that counts carried output comes with the pane ends.
}

terminalpool::Pool& App::terminals() { return *terminals_; }

}  // namespace qm::bridge
