// The two calls that resolve taken ports: moving every movable taken line
// of a workstation to a free port in one go, and taking a port back from
// the binding that holds it (moving the holder aside, pinning this line to
// the port, and putting the holder back when the pin fails). Both run as
// the work of one binding write.
#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/qm/bindings/edit.h"
#include "desktop/internal/qm/bindings/forwards.h"
#include "desktop/internal/qm/bindings/verbs.h"

namespace qm::bridge {

std::vector<std::string> App::takenLines(const std::string& ws) {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const bindings::Row& row : state_.Bindings.Page.Rows) {
    if (row.Key != ws) continue;
    for (const bindings::Line& l : row.Lines) {
      if (l.State == "taken") ids.push_back(l.ID);
    }
  }
  return ids;
}

CallResult App::fixBindingLines(const std::string& ws) {
  return bindingWrite(ws, takenLines(ws), "Couldn't move the ports",
                      [this](const bindingTarget& t) { return fixTakenLines(t); });
}

base::Expected<qm::Result> App::fixTakenLines(const bindingTarget& t) {
  const std::function<bool(std::int64_t)> free = bindingProbe();
  // Two lines of one call never get the same port.
  std::set<std::int64_t> chosen;
  const auto probe = [&](std::int64_t p) { return !chosen.contains(p) && free(p); };
  std::map<std::string, bindings::Binding> edited;
  std::vector<std::string> order;
  for (const bindings::Line& l : t.row.Lines) {
    if (l.State != "taken" || l.ReadOnly || !l.Fix || !l.Fix->CanMove) continue;
    if (!edited.contains(l.Binding)) {
      const std::optional<bindings::Binding> known = t.binding(l.Binding);
      if (!known) continue;
      base::Expected<std::optional<bindings::Binding>> fresh = rereadBinding(known->Key());
      if (!fresh) return base::Fail(fresh.error());
      // Gone since the page was folded: nothing of it to move.
      if (!*fresh) continue;
      edited[l.Binding] = std::move(**fresh);
      order.push_back(l.Binding);
    }
    std::int64_t port = l.Fix->Use;
    if (port == 0 || chosen.contains(port) || !free(port)) {
      port = bindings::NextFree(l.Port, t.list, probe);
    }
    if (port == 0) return base::Fail("no free port is left above " + l.Local);
    chosen.insert(port);
    base::Expected<api::Object> next = bindings::SetLocalPort(edited[l.Binding], l.ID, port);
    if (!next) return base::Fail(next.error());
    // A second line of the same binding builds on this change.
    edited[l.Binding] = bindings::Decode(*next);
  }
  if (order.empty()) return base::Fail("no taken port here can move");
  qm::Result last;
  for (const std::string& name : order) {
    last = bindings::Apply(ctx_, edited[name].Object());
    // Those applied before stay changed; the refresh shows the mix.
    if (!last.OK()) return last;
  }
  return last;
}

CallResult App::overrideBindingPort(const std::string& ws, const std::string& id) {
  return bindingWrite(ws, {id}, "Couldn't take the port for this workstation",
                      [this, id](const bindingTarget& t) { return overrideHolder(t, id); });
}

base::Expected<qm::Result> App::overrideHolder(const bindingTarget& t, const std::string& id) {
  base::Expected<bindings::Line> line = t.line(id);
  if (!line) return base::Fail(line.error());
  if (!line->Override) return base::Fail("nothing here holds that port that this page can move");
  const bindings::Override& o = *line->Override;
  base::Expected<std::optional<bindings::Binding>> reread = rereadBinding(o.Holder);
  if (!reread) return base::Fail(reread.error());
  if (!*reread) return base::Fail(fmt::format("binding {} is gone", o.Holder));
  const bindings::Binding& holder = **reread;
  if (!holder.CanOverride()) {
    return base::Fail(fmt::format(
        "binding {} changed and no longer names one workstation, so its port isn't moved",
        holder.Name));
  }
  base::Expected<api::Object> aside =
      bindings::MoveAside(holder, o.HolderRemote, o.Port, o.HolderOrigin);
  if (!aside) return base::Fail(aside.error());
  if (qm::Result moved = bindings::Apply(ctx_, *aside); !moved.OK()) return moved;

  base::Expected<qm::Result> pin = pinOverride(t, line->Binding, id, o.Port);
  if (pin && pin->OK()) return pin;
  const qm::Result back = bindings::Apply(ctx_, holder.Object());
  if (!back.OK()) {
    return base::Fail(fmt::format(
        "{}, and {} was moved to another port and couldn't be put back: {}",
        pin ? pin->Reason() : pin.error().Text(), holder.Name, boundedLine(back.Reason())));
  }
  return pin;
}

base::Expected<qm::Result> App::pinOverride(const bindingTarget& t, const std::string& name,
                                            const std::string& id, std::int64_t port) {
  const std::optional<bindings::Binding> known = t.binding(name);
  const std::string gone = fmt::format("binding {} is gone", name);
  if (!known) return base::Fail(gone);
  base::Expected<std::optional<bindings::Binding>> fresh = rereadBinding(known->Key());
  if (!fresh) return base::Fail(fresh.error());
  if (!*fresh) return base::Fail(gone);
  base::Expected<api::Object> pinned = bindings::PinPort(**fresh, id, port);
  if (!pinned) return base::Fail(pinned.error());
  return bindings::Apply(ctx_, *pinned);
}

}  // namespace qm::bridge
