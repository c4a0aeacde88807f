// The update notice, the user's update check and the installation.
#include "desktop/internal/bridge/client_update.h"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "base/json/record.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/run.h"

namespace qm::bridge {

namespace {

using namespace std::chrono_literals;

// Used both when the check's run fails and when its record can't be relied on, so the two cases
// read the same on the page.
constexpr std::string_view kCouldNotCheck = "Couldn't check for updates.";
// version --check asks the control plane; upgrade downloads and runs an installer.
constexpr auto kVersionCheckBound = 30s;
constexpr auto kUpgradeBound = 3600s;

}  // namespace

// The set serves both directions: applyClientUpdateLocked encodes a notice with it, and
// installUpdate decodes the stored text to read the action. "available" has no omit option, so a
// notice with nothing to say still carries it as false.
const base::FieldSet<ClientUpdateNotice>& ClientUpdateNotice::JSONFields() {
  using N = ClientUpdateNotice;
  static const base::FieldSet<N> fields{
      {"available", &N::available},
      {"title", &N::title, base::kOmitEmpty},
      {"text", &N::text, base::kOmitEmpty},
      {"action", &N::action, base::kOmitEmpty},
      {"downloadURL", &N::downloadURL, base::kOmitEmpty},
      {"note", &N::note, base::kOmitEmpty},
  };
  return fields;
}

std::string clientUpdatePath(const std::string& home) { return home + "/client-update.json"; }

// Builds the notice from the stored record, and returns a default one, not available, unless the
// record answers for this URL and counts the running version as outdated. With latest 1.4.0 and
// running 1.3.0 the title is "Update available", the text names both versions and the action is
// "install".
ClientUpdateNotice clientUpdateNotice(const clientupdate::Record& r, std::string_view url,
                                      std::string_view running) {
  if (!r.Answers(url) || !r.Outdated(running)) return {};
  ClientUpdateNotice n{.available = true, .title = "Update required"};
  n.text = r.signedOut
               ? fmt::format("This version of Quarrymint ({}) is no longer supported.", running)
               : fmt::format("Your control plane no longer accepts this version of Quarrymint ({}).",
                             running);
  // A known latest version replaces either text chosen above, signed out or not.
  if (!r.latest.empty()) {
    n.title = "Update available";
    n.text = fmt::format("Quarrymint {} is available. You have {}.", r.latest, running);
  }
  n.action = "install";
  std::string_view base = r.controlPlaneURL;
  // Drops one trailing slash, so that the joined path doesn't get a double one.
  if (base.ends_with('/')) base.remove_suffix(1);
  n.downloadURL = std::string(base) + "/downloads";
  // Signed out, the link comes from the record itself. The action is then "link", or empty without
  // a link, and installUpdate refuses both.
  if (r.signedOut) {
    n.downloadURL = r.downloadURL;
    n.action = n.downloadURL.empty() ? "" : "link";
  }
  return n;
}

// Gives the line shown after a check. An empty line means outdated: for the same record and URL
// clientUpdateNotice has an available notice, which does the telling.
std::string updateCheckVerdict(const clientupdate::Record& r, bool loaded, std::string_view url,
                               std::string_view running, base::NanoTime started) {
  if (!loaded || !r.Answers(url)) return std::string(kCouldNotCheck);
  // The record must have been written by this check, not left by an earlier one. With a start at
  // 10:00:05, a record of 10:00:04 or one whose time can't be parsed gives "couldn't check"; one
  // of exactly 10:00:05 goes on.
  base::Expected<base::NanoTime> checked = base::ParseRFC3339(r.checkedAt);
  if (!checked || *checked < started) return std::string(kCouldNotCheck);
  if (r.Outdated(running)) return "";
  // Not being outdated isn't enough to claim the latest version. An empty or "dev" version falls
  // through to "couldn't check", and so does a named latest version unless both it and the running
  // one parse as releases.
  if (!running.empty() && running != "dev" &&
      (r.latest.empty() || (clientupdate::parseReleaseCore(running) &&
                            clientupdate::parseReleaseCore(r.latest)))) {
    return "You have the latest version.";
  }
  return std::string(kCouldNotCheck);
}

// The caller holds mu_, since this reads state_. No origins, a row that isn't an object, and a
// missing or non-string url all give an empty string.
std::string App::firstOriginURLLocked() const {
  if (state_.Origins.empty()) return "";
  // With exceptions turned off, malformed text gives a discarded value, which the object test
  // below turns away.
  nlohmann::json row = nlohmann::json::parse(state_.Origins.front().Text, nullptr, false);
  if (!row.is_object()) return "";
  auto it = row.find("url");
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs under mu_. The notice is kept as JSON text and replaced on each call, so a record that no
// longer applies overwrites an earlier notice with one that isn't available.
void App::applyClientUpdateLocked(const clientupdate::Record& r) {
  const std::string url = firstOriginURLLocked();
  state_.ClientUpdate = RawJSON{base::EncodeJSON(clientUpdateNotice(r, url, state_.Version))};
}

// The file is read before mu_ is taken, and the URL and version are copied in one hold so that
// they belong to the same state. A failed load goes on as an empty record with loaded false, which
// the verdict rejects first.
std::string App::updateCheckLine(base::NanoTime started) {
  base::Expected<clientupdate::Record> r = clientupdate::Load(clientUpdatePath(qm::Home()));
  std::string url;
  std::string running;
  {
    std::lock_guard lock(mu_);
    url = firstOriginURLLocked();
    running = state_.Version;
  }
  return updateCheckVerdict(r.value_or(clientupdate::Record{}), r.has_value(), url, running,
                            started);
}

// Two tasks share the work: the first refreshes the status at once, while the second waits up to
// 30 seconds for the tool, reads the status again and sets the result line.
void App::checkForUpdates() {
  {
    std::lock_guard lock(mu_);
    // One check at a time: the busy mark stays until the second task stores its line.
    if (state_.Busy && state_.Busy->contains("updateCheck")) return;
    setBusyLocked("updateCheck", true);
    state_.UpdateCheck.clear();
  }
  push();
  // Taken before either task starts, so a record this run writes can't look older than the check.
  const base::NanoTime started =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // Task B's own status read must come after task A's, so the record it
  // reads is never older than the notice the first read built.
  auto firstRead = std::make_shared<std::pair<base::Context, base::CancelFunc>>(base::WithCancel(ctx_));
  spawnAction("checkForUpdates", [this, firstRead] {
    readStatus(false);
    firstRead->second();
  });
  spawnAction("checkForUpdates", [this, firstRead, started] {
    qm::Result r = qm::RunContext(ctx_, kVersionCheckBound, {"version", "--check"});
    std::string line;
    if (!r.OK()) {
      // A run that ends because ctx_ did is not reported as a failed check.
      if (ctx_.Done()) return;
      base::Logf("client version check failed: {}", r.Reason());
      line = std::string(kCouldNotCheck);
    } else {
      // Returns once the first task has cancelled this context, or once ctx_, its parent, has
      // ended; the next test tells the two apart.
      firstRead->first.WaitDone();
      if (ctx_.Done()) return;
      readStatus(false);
      line = updateCheckLine(started);
    }
    {
      // The line and the busy mark change in one hold, so no reader sees the check finished
      // without its result.
      std::lock_guard lock(mu_);
      state_.UpdateCheck = std::move(line);
      setBusyLocked("updateCheck", false);
    }
    push();
  });
}

// Answers as soon as the upgrade is under way; how it went reaches the page later as a notice.
CallResult App::installUpdate() {
  {
    std::lock_guard lock(mu_);
    // The decision rests on the stored notice, not on anything the page passes. Text that can't be
    // decoded is refused like an action other than "install".
    base::Expected<ClientUpdateNotice> notice =
        base::DecodeJSON<ClientUpdateNotice>(state_.ClientUpdate.Text);
    if (!notice || notice->action != "install") {
      return std::unexpected(
          callreply::CallError(base::Error("there is no update to install from the control plane")));
    }
    // A second call during an upgrade answers true without starting another.
    if (state_.Busy && state_.Busy->contains("upgrade")) return std::string(kAnswerTrue);
    setBusyLocked("upgrade", true);
  }
  push();
  spawnAction("installUpdate", [this] {
    qm::Result r = qm::RunContext(ctx_, kUpgradeBound, {"upgrade"});
    // The tool may have been replaced by the one just installed.
    forgetBundledVersion();
    setBusy("upgrade", false);
    if (ctx_.Done()) return;
    // The tool's last output line becomes the notice. A run that succeeded without one takes the
    // finishAction branch, as a failed run does.
    if (const std::string last = r.LastLine(); r.OK() && !last.empty()) {
      {
        std::lock_guard lock(mu_);
        setActionNoticeLocked(last, {});
      }
      push();
    } else {
      finishAction(r, "Couldn't install the update");
    }
    readStatus(false);
  });
  return std::string(kAnswerTrue);
}

}  // namespace qm::bridge
