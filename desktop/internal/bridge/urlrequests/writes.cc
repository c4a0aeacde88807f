// URL-open writes: approving or denying one request, opening a one-minute
// window for every URL of a workstation, and changing the default action.
//
// Each write runs inside startURLWrite/endURLWrite: its busy key keeps a
// second write on the same request (or workstation, or the default) out,
// and the end drops every read started before the write. Request ids and
// workstation names come from the daemon and reach the tool as argv, so
// each is checked before anything is marked or run: workstation names
// against their own rule, request ids (which have no format of their own)
// only for what could change the command.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/gotext/quote.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"
#include "desktop/internal/qm/resource_name.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/tool_argument.h"
#include "desktop/internal/qm/workstation_actions.h"

namespace qm::bridge::urlrequests {

namespace {

// Answers to requests and open-all windows.
constexpr std::chrono::seconds kURLWriteBound{30};

CallResult reject(base::Error err) { return std::unexpected(callreply::CallError(std::move(err))); }

const base::Error& errURLNotQueued() {
  static const base::Error err("this URL is not waiting for an answer");
  return err;
}

const base::Error& errURLBusy() {
  static const base::Error err("this URL is already being answered");
  return err;
}

// Until the history is read again, its entries of requests just answered
// still say they wait; they show the answer given instead, so a request
// never reads "Not answered" right after it was answered.
// REQUIRES: the App lock, when history is the Service's.
void showAnswered(std::vector<urlopens::HistoryEntry>& history,
                  const std::vector<std::string>& answered, const char* verdict) {
  for (urlopens::HistoryEntry& e : history) {
    if (e.Status == "queued" && std::ranges::find(answered, e.ID) != answered.end()) {
      e.Status = verdict;
    }
  }
}

}  // namespace

base::Expected<urlopens::Row> Service::startURLWrite(
    const std::string& key, const std::function<bool(const urlopens::Row&)>& test) {
  urlopens::Row row;
  {
    std::lock_guard lock(*deps_.mu);
    if (test) {
      const std::vector<urlopens::Row>& queue = deps_.page->Queue;
      auto it = std::ranges::find_if(
          queue, [&](const urlopens::Row& r) { return r.CanApprove && test(r); });
      if (it == queue.end()) return base::Fail(errURLNotQueued());
      row = *it;
    }
    if (deps_.marks.busyLocked(key)) return base::Fail(errURLBusy());
    deps_.marks.setBusyLocked(key, true);
  }
  deps_.push();
  return row;
}

void Service::endURLWrite(const std::string& key, const std::vector<std::string>& answered) {
  {
    std::lock_guard lock(*deps_.mu);
    deps_.marks.setBusyLocked(key, false);
    appliedGen_ = readGen_;
    std::erase_if(queue_, [&](const urlopens::Pending& p) {
      return std::ranges::find(answered, p.ID) != answered.end();
    });
    forceHistory_ = true;
    foldURLOpensLocked();
  }
  deps_.push();
  wakeURLOpens();
}

CallResult Service::answerURL(const std::string& id, bool approve) {
  if (!qm::SafeToolArgument(id)) {
    return reject(base::Error(base::Quote(id) + " is not a URL request id"));
  }
  const std::string key = "urlopen:" + id;
  base::Expected<urlopens::Row> row =
      startURLWrite(key, [&](const urlopens::Row& r) { return r.ID == id; });
  if (!row) return reject(row.error());
  const qm::Result r =
      qm::RunContext(deps_.ctx, kURLWriteBound, {"urlopenrules", approve ? "approve" : "deny", id});
  if (r.OK()) {
    std::lock_guard lock(*deps_.mu);
    showAnswered(history_, {id}, approve ? "approved" : "denied");
  }
  endURLWrite(key, r.OK() ? std::vector<std::string>{id} : std::vector<std::string>{});
  deps_.marks.finishAction(r, approve ? "Couldn't approve the URL" : "Couldn't deny the URL");
  if (!r.OK()) return reject(base::Error(r.Reason()));
  return std::string(kAnswerTrue);
}

CallResult Service::openURLsFromWorkstation(const std::string& label) {
  // The row found below is split the same way, so checking the label's
  // parts here checks the argv.
  std::optional<std::pair<std::string, std::string>> parts = urlopens::splitWorkstation(label);
  if (parts && (!qm::ValidResourceName(parts->first) || !qm::ValidResourceName(parts->second))) {
    return reject(qm::notWorkstationName(parts->second, parts->first));
  }
  const std::string key = "urlopen-all:" + label;
  base::Expected<urlopens::Row> row = startURLWrite(
      key, [&](const urlopens::Row& r) { return r.CanOpenAll && r.Workstation == label; });
  if (!row) return reject(row.error());
  const qm::Result r = qm::RunContext(
      deps_.ctx, kURLWriteBound, {"urlopenrules", "open-all", row->Name, "-n", row->Namespace});
  if (!r.OK()) {
    endURLWrite(key, {});
  } else {
    std::vector<std::string> answered;
    {
      std::lock_guard lock(*deps_.mu);
      for (const urlopens::Row& q : deps_.page->Queue) {
        if (q.Workstation == label) answered.push_back(q.ID);
      }
      showAnswered(history_, answered, "approved");
    }
    endURLWrite(key, answered);
  }
  deps_.marks.finishAction(r, "Couldn't open URLs from " + label);
  if (!r.OK()) return reject(base::Error(r.Reason()));
  {
    std::lock_guard lock(*deps_.mu);
    deps_.noticeLocked(
        fmt::format("Opened a 60-second window for {}. Organization and namespace limits still "
                    "apply.",
                    label),
        label);
  }
  deps_.push();
  return std::string(kAnswerTrue);
}

CallResult Service::setURLOpenDefault(const std::string& action) {
  const std::string key = "urlDefault";
  if (!startURLWrite(key, nullptr)) {
    return reject(base::Error("the default action is already being changed"));
  }
  auto [r, refused] = urlopens::SetDefault(deps_.ctx, action);
  if (refused) {
    deps_.marks.setBusy(key, false);
    return reject(*refused);
  }
  deps_.marks.finishAction(r, "Couldn't change the default action");
  // The busy mark stays until the page has the rule sets the change made.
  refreshURLRuleSets();
  deps_.marks.setBusy(key, false);
  if (!r.OK()) return reject(base::Error(r.Reason()));
  return std::string(kAnswerTrue);
}

}  // namespace qm::bridge::urlrequests
