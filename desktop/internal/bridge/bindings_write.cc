// Binding writes from the Ports page: one write path that marks the row
// busy, runs one binding change of the whole application at a time,
// re-reads a binding just before editing it, applies through the tool,
// refreshes, records a failure as the action error and, after a success,
// refreshes once more when the daemon has had a moment to settle.
//
// Lock order: binds_.writeMu is taken without mu_ and never while mu_ is
// held; the work takes mu_ only through refreshBindings, markAdded's
// function and finishAction.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/qm/bindings/edit.h"
#include "desktop/internal/qm/bindings/forwards.h"
#include "desktop/internal/qm/bindings/lines.h"
#include "desktop/internal/qm/bindings/text.h"
#include "desktop/internal/qm/bindings/verbs.h"

namespace qm::bridge {

namespace {

// Each page action that changes a binding hands bindingWrite a lambda, and bindingWrite runs it
// under the write lock on a target built from the row and list stored at that moment. Edits of a
// binding's content pass through applyEdit, which fetches the binding again and applies the edited
// object. Switching, connecting and deleting call their verb directly. An error from the lambda
// reaches only the caller, while a failed tool Result also becomes the action error.
// openBindingLine and bindingYAML change nothing and stay outside this path.
CallResult reject(base::Error err) { return std::unexpected(callreply::CallError(std::move(err))); }

// The pointer leads into doc, so with state_.Bindings it holds only while mu_ is held; callers
// copy what they need before unlocking. It is null when no row has the key.
const bindings::Row* findRow(const Bindings& doc, std::string_view key) {
  for (const bindings::Row& r : doc.Page.Rows) {
    if (r.Key == key) return &r;
  }
  return nullptr;
}

// Gives an error rather than a failed Result. bindingWrite tells the two apart: an error skips
// finishAction, so a refusal leaves an earlier action error standing.
base::Expected<qm::Result> refused(std::string sentence) { return base::Fail(std::move(sentence)); }

}  // namespace

// The list spans namespaces, so the name alone is not enough; the row's namespace has to match
// too.
std::optional<bindings::Binding> bindingTarget::binding(std::string_view name) const {
  for (const bindings::Binding& b : list) {
    if (b.Namespace == row.Namespace && b.Name == name) return b;
  }
  return std::nullopt;
}

base::Expected<bindings::Line> bindingTarget::line(std::string_view id) const {
  // A workstation can have lines from several bindings, so the id is looked up in the row, and the
  // line found names the binding to edit.
  const auto it =
      std::ranges::find_if(row.Lines, [&](const bindings::Line& l) { return l.ID == id; });
  if (it == row.Lines.end()) return base::Fail(bindings::ErrNoLine);
  if (!it->ReadOnly) return *it;
  // Lines are read-only for different reasons; each refusal names its own.
  const std::optional<bindings::Binding> b = binding(it->Binding);
  // The first reason that fits wins: a binding that is both set on the workstation and off is
  // reported as set on the workstation, since turning it on is not the answer there.
  if (b && b->HostAccess) {
    return base::Fail(
        "that forward is set on the workstation; change it in its manifest, under ports and "
        "defaultLocalBinding, and apply it with qm apply");
  }
  if (b && !b->Enabled) return base::Fail("that forward's binding is off; turn it on first");
  if (b && !b->MatchName.empty() && b->MatchName == row.Name) {
    return base::Fail(fmt::format(
        "that forward's binding can't reach {}, which sets its own ports; change them where "
        "{} is defined",
        row.Name, row.Name));
  }
  // Also reached when the line's binding is not in the list, because each check above needs one.
  return base::Fail(
      "that forward comes from a binding that selects by label; change it with qm "
      "binding");
}

bindings::Line lineOf(const bindings::Row& row, std::string_view id) {
  for (const bindings::Line& l : row.Lines) {
    if (l.ID == id) return l;
  }
  return {};
}

// The place name that ends the port refusals; with goos_ "linux" they read "on this PC".
std::string App::machineHere() const { return bindings::here(bindings::MachineWord(goos_)); }

// A probe set in binds_ replaces the real one. It is read without mu_, so it has to be set before
// any write can run.
std::function<bool(std::int64_t)> App::bindingProbe() const {
  return binds_.free ? binds_.free : std::function<bool(std::int64_t)>(bindings::PortFree);
}

// Runs in the caller's thread through the tool run and the settle pause, and takes both writeMu
// and mu_, so the caller may hold neither. The words name the lines or switches to mark busy
// beside the row itself.
CallResult App::bindingWrite(const std::string& ws, const std::vector<std::string>& words,
                             const std::string& title, const bindingWork& work) {
  // The row as it was when the call came in, for the case that it leaves the page while this write
  // waits its turn.
  bindings::Row fallback;
  std::chrono::nanoseconds settle{0};
  const std::string rowKey = bindings::BusyKey(ws);
  {
    std::lock_guard lock(mu_);
    const bindings::Row* row = findRow(state_.Bindings, ws);
    // Both refusals come before any mark is set, so returning here leaves nothing to clear.
    if (row == nullptr) {
      return reject(base::Error(fmt::format("no workstation {} on the Bindings page", ws)));
    }
    // The row's mark is the guard against a second write to the same workstation, which is refused
    // rather than queued. Check and mark share one hold of mu_, so two calls cannot both pass.
    if (state_.Busy && state_.Busy->contains(rowKey)) {
      return reject(base::Error("a change to this workstation's bindings is already running"));
    }
    fallback = *row;
    setBusyLocked(rowKey, true);
    for (const std::string& w : words) setBusyLocked(bindings::LineBusyKey(ws, w), true);
    settle = binds_.settle;
  }
  // Pushed before waiting for writeMu, so a write queued behind another workstation's already
  // shows as busy.
  push();

  base::Expected<qm::Result> outcome = qm::Result{};
  {
    std::lock_guard write(binds_.writeMu);
    // The target is built only once writeMu is held. Built earlier, it would miss what the
    // previous write's refresh brought in.
    outcome = work(bindingTargetFor(ws, fallback));
    // Under the write lock, so the next write's target sees this one.
    refreshBindings();
  }
  // A value means there is a tool Result, good or bad, for finishAction to record; a refusal goes
  // past this block.
  if (outcome) {
    finishAction(*outcome, title);
    // The pause is outside writeMu, so other workstations can write meanwhile, while this row
    // stays busy. Wait returns false when the App stops, which skips the second refresh but still
    // reaches the clearing below.
    if (outcome->OK() && settle > std::chrono::nanoseconds::zero() && stop_.Wait(settle)) {
      refreshBindings();
    }
  }
  {
    std::lock_guard lock(mu_);
    // Every outcome passes here, as nothing returns between setting the marks and this point. A
    // return added in between would leave the row refusing writes.
    setBusyLocked(rowKey, false);
    for (const std::string& w : words) setBusyLocked(bindings::LineBusyKey(ws, w), false);
  }
  push();
  if (!outcome) return reject(outcome.error());
  // A tool failure is told twice: as the action error, under the title, and here as the call's
  // answer with the bare reason.
  if (!outcome->OK()) return reject(base::Error(outcome->Reason()));
  return std::string(kAnswerTrue);
}

// Row and list are copied under one hold of mu_, so the work can use them for as long as the tool
// takes without a lock.
bindingTarget App::bindingTargetFor(const std::string& ws, const bindings::Row& fallback) {
  std::lock_guard lock(mu_);
  const bindings::Row* row = findRow(state_.Bindings, ws);
  return bindingTarget{.row = row != nullptr ? *row : fallback, .list = binds_.list};
}

// Two kinds of absence: an error means the read failed, and an empty optional means the read
// worked but the binding is not there.
base::Expected<std::optional<bindings::Binding>> App::rereadBinding(const std::string& key) {
  auto [list, result] = binds_.reread ? binds_.reread(ctx_) : bindings::Read(ctx_);
  if (!result.OK()) {
    return base::Fail(fmt::format("couldn't read the binding before changing it: {}",
                                  boundedLine(result.Reason())));
  }
  for (bindings::Binding& b : list) {
    if (b.Key() == key) return std::optional<bindings::Binding>(std::move(b));
  }
  return std::optional<bindings::Binding>();
}

// The stored list only supplies the key. The edit starts from a fresh read, so that changes made
// elsewhere since the last refresh are not overwritten with old values.
base::Expected<qm::Result> App::applyEdit(const bindingTarget& t, const std::string& name,
                                          const bindingEdit& edit) {
  const std::optional<bindings::Binding> known = t.binding(name);
  const std::string gone = fmt::format("binding {} is gone", name);
  if (!known) return refused(gone);
  base::Expected<std::optional<bindings::Binding>> fresh = rereadBinding(known->Key());
  if (!fresh) return base::Fail(fresh.error());
  if (!*fresh) return refused(gone);
  // The edit can still refuse, and then nothing is applied. The first star unwraps the Expected,
  // the second the optional; both were checked above.
  base::Expected<api::Object> next = edit(**fresh);
  if (!next) return base::Fail(next.error());
  return bindings::Apply(ctx_, *next);
}

// Called before the write so that the ids are listed by the time bindingWrite refreshes. The
// returned function must be called once the result is known, without mu_ held and while the App
// lives.
std::function<void(bool)> App::markAdded(const std::string& ws,
                                         const std::vector<std::string>& ids) {
  if (ids.empty()) return [](bool) {};
  std::vector<std::string> earlier;
  {
    std::lock_guard lock(mu_);
    std::vector<std::string>& list = binds_.added[ws];
    earlier = list;
    // Ids already listed are taken out before being appended, so none appears twice and the new
    // ones come last: [a, b] with ids [a] becomes [b, a].
    std::erase_if(list,
                  [&](const std::string& id) { return std::ranges::find(ids, id) != ids.end(); });
    list.insert(list.end(), ids.begin(), ids.end());
  }
  return [this, ws, ids, earlier](bool landed) {
    if (landed) return;
    const auto in = [](const std::vector<std::string>& v, const std::string& id) {
      return std::ranges::find(v, id) != v.end();
    };
    std::lock_guard lock(mu_);
    std::vector<std::string>& current = binds_.added[ws];
    // Back to the list before this call, keeping what other calls added or
    // took away meanwhile.
    std::vector<std::string> restored;
    // Say the list was [a], this call added x and another added c, giving [a, x, c]. On failure a
    // is kept here, c is kept by the next loop and x is dropped, leaving [a, c]. Had another call
    // removed a, it would stay removed.
    for (const std::string& id : earlier) {
      if (in(current, id) || in(ids, id)) restored.push_back(id);
    }
    for (const std::string& id : current) {
      if (!in(earlier, id) && !in(ids, id)) restored.push_back(id);
    }
    current = std::move(restored);
  };
}

// Applies only to outward forwards with a local port above zero; other calls pass. It compares
// with the ports of the bindings in the list and does not probe the machine.
base::Expected<> App::usedLocalRefusal(const std::vector<bindings::Binding>& list,
                                       std::int64_t local, bool out) {
  if (!out || local <= 0 || !bindings::UsedPorts(list).contains(local)) return {};
  return base::Fail(fmt::format("localhost:{} is already used on {}", local, machineHere()));
}

// Empty both when the row is missing and when it has no binding. The answer can be outdated by the
// time the write runs, so the work tests t.row.Binding again.
std::string App::rowBinding(const std::string& ws) {
  std::lock_guard lock(mu_);
  const bindings::Row* row = findRow(state_.Bindings, ws);
  return row != nullptr ? row->Binding : std::string();
}

// No re-read is needed, since the tool is given only a name and a namespace and no object built
// from older data.
CallResult App::setBindingEnabled(const std::string& ws, bool on) {
  return bindingWrite(ws, {on ? "switch:on" : "switch:off"}, "Couldn't change the binding",
                      [this, on](const bindingTarget& t) -> base::Expected<qm::Result> {
                        if (t.row.Binding.empty()) {
                          return refused("this workstation has no binding to turn on or off");
                        }
                        return bindings::SetEnabled(ctx_, t.row.Namespace, t.row.Binding, on);
                      });
}

CallResult App::setBindingLine(const std::string& ws, const std::string& id, bool on) {
  return bindingWrite(ws, {id}, "Couldn't change the port",
                      [this, id, on](const bindingTarget& t) -> base::Expected<qm::Result> {
                        base::Expected<bindings::Line> line = t.line(id);
                        if (!line) return base::Fail(line.error());
                        // The edit goes to the line's own binding, which need not be the row's.
                        // Capturing by reference is fine because applyEdit runs the edit before it
                        // returns.
                        return applyEdit(t, line->Binding, [&](const bindings::Binding& b) {
                          return bindings::SetLine(b, id, on);
                        });
                      });
}

// A port of 0 asks for the next free one; any other value is taken as the port wanted.
CallResult App::moveBindingLine(const std::string& ws, const std::string& id, std::int64_t port) {
  return bindingWrite(
      ws, {id}, "Couldn't move the port",
      [this, id, port](const bindingTarget& t) -> base::Expected<qm::Result> {
        base::Expected<bindings::Line> line = t.line(id);
        if (!line) return base::Fail(line.error());
        const std::function<bool(std::int64_t)> free = bindingProbe();
        std::int64_t to = port;
        if (to != 0) {
          // The line's present port is not probed, because the forward itself may be holding it
          // and the move would then be refused.
          if (to != line->Port && !free(to)) {
            return refused(fmt::format("localhost:{} is already in use on {}", to, machineHere()));
          }
        } else {
          // NextFree gets both the list and the probe, and its 0 means that nothing was found.
          to = bindings::NextFree(line->Port, t.list, free);
          if (to == 0) return refused("no free port is left above " + line->Local);
        }
        return applyEdit(t, line->Binding, [&](const bindings::Binding& b) {
          return bindings::SetLocalPort(b, id, to);
        });
      });
}

CallResult App::addBindingPort(const std::string& ws, std::int64_t remote, std::int64_t local,
                               bool out) {
  const std::string name = rowBinding(ws);
  std::vector<std::string> words;
  // A line id starts with the binding's name, so without a binding there is no id to mark. The
  // words then stay empty, markAdded does nothing and the work refuses.
  if (!name.empty()) words.push_back(bindings::PortLineID(name, remote, out));
  const std::function<void(bool)> landed = markAdded(ws, words);
  CallResult r = bindingWrite(
      ws, words, "Couldn't add the port",
      [this, remote, local, out](const bindingTarget& t) -> base::Expected<qm::Result> {
        if (t.row.Binding.empty()) return refused("connect the workstation first");
        if (!out && !t.row.CanReverse) return refused(t.row.ReverseNote);
        // The refusals that need only the snapshot come before applyEdit, whose re-read costs a
        // request.
        if (base::Expected<> used = usedLocalRefusal(t.list, local, out); !used) {
          return base::Fail(used.error());
        }
        return applyEdit(t, t.row.Binding, [&](const bindings::Binding& b) {
          return bindings::AddPort(b, remote, local, out);
        });
      });
  // Any refusal, a busy row included, and any tool failure take the id back out of the added list.
  landed(r.has_value());
  return r;
}

// Follows addBindingPort, but the id comes from the remote path and the local side is not compared
// with other bindings here.
CallResult App::addBindingSocket(const std::string& ws, const std::string& remote,
                                 const std::string& local, bool docker) {
  const std::string name = rowBinding(ws);
  std::vector<std::string> words;
  if (!name.empty()) words.push_back(bindings::SocketLineID(name, remote));
  const std::function<void(bool)> landed = markAdded(ws, words);
  CallResult r = bindingWrite(
      ws, words, "Couldn't add the socket",
      [this, remote, local, docker](const bindingTarget& t) -> base::Expected<qm::Result> {
        if (t.row.Binding.empty()) return refused("connect the workstation first");
        return applyEdit(t, t.row.Binding, [&](const bindings::Binding& b) {
          return bindings::AddSocket(b, remote, local, docker);
        });
      });
  landed(r.has_value());
  return r;
}

CallResult App::setBindingForwardAll(const std::string& ws, bool on) {
  return bindingWrite(ws, {on ? "forwardAll:on" : "forwardAll:off"},
                      "Couldn't change automatic forwarding", [this, on](const bindingTarget& t) {
                        return applyEdit(t, t.row.Binding, [&](const bindings::Binding& b) {
                          return bindings::SetForwardAll(b, on);
                        });
                      });
}

CallResult App::setBindingURLForward(const std::string& ws, bool on) {
  return bindingWrite(ws, {on ? "urlForward:on" : "urlForward:off"}, "Couldn't change web pages",
                      [this, on](const bindingTarget& t) {
                        return applyEdit(t, t.row.Binding, [&](const bindings::Binding& b) {
                          return bindings::SetURLForward(b, on);
                        });
                      });
}

// With no words, only the row is marked busy, as there is no line or switch yet to mark.
CallResult App::connectBinding(const std::string& ws) {
  return bindingWrite(ws, {}, "Couldn't connect the workstation",
                      [this](const bindingTarget& t) -> base::Expected<qm::Result> {
                        if (!t.row.CanConnect)
                          return refused("this workstation already has a binding");
                        // The new binding takes the workstation's name, so that name has to be
                        // free in the namespace even though no binding serves this row. The check
                        // uses the last read.
                        if (t.binding(t.row.Name)) {
                          return refused(fmt::format("a binding named {} already exists in {}",
                                                     t.row.Name, t.row.Namespace));
                        }
                        return bindings::Apply(ctx_, bindings::New(t.row.Namespace, t.row.Name));
                      });
}

CallResult App::deleteBinding(const std::string& ws) {
  return bindingWrite(ws, {}, "Couldn't delete the binding",
                      [this](const bindingTarget& t) -> base::Expected<qm::Result> {
                        if (t.row.Binding.empty()) {
                          return refused("this workstation has no binding to delete");
                        }
                        return bindings::Delete(ctx_, t.row.Namespace, t.row.Binding);
                      });
}

// Changes no binding, so it takes neither the busy mark nor writeMu and works while a write is
// running.
CallResult App::openBindingLine(const std::string& ws, const std::string& id) {
  bindings::Line line;
  {
    std::lock_guard lock(mu_);
    // The line is copied so that mu_ is free during openURL. A missing row and a missing id both
    // leave an empty line.
    if (const bindings::Row* row = findRow(state_.Bindings, ws)) line = lineOf(*row, id);
  }
  if (!line.CanOpen || line.Port == 0) {
    return reject(base::Error("that forward has no address to open"));
  }
  if (base::Expected<> opened = openURL("http://localhost:" + std::to_string(line.Port)); !opened) {
    return reject(opened.error());
  }
  return std::string(kAnswerTrue);
}

CallResult App::bindingYAML(const std::string& ws) {
  bindings::Row row;
  {
    std::lock_guard lock(mu_);
    // A row that is not found leaves the empty one, which gets the same refusal as a row without a
    // binding.
    if (const bindings::Row* found = findRow(state_.Bindings, ws)) row = *found;
  }
  if (row.Binding.empty()) return reject(base::Error("this workstation has no binding"));
  const qm::Result r = bindings::YAML(ctx_, row.Namespace, row.Binding);
  if (!r.OK()) return reject(base::Error(r.Reason()));
  // The answer is passed to the page as script, so the text has to be encoded as a JSON string.
  return base::EncodeJSON(r.Output);
}

}  // namespace qm::bridge
