// The rows of the Requested URLs page: the history and the queue, with
// their outcome words, rule labels, caller facts and steps.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "desktop/internal/qm/urlopens/urlopens.h"
#include "desktop/internal/qm/urlopens/words.h"

namespace qm::urlopens {

namespace {

// The most history rows the page gets.
constexpr std::size_t kHistoryRows = 100;

// The pointers own nothing, so they must point at string literals, as in urlOutcome.
struct outcome {
  const char* word;
  const char* cls;
  const char* icon;
};

// Turns the status into the word, class and icon of a row; a status it does not know ends as "Not
// opened". FoldQueue overwrites all three for requests that still wait.
outcome urlOutcome(const HistoryEntry& e) {
  const std::string& s = e.Status;
  if (s == "denied") return {"Denied", "stopped", "notOpened"};
  if (s == "opened") return {"Opened", "running", "opened"};
  // FoldHistory skips the ids it is told are still queued, so a "queued" entry that gets a history
  // row is no longer waiting and was never answered.
  if (s == "queued") return {"Not answered", "stopped", "notOpened"};
  if (s == "decided" && e.Action == "open") return {"Opening", "running", "waiting"};
  if (s == "expired") return {"Expired", "stopped", "notOpened"};
  if (s == "ignored") return {"Ignored", "stopped", "notOpened"};
  if (s == "approved") return {"Approved", "running", "waiting"};
  // Either an action or an id is enough to count as waiting. With both empty the entry falls
  // through to "Not opened".
  if (s == "received" && (!e.Action.empty() || !e.ID.empty())) {
    return {"Waiting", "warn", "waiting"};
  }
  if (s == "open-failed") return {"Open failed", "error", "failed"};
  return {"Not opened", "stopped", "notOpened"};
}

// DecidedBy is tested before the rule set, so an entry decided by "org" reads "Organization
// setting" even if it also names a rule set.
std::string urlRuleLabel(const HistoryEntry& e) {
  const std::string& by = e.DecidedBy;
  if (by == "org") return "Organization setting";
  if (by == "org-unreadable") return "The organization setting could not be read";
  if (by == "namespace") return "Namespace setting";
  if (by == "open-all") return "Open-all window";
  if (by == "rules-unreadable") return "The rules could not be read";
  if (!e.RuleSet.empty()) {
    if (!e.Rule) return e.RuleSet;
    // The stored index starts at 0 and the page counts from 1: rule set "work" with index 0 gives
    // "work, rule 1". Index 0 is a set value, which is why the test above asks whether the
    // optional is filled.
    return e.RuleSet + ", rule " + std::to_string(*e.Rule + 1);
  }
  if (!e.Action.empty()) return "No rule matched";
  return "";
}

// Empty values are left out, so a caller with nothing filled in gives an empty list, just like no
// caller, and foldURLEntry then adds no note.
std::vector<Fact> urlCallerFacts(const std::optional<Caller>& c) {
  std::vector<Fact> facts;
  if (!c) return facts;
  auto add = [&](const char* label, const std::string& value) {
    if (!value.empty()) facts.push_back(Fact{label, value});
  };
  add("Program", c->Proc);
  add("User", c->User);
  add("User ID", c->UID);
  add("Process ID", c->PID);
  // Joined first, so that a chain of empty names still says nothing.
  add("Started by", joined(c->Chain, " \u2192 "));
  return facts;
}

StepRow stepRow(const Step& s, const Now& now) {
  // Starts with the raw event name, so an event that no branch below knows still gets a row with
  // its own name and time.
  StepRow row{.Word = s.Event, .At = urlTimeLabel(s.At, now)};
  const std::string& e = s.Event;
  if (e == "received") {
    row.Word = "Received";
  } else if (e == "queued") {
    row.Word = "Queued";
  } else if (e == "decided") {
    row.Word = "Decided";
  } else if (e == "approved") {
    row.Word = "Approved";
    // Anything but "open-all" reads as "by you", an empty By included.
    row.Detail = s.By == "open-all" ? "by the open-all window" : "by you";
  } else if (e == "denied") {
    row.Word = "Denied";
    row.Detail = "by you";
  } else if (e == "opened") {
    row.Word = "Opened";
  } else if (e == "open-failed") {
    row.Word = "Open failed";
    row.Detail = s.Error;
  } else if (e == "expired") {
    row.Word = "Expired";
    // A reason other than these three leaves the detail empty, and the step just says "Expired".
    if (s.Reason == "timeout") row.Detail = "no answer within 10 minutes";
    if (s.Reason == "queue-full") row.Detail = "the queue was full";
    if (s.Reason == "daemon-restart") row.Detail = "the daemon restarted";
  } else if (e == "not-opened-on-workstation") {
    row.Word = "Not opened";
    row.Detail = "a workstation opens nothing";
  }
  return row;
}

// The outcome always leads, even when empty; the other parts only when set.
std::string urlLine(const Row& r, const std::string& ruleLabel) {
  std::string line = r.Outcome;
  for (const std::string* part : {&r.Workstation, &ruleLabel, &r.Received}) {
    if (!part->empty()) line += " \u00b7 " + *part;
  }
  return line;
}

// The label travels beside the row because FoldQueue changes the outcome and workstation
// afterwards and has to build the line again.
struct foldedEntry {
  Row row;
  // The rule label without the organizations, which the line leaves out.
  std::string ruleLabel;
};

foldedEntry foldURLEntry(const HistoryEntry& e, const Now& now) {
  foldedEntry f;
  Row& r = f.row;
  const outcome o = urlOutcome(e);
  r.ID = e.ID;
  r.URL = e.URL;
  r.Workstation = e.Workstation;
  r.RuleSet = e.RuleSet;
  r.Outcome = o.word;
  r.Class = o.cls;
  r.Icon = o.icon;
  r.Group = e.Status == "ignored" ? "ignored" : "recent";
  r.Action = actionWord(e.Action);
  f.ruleLabel = urlRuleLabel(e);
  r.Rule = f.ruleLabel;
  // Only the row's rule names the organizations, as in "Organization setting: acme, beta";
  // f.ruleLabel stays short for the line.
  if (e.DecidedBy == "org" && !e.Orgs.empty()) r.Rule += ": " + joined(e.Orgs, ", ");
  r.Received = urlTimeLabel(e.Received, now);
  r.Caller = urlCallerFacts(e.Caller);
  if (!r.Caller.empty()) r.CallerNote = "The workstation reported these. Quarrymint does not check them.";
  if (e.LockUnknown) {
    r.LockNote =
        "Quarrymint could not tell whether this computer was locked, so the rule treated it as "
        "locked.";
  }
  for (const Step& s : e.Events) r.Steps.push_back(stepRow(s, now));
  // Must follow the assignments above, since urlLine reads the outcome, workstation and received
  // text from the row.
  r.Line = urlLine(r, f.ruleLabel);
  return f;
}

// The entry of a queued request that the history does not know yet.
HistoryEntry entryOfRequest(const Pending& p) {
  HistoryEntry e{
      .ID = p.ID,
      .Received = p.Received,
      .Workstation = p.Workstation,
      .URL = p.URL,
      .Caller = p.Caller,
      .Action = "queue",
  };
  // The request carries no separate time of queueing, so both steps show the time it was received.
  e.Events = {Step{.Event = "received", .At = p.Received}, Step{.Event = "queued", .At = p.Received}};
  return e;
}

// Copies the four fields together, so that a rule index never ends up beside the rule set of
// another decision. The action is left to the caller.
void takeDecision(HistoryEntry& e, const Pending& p) {
  e.RuleSet = p.RuleSet;
  e.Rule = p.Rule;
  e.DecidedBy = p.DecidedBy;
  e.Orgs = p.Orgs;
}

}  // namespace

// Accepts exactly one slash with text on both sides: "team/alpha" gives the pair, while "alpha",
// "team/" and "team/alpha/x" give nothing.
std::optional<std::pair<std::string, std::string>> splitWorkstation(std::string_view label) {
  const std::size_t slash = label.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view ns = label.substr(0, slash);
  const std::string_view name = label.substr(slash + 1);
  if (ns.empty() || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(ns), std::string(name)};
}

std::vector<Row> FoldHistory(const std::vector<HistoryEntry>& history,
                             const std::set<std::string>& queued, const Now& now) {
  std::vector<Row> rows;
  // Walks from the back, so a history listed oldest first comes out newest first. The limit counts
  // rows already made, so skipped queued entries do not use it up.
  for (auto it = history.rbegin(); it != history.rend() && rows.size() < kHistoryRows; ++it) {
    if (queued.contains(it->ID)) continue;
    rows.push_back(foldURLEntry(*it, now).row);
  }
  return rows;
}

std::vector<Row> FoldQueue(const std::vector<Pending>& pending,
                           const std::vector<HistoryEntry>& history, const Now& now) {
  std::map<std::string, const HistoryEntry*> byID;
  for (const HistoryEntry& e : history) {
    // A later entry with the same id replaces the earlier one. Entries without an id are kept out,
    // otherwise a request without an id would match one of them. The pointers stay valid because
    // the history is not changed during the call.
    if (!e.ID.empty()) byID[e.ID] = &e;
  }
  std::vector<const Pending*> order;
  order.reserve(pending.size());
  for (const Pending& p : pending) order.push_back(&p);
  // Newest first; stable, so requests received at the same time keep the order they were given in.
  std::ranges::stable_sort(order, [](const Pending* a, const Pending* b) {
    return a->Received > b->Received;
  });

  std::vector<Row> rows;
  rows.reserve(order.size());
  for (const Pending* p : order) {
    HistoryEntry entry;
    if (auto it = byID.find(p->ID); it != byID.end()) {
      entry = *it->second;
      // A history entry without an action has no decision yet, so the request supplies it. One
      // with an action keeps its own rule set, rule and decider.
      if (entry.Action.empty()) {
        entry.Action = "queue";
        takeDecision(entry, *p);
      }
    } else {
      entry = entryOfRequest(*p);
      takeDecision(entry, *p);
    }
    foldedEntry f = foldURLEntry(entry, now);
    Row& r = f.row;
    // The request is still in the queue, so it waits whatever status its history entry has; this
    // replaces what foldURLEntry derived from that status.
    r.Group = "queued";
    r.Outcome = "Waiting";
    r.Class = "warn";
    r.Icon = "waiting";
    // The request's own URL and workstation win over those in the history entry.
    r.URL = p->URL;
    r.Workstation = p->Workstation;
    // The line made by foldURLEntry still holds the old outcome and workstation.
    r.Line = urlLine(r, f.ruleLabel);
    r.CanApprove = !p->ID.empty();
    // A label that is not namespace/name leaves both parts empty and the open-all choice off.
    if (auto parts = splitWorkstation(p->Workstation)) {
      r.Namespace = parts->first;
      r.Name = parts->second;
      r.CanOpenAll = true;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace qm::urlopens
