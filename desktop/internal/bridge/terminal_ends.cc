// How the shown pane's ends read to the page: end states and their
// retries, the starting wording of a sign-in pane, the page client's
// events, and the client itself.
#include <fmt/format.h>

#include <map>
#include <utility>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/phase_labels.h"
#include "desktop/internal/bridge/terminaloutcome/terminaloutcome.h"
#include "desktop/internal/qm/terminal_session.h"
#include "desktop/ui/webpane/webpane.h"

namespace qm::bridge {
namespace {

// Turns the ways a terminal attach can end into the state the page shows, with the delay before
// another try where one makes sense. An end may come from the attach, from the page's side of the
// relay or from the page client's events. It is checked against the shown relay under the mutex,
// mapped by its class and stored through setTerminalPaneLocked. The relay's chain passes from one
// relay to the next on a reconnect, so failures add up and a changed server or pane can be
// noticed. Pushes and fleet refreshes wait until the mutex is released.
constexpr std::string_view kStartingLabel = "Waiting for the sign-in terminal";
constexpr std::string_view kRestartedLabel =
    "The session's terminal server restarted, so this pane runs a new process.";
// A fixed wait for a pane not yet reported during its starting time; it stands apart from the
// delays that follow the failure count.
constexpr std::chrono::milliseconds terminalStartingRetry{1000};

const std::map<std::string, std::string, std::less<>>& terminalEndLabels() {
  // The map is allocated once and not freed, so it stays usable while other statics are being
  // destroyed. Every text but "unstarted" has one placeholder, which takes the delay.
  static const auto* const labels = new std::map<std::string, std::string, std::less<>>{
      {"lost", "The connection to the session's terminal server was lost. Trying again in {}."},
      {"stale", "The session's terminal server made its panes again. Opening this pane in {}."},
      {"waiting", "The session is not ready to attach yet. Trying again in {}."},
      {"unknown", "The connection to the pane ended. Trying again in {}."},
      {"unreported",
       "The workstation has not reported this pane's process yet. Trying again in {}."},
      {"not-started-here",
       "This computer has not started this pane's process yet. Trying again in {}."},
      {"held", "Waiting for the session to run again. Trying again in {}."},
      {"unstarted", "The app could not start qm terminal attach."},
  };
  return *labels;
}

// Returns an empty label for a class without a text, such as "mismatch". The format is looked up
// at run time, hence fmt::runtime; "unstarted" has no placeholder and ignores the delay.
std::string endLabel(std::string_view cls, std::chrono::nanoseconds delay) {
  const auto& labels = terminalEndLabels();
  auto it = labels.find(cls);
  if (it == labels.end()) return {};
  return fmt::format(fmt::runtime(it->second), terminaloutcome::Seconds(delay));
}

}  // namespace

// Starting needs a deadline that is set and still ahead, and a chain that has carried nothing yet.
// With a deadline of 10:00:30 the pane is starting at 10:00:29 but not at 10:00:30. Because the
// chain survives a reconnect, a pane that has once worked does not go back to starting.
bool App::terminalStartingLocked(const terminalRelay& r) const {
  return r.opts.startingUntil != Clock::time_point{} && now() < r.opts.startingUntil &&
         !(r.chain && r.chain->carried);
}

std::string App::terminalConnectedLabelLocked(const terminalRelay& r) const {
  if (terminalStartingLocked(r)) return std::string(kStartingLabel);
  const terminalChain* c = r.chain.get();
  // Compares this target with the one the chain last carried. After pane 3 on server A, pane 5 or
  // pane 3 on server B counts as a restart. Pane 3 with an empty server name does not, since a
  // name missing on either side proves nothing.
  if (c && c->carried && r.target.paneID &&
      (r.target.paneID != c->paneID ||
       (!r.target.server.empty() && !c->server.empty() && r.target.server != c->server))) {
    return std::string(kRestartedLabel);
  }
  if (!state_.TerminalClientNote.empty()) return "Connected.";
  return terminalPhaseLabel("connected");
}

// Records that the attach really works: later ends then count as lost connections, and the failure
// count starts over. The chain takes this target's server and pane as the new base for spotting a
// restart. Without a pane ID there would be nothing to compare, so the call does nothing.
void App::noteTerminalCarried(const std::shared_ptr<terminalRelay>& r) {
  bool relabelled = false;
  {
    std::lock_guard lock(mu_);
    if (r->closed || !r->chain || !r->target.paneID) return;
    r->chain->carried = true;
    r->chain->failures = 0;
    r->chain->lost = false;
    r->chain->server = r->target.server;
    r->chain->paneID = r->target.paneID;
    // Must follow the setting of carried, or the pane would still count as starting and keep its
    // label.
    relabelled = relabelStartedLocked(*r);
  }
  if (relabelled) push();
}

// Replaces the starting label once it no longer holds, and leaves other labels and phases alone.
// Returns true when the state changed, so that the caller pushes after unlocking.
bool App::relabelStartedLocked(const terminalRelay& r) {
  if (terminalShown_.get() != &r || !terminalPane_ || terminalPane_->ID != r.id ||
      terminalPane_->Label != kStartingLabel || terminalStartingLocked(r)) {
    return false;
  }
  TerminalPaneState st = *terminalPane_;
  if (st.Phase == "connected") {
    st.Label = terminalConnectedLabelLocked(r);
  } else if (st.Phase == "listening") {
    st.Label = terminalPhaseLabel("listening");
  } else {
    return false;
  }
  setTerminalPaneLocked(st);
  return true;
}

// Covers the case where the deadline passes with nothing carried; noteTerminalCarried covers the
// other way out of starting.
void App::settleTerminalStarting() {
  bool relabelled = false;
  {
    std::lock_guard lock(mu_);
    if (terminalShown_) relabelled = relabelStartedLocked(*terminalShown_);
  }
  if (relabelled) push();
}

TerminalPaneState App::terminalRetryLocked(terminalRelay& r, TerminalPaneState st,
                                           const std::string& cls) {
  if (!r.chain) r.chain = std::make_shared<terminalChain>(terminalChain{r.key, r.pane});
  // One relay counts as one failure even if its end is reported twice, so the second report does
  // not lengthen the delay.
  if (!r.counted) {
    r.counted = true;
    ++r.chain->failures;
  }
  if (cls == "lost" || cls == "unknown") r.chain->lost = true;
  const std::chrono::milliseconds delay = terminaloutcome::Delay(r.chain->failures);
  st.RetryInMs = delay.count();
  st.Label = endLabel(cls, delay);
  // During the starting time a failed attach is expected, so the page sees the waiting label and
  // no error sentence. RetryInMs stays set, so the retry still happens. "held" keeps its own
  // label.
  if (cls != "held" && terminalStartingLocked(r)) {
    base::Logf(
        "terminal relay: the sign-in pane is still starting, so its end read as {} shows that it "
        "waits",
        cls);
    st.Label = std::string(kStartingLabel);
    st.Sentence.clear();
  }
  return st;
}

// The flag in the result asks the caller to reread the fleet, which "lost" and "stale" do. Classes
// that set no retry time are final, and claimTerminalRelayLocked then leaves such a pane in place
// on a reconnect.
std::pair<TerminalPaneState, bool> App::terminalEndStateLocked(terminalRelay& r,
                                                               const TerminalAttachEnd& end) {
  TerminalPaneState st = paneStateLocked(r, "ended");
  st.Label.clear();
  st.End = end.Class;
  const std::string& cls = end.Class;
  const bool carried = r.chain && r.chain->carried;
  if (cls == "lost") {
    st.Sentence = end.Sentence;
    return {terminalRetryLocked(r, st, cls), true};
  }
  if (cls == "stale") return {terminalRetryLocked(r, st, cls), true};
  if (cls == "waiting") {
    st.Sentence = end.Sentence;
    return {terminalRetryLocked(r, st, cls), false};
  }
  if (cls == "unknown") {
    st.Sentence = end.Sentence;
    // An unexplained end is retried if the chain has carried something before; otherwise an attach
    // that has not worked yet would be tried over and over.
    if (carried) return {terminalRetryLocked(r, st, cls), false};
    return {st, false};
  }
  if (cls == "refused") {
    st.Sentence = end.Sentence;
    st.Blank = true;
  } else if (cls == "mismatch") {
    st.Sentence = terminaloutcome::MismatchSentence(r.key.Namespace, r.key.Name, r.key.Local,
                                                    end.ServerVersion, end.QMVersion);
    st.Blank = true;
  } else if (cls == "unstarted") {
    st.Label = endLabel(cls, {});
  }
  return {st, false};
}

// The page gets "waiting" as the end whatever the reason is; the reason picks the label. An
// unreported pane that is still starting asks again after 1000 ms without counting a failure, so
// startup does not use up the short delays.
TerminalPaneState App::terminalWaitLocked(terminalRelay& r, const std::string& reason) {
  TerminalPaneState st = paneStateLocked(r, "ended");
  st.Label.clear();
  st.End = "waiting";
  if (reason == "unreported" && terminalStartingLocked(r)) {
    st.Label = std::string(kStartingLabel);
    st.RetryInMs = terminalStartingRetry.count();
    return st;
  }
  return terminalRetryLocked(r, st, reason);
}

void App::endTerminalAttach(const std::shared_ptr<terminalRelay>& r, const TerminalAttachEnd& end) {
  bool reread = false;
  {
    std::lock_guard lock(mu_);
    if (!endParkedLocked(r)) {
      // A late end from a relay that was replaced or closed must not overwrite the state of the
      // pane shown now.
      if (terminalShown_ != r || r->closed) return;
      auto [st, again] = terminalEndStateLocked(*r, end);
      setTerminalPaneLocked(st);
      reread = again;
    }
  }
  // Spawned, so the thread reporting the end does not wait for the refresh.
  if (reread) spawn([this] { refreshFleet(); });
  push();
}

void App::endTerminalPage(const std::shared_ptr<terminalRelay>& r) {
  std::string read;
  {
    std::lock_guard lock(mu_);
    if (!endParkedLocked(r)) {
      if (terminalShown_ != r || r->closed) return;
      TerminalPaneState st = paneStateLocked(*r, "closed");
      // If the chain has carried something, the break reads as a lost connection and is retried;
      // otherwise the pane simply closes.
      if (r->chain && r->chain->carried) {
        st = paneStateLocked(*r, "ended");
        st.End = "lost";
        st = terminalRetryLocked(*r, st, "lost");
      }
      setTerminalPaneLocked(st);
      // Stays empty for a parked relay, which therefore pushes without logging.
      read = st.End.empty() ? st.Phase : st.End;
    }
  }
  if (!read.empty()) {
    base::Logf("terminal relay: the page's side of the pane ended first, read as {}", read);
  }
  push();
}

// Handles two events of the page's client and ignores the rest. The id must be that of the shown
// relay, so an event sent by an earlier pane has no effect.
void App::terminalPaneEvent(std::uint64_t id, const std::string& event, int server,
                            const std::string& reason, std::int64_t paneID) {
  std::string cls;
  if (event == "version-mismatch") {
    cls = "mismatch";
  } else if (event == "pane-gone") {
    cls = reason == "removed" ? "removed" : "stale";
  } else {
    return;
  }
  std::shared_ptr<terminalRelay> r;
  {
    std::lock_guard lock(mu_);
    if (cls == "removed" && terminalShown_ && terminalShown_->id == id &&
        terminalRemovedElsewhereLocked(*terminalShown_, paneID)) {
      // A null relay here means that the removal is already dealt with: the relay keeps running
      // and the page just gets a push.
      r = nullptr;
    } else if (terminalShown_ && terminalShown_->id == id) {
      r = terminalShown_;
    } else {
      return;
    }
  }
  if (!r) {
    push();
    return;
  }
  stopTerminalRelay(r);
  bool reread = false;
  {
    std::lock_guard lock(mu_);
    // The relay was stopped without the mutex, so another pane may have taken its place in the
    // meantime; its state must stay as it is.
    if (terminalShown_ != r) return;
    if (cls == "removed") {
      setTerminalPaneLocked(terminalRemovedLocked(*r));
    } else {
      TerminalAttachEnd end{.Class = cls};
      if (cls == "mismatch") end.ServerVersion = server;
      auto [st, again] = terminalEndStateLocked(*r, end);
      setTerminalPaneLocked(st);
      reread = again;
    }
  }
  if (reread) spawn([this] { refreshFleet(); });
  push();
}

TerminalClientFiles App::terminalClientFiles() const {
  // A hook on the host takes the place of the built-in client files.
  if (host_.TerminalClient) return host_.TerminalClient();
  const webpane::ClientFiles c = webpane::Client();
  return TerminalClientFiles{
      .Glue = std::string(c.glue), .Module = std::string(c.module), .Found = c.found};
}

}  // namespace qm::bridge
