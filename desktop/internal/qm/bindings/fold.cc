// The rows of the Ports page: which workstations get one, in which order,
// which bindings each shows, and the words of its status.
#include "desktop/internal/qm/bindings/fold.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "desktop/internal/qm/bindings/forwards.h"
#include "desktop/internal/qm/bindings/lines.h"
#include "desktop/internal/qm/bindings/text.h"
#include "internal/bindingstatus/bindingstatus.h"

namespace qm::bindings {
namespace {

constexpr std::int64_t kMaxPort = 65535;

// Rows and lines are moved, never copied, when their lists grow.
static_assert(std::is_nothrow_move_constructible_v<Line>);
static_assert(std::is_nothrow_move_constructible_v<Row>);

// Which bindings may concern a workstation, so that a row looks at those
// only: by the name they select, by namespace for those that select by
// labels, and by the workstations their status reports on. Indices into
// the sorted list.
struct bindingIndex {
  std::unordered_map<std::string, std::vector<std::size_t>> byName;
  std::unordered_map<std::string, std::vector<std::size_t>> byLabels;
  std::unordered_map<std::string, std::vector<std::size_t>> byReport;

  explicit bindingIndex(const std::vector<const Binding*>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Binding& b = *list[i];
      if (!b.MatchName.empty()) {
        byName[b.Namespace + "/" + b.MatchName].push_back(i);
      } else if (!b.HostAccess) {
        byLabels[b.Namespace].push_back(i);
      }
      std::unordered_set<std::string_view> seen;
      const auto report = [&](const std::string& key) {
        if (seen.insert(key).second) byReport[key].push_back(i);
      };
      for (const Forward& f : b.Status.Forwards) report(f.Workstation);
      for (const Dropped& d : b.Status.Dropped) report(d.Workstation);
    }
  }

  // The candidates for w, in list order.
  std::vector<std::size_t> candidates(const Workstation& w) const {
    std::vector<std::size_t> out;
    const auto add = [&](const auto& map, const std::string& key) {
      if (const auto it = map.find(key); it != map.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
      }
    };
    add(byName, w.Key());
    add(byLabels, w.Namespace);
    add(byReport, w.Key());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

bool selectsByName(const Binding& b, const Workstation& w) {
  return b.Namespace == w.Namespace && !b.MatchName.empty() && b.MatchName == w.Name;
}

// A binding without labels selects every workstation of its namespace; a
// label the workstation lacks reads as empty.
bool selectsByLabels(const Binding& b, const Workstation& w) {
  if (b.Namespace != w.Namespace || !b.MatchName.empty()) return false;
  if (!b.MatchLabels) return true;
  return std::all_of(b.MatchLabels->begin(), b.MatchLabels->end(), [&](const auto& label) {
    const auto it = w.Labels.find(label.first);
    return (it == w.Labels.end() ? std::string() : it->second) == label.second;
  });
}

bool reportsOn(const Binding& b, const std::string& key) {
  return std::any_of(b.Status.Forwards.begin(), b.Status.Forwards.end(),
                     [&](const Forward& f) { return f.Workstation == key; }) ||
         std::any_of(b.Status.Dropped.begin(), b.Status.Dropped.end(),
                     [&](const Dropped& d) { return d.Workstation == key; });
}

Workstation fromKey(const std::string& key) {
  Workstation w;
  const std::size_t slash = key.find('/');
  if (slash == std::string::npos) {
    w.Namespace = key;
  } else {
    w.Namespace = key.substr(0, slash);
    w.Name = key.substr(slash + 1);
  }
  return w;
}

struct rowParts {
  std::vector<const Binding*> own;
  std::vector<const Binding*> labelled;
  std::vector<const Binding*> hostDefaults;
};

rowParts sortBindings(const Workstation& w, const std::vector<const Binding*>& sorted,
                      const std::vector<std::size_t>& candidates) {
  rowParts parts;
  const std::string key = w.Key();
  for (const std::size_t i : candidates) {
    const Binding& b = *sorted[i];
    const bool byName = selectsByName(b, w);
    if (b.HostAccess) {
      if (byName) parts.hostDefaults.push_back(&b);
    } else if (byName) {
      parts.own.push_back(&b);
    } else if (selectsByLabels(b, w) || reportsOn(b, key)) {
      parts.labelled.push_back(&b);
    }
  }
  std::stable_partition(parts.own.begin(), parts.own.end(),
                        [](const Binding* b) { return b->Generated; });
  return parts;
}

void ownBindingCase(Row& row, const Workstation& w, const Binding& primary, bool unapplied,
                    std::string_view h, std::int64_t working, std::int64_t taken,
                    const std::string& count) {
  const std::string here(h);
  row.Group = w.Shared ? "shared" : "mine";
  row.Binding = primary.Name;
  row.Enabled = primary.Enabled;
  row.CanEdit = true;
  row.CanSwitch = true;
  row.OnWord = primary.Enabled ? "On" : "Off";
  row.ForwardAll = primary.ForwardAll;
  row.URLForward = primary.URLForward;
  row.DeleteTitle = "Delete " + w.Name + "'s binding?";
  row.DeleteSentence = fmt::format(
      "Its ports close on {} right away. Quarrymint won't set it up again for {} on this "
      "computer; add it back with Connect. Nothing changes on {} or on anyone else's computer.",
      here, w.Name, w.Name);
  const bindingstatus::Status status = bindingstatus::Display({
      .Reason = primary.Status.Reason,
      .Read = primary.Status.Read,
      .Enabled = primary.Enabled,
      .Stopped = w.Stopped,
      .Taken = row.Taken.has_value(),
      .Unapplied = unapplied,
  });
  row.Word = status.Word;
  row.Class = status.Tone;
  if (status.Word == "Off") {
    row.Line = row.MacLine = "Off";
    if (w.Shared || primary.SeededDisabled || primary.Status.Reason == "DisabledSeed") {
      row.Line = "Off until you turn it on";
      row.Callout = Note{"info", ownerWord(w.Owner) + " shared " + w.Name + " with you",
                         "It arrived switched off. Turn it on to open its ports on " + here +
                             ". Services on " + here + " never reach into a shared workstation."};
    }
  } else if (status.Word == "Waiting") {
    row.Line = "Waiting to connect";
    row.MacLine = "Waiting";
    if (w.Stopped) {
      row.Line = "Waiting \u00b7 stopped";
      row.Callout = Note{"neutral", w.Name + " is stopped",
                         "Nothing crosses yet. These open on " + here + " as soon as it runs."};
    }
  } else if (status.Word == "Forwarding") {
    row.Line = "Forwarding " + count;
    row.MacLine = std::to_string(working) + " open here";
  } else if (status.Word == "Needs a look") {
    row.NeedsLook = true;
    row.Line = "Needs a look \u00b7 " + count;
    row.MacLine = taken > 0 ? std::to_string(taken) + " waiting for a port"
                            : std::to_string(working) + " open here";
  } else if (status.Word == "Nothing to forward yet") {
    row.Line = "Nothing to forward yet";
    row.MacLine = "Nothing yet";
  } else if (status.Word == "Owner hasn't allowed it") {
    row.Line = "Owner hasn't allowed it";
    row.MacLine = "Not allowed";
    row.Callout = Note{"info", ownerWord(w.Owner) + " hasn't allowed forwarding",
                       "Its owner hasn't let people it's shared with forward its ports."};
  }
  if (unapplied) {
    row.CanEdit = false;
    row.CanSwitch = false;
    row.NeedsLook = true;
    row.Line = "Binding not used";
    row.MacLine = "Not used";
    row.Callout = Note{"warn", "This binding doesn't reach " + w.Name,
                       w.Name +
                           " sets its own ports, so a binding that names it forwards nothing. "
                           "Delete this binding, then add the ports to the workstation's manifest "
                           "under ports and apply it with qm apply."};
    if (w.NodeBound && !w.Local) {
      row.Callout->Text = w.Name +
                          " runs on another computer, so a binding here forwards nothing. Delete "
                          "this binding, and forward its ports from the computer it runs on.";
    }
  }
  if (row.Lines.empty()) {
    row.EmptyTitle = row.ConnectTitle;
    if (!primary.Enabled) {
      row.EmptyText = "Turn it on, and ports " + w.Name + " starts will open here as localhost.";
    } else if (w.Stopped) {
      row.EmptyText =
          "Ports open here as soon as " + w.Name + " runs, and you can add more by hand.";
    } else {
      row.EmptyText =
          "Ports " + w.Name + " starts will open here as localhost, and you can add more by hand.";
    }
  }
}

void manifestCase(Row& row, const Workstation& w, const rowParts& parts, std::string_view h,
                  std::int64_t working, const std::string& count) {
  row.Group = "mine";
  row.Word = "Set on the workstation";
  row.Class = "info";
  row.Line = row.WsState + " \u00b7 ports set on the workstation";
  row.MacLine = "Set on the workstation";
  row.EmptyTitle =
      w.Name + "'s ports are set on the workstation, so this page doesn't show them yet.";
  row.EmptyText =
      "Change them in its manifest, under ports and defaultLocalBinding, and apply it "
      "with qm apply.";
  if (!w.Local) {
    row.Word = row.Line = row.MacLine = "Runs on another computer";
    row.Class = "stopped";
    row.EmptyTitle =
        w.Name + " runs on another computer, so its ports can't open on " + std::string(h) + ".";
    row.EmptyText = "Forward them from the computer it runs on.";
    return;
  }
  for (const Binding* d : parts.hostDefaults) {
    if (!d->Enabled) continue;
    row.ForwardAll = row.ForwardAll || d->ForwardAll;
    row.URLForward = row.URLForward || d->URLForward;
  }
  if (row.ForwardAll && row.Lines.empty()) {
    row.EmptyTitle = "Forwarding is on. Ports " + w.Name + " opens will show here.";
  }
  if ((!parts.labelled.empty() || !parts.hostDefaults.empty()) && !row.Lines.empty()) {
    if (working == 0) {
      row.Word = row.Line = row.MacLine = "Waiting";
      row.Class = "stopped";
    } else {
      row.Word = "Forwarding";
      row.Class = "running";
      row.Line = "Forwarding " + count;
      row.MacLine = std::to_string(working) + " open here";
    }
  }
}

void idleCase(Row& row, const rowParts& parts, std::int64_t working, const std::string& count) {
  row.CanConnect = true;
  row.Group = "idle";
  row.Word = "Not connected";
  row.Class = "stopped";
  row.Line = row.WsState + " \u00b7 not connected";
  row.MacLine = "Not connected";
  if (!parts.labelled.empty()) {
    row.Group = "mine";
    if (working == 0) {
      row.Word = row.Line = "Waiting";
      row.Class = "stopped";
    } else {
      row.Word = "Forwarding";
      row.Class = "running";
      row.Line = "Forwarding " + count;
    }
  }
  if (row.Taken) {
    row.Word = "Needs a look";
    row.Class = "warn";
    row.NeedsLook = true;
  }
}

Row foldRow(const Workstation& w, const rowParts& parts, const ByKey& byKey,
            std::string_view machine, const PortChooser& next) {
  const std::string h = here(machine);
  Row row = newRow(w, machine);

  bool unapplied = w.NodeBound;
  for (const Binding* b : parts.own) {
    unapplied = unapplied || b->Status.Reason == "NodeBoundByName";
  }
  std::vector<Line> lines;
  const auto append = [&](const Binding* b, bool readOnly) {
    appendLinesOf(*b, w, readOnly, byKey, machine, next, lines);
  };
  for (const Binding* b : parts.own) append(b, unapplied);
  for (const Binding* b : parts.labelled) append(b, true);
  for (const Binding* b : parts.hostDefaults) append(b, true);

  if (!parts.hostDefaults.empty()) {
    row.ReadOnlyNote =
        "These ports are set on the workstation. Change them in its manifest, under ports and "
        "defaultLocalBinding, and apply it with qm apply.";
  } else if (!parts.labelled.empty()) {
    row.ReadOnlyNote =
        "Some lines come from a binding that selects workstations by label. Change those with "
        "qm binding.";
  }

  std::int64_t working = 0;
  std::vector<TakenRow> taken;
  for (const Line& l : lines) {
    if (l.Working) ++working;
    if (!l.Fix || l.ReadOnly) continue;
    TakenRow t{.Key = row.Key,
               .Line = l.ID,
               .Local = l.Local,
               .What = l.Fix->Holder,
               .Use = l.Fix->Use,
               .CanMove = l.Fix->CanMove};
    if (t.CanMove) t.UseLabel = "Use " + std::to_string(t.Use);
    taken.push_back(std::move(t));
  }
  row.Taken = panel(taken, w.Name, machine);
  if (row.Taken && row.Taken->Items.size() == 1) {
    TakenRow& item = row.Taken->Items.front();
    const auto line =
        std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.ID == item.Line; });
    row.Taken->Title = line->Local + " is already " + line->Fix->Holder + " on " + h;
    if (line->Fix->CanMove) {
      row.Taken->Text = w.Name + line->Remote + " waits until it has a free port here.";
      item.UseLabel = "Use " + std::to_string(item.Use) + " instead";
    } else {
      row.Taken->Text = w.Name + line->Remote + " waits until that path is free here.";
    }
  }

  const auto total = static_cast<std::int64_t>(lines.size());
  row.Collapsed = plural(total, "forward") + ", collapsed";
  for (std::size_t i = 0; i < lines.size() && i < 2; ++i) {
    std::string_view local = lines[i].Local;
    if (local.starts_with("localhost:")) local.remove_prefix(10);
    row.Chips.emplace_back(local);
  }
  if (lines.size() > 2) row.Chips.push_back("+" + std::to_string(lines.size() - 2));
  row.Lines = std::move(lines);

  const std::string count = std::to_string(working) + " of " + std::to_string(total);
  if (!parts.own.empty()) {
    ownBindingCase(row, w, *parts.own.front(), unapplied, h, working,
                   static_cast<std::int64_t>(taken.size()), count);
  } else if (w.NodeBound) {
    manifestCase(row, w, parts, h, working, count);
  } else {
    idleCase(row, parts, working, count);
  }
  sumFor(row, working, total, static_cast<std::int64_t>(taken.size()));
  return row;
}

// A row that asked neither the port chooser nor another binding: none of
// its bindings reports a dropped forward or a forward that wanted a port.
bool selfContained(const rowParts& parts) {
  const auto alone = [](const Binding* b) {
    return b->Status.Dropped.empty() &&
           std::none_of(b->Status.Forwards.begin(), b->Status.Forwards.end(),
                        [](const Forward& f) { return f.WantedLocalPort > 0; });
  };
  return std::all_of(parts.own.begin(), parts.own.end(), alone) &&
         std::all_of(parts.labelled.begin(), parts.labelled.end(), alone) &&
         std::all_of(parts.hostDefaults.begin(), parts.hostDefaults.end(), alone);
}

// The rows of the previous fold that may be copied: one whose workstation,
// bindings (by value), platform word and added lines are what this fold
// would fold it from.
class rowReuse {
 public:
  rowReuse(const Previous& prev, const Input& in, std::string_view machine) : prev_(prev), in_(in) {
    const FoldMemo* m = prev.Memo;
    usable_ = prev.Folded != nullptr && m != nullptr && m->machine == machine &&
              m->bindings == prev.Bindings.size() && m->workstations == prev.Workstations.size() &&
              m->rows.size() == prev.Folded->Rows.size();
    if (usable_) taken_.resize(m->rows.size());
  }

  bool usable() const { return usable_; }

  // Where the row to take over for the at-th row of this fold is in the
  // previous page, if there is one; each is handed out once.
  std::optional<std::size_t> find(std::size_t at, const std::string& key, const Workstation& w,
                                  const rowParts& parts, const std::vector<std::string>* added) {
    if (!usable_ || !selfContained(parts)) return std::nullopt;
    const std::optional<std::size_t> found = previousRow(at, key);
    if (!found) return std::nullopt;
    const RowInputs& r = prev_.Memo->rows[*found];
    const std::size_t listed = listedAt(w);
    if (r.workstation == RowInputs::kUnlisted) {
      if (listed != RowInputs::kUnlisted) return std::nullopt;
    } else if (listed == RowInputs::kUnlisted || r.workstation >= prev_.Workstations.size() ||
               !(prev_.Workstations[r.workstation] == w)) {
      return std::nullopt;
    }
    if (r.own != parts.own.size() || r.labelled != parts.labelled.size() ||
        r.bindings.size() != parts.own.size() + parts.labelled.size() + parts.hostDefaults.size()) {
      return std::nullopt;
    }
    std::size_t i = 0;
    const auto same = [&](const std::vector<const Binding*>& list) {
      for (const Binding* b : list) {
        const std::size_t was = r.bindings[i++];
        if (was >= prev_.Bindings.size()) return false;
        // Without a read in between, both folds read the very same list.
        if (&prev_.Bindings[was] != b && !(prev_.Bindings[was] == *b)) return false;
      }
      return true;
    };
    if (!same(parts.own) || !same(parts.labelled) || !same(parts.hostDefaults)) return std::nullopt;
    if (r.added.has_value() != (added != nullptr) || (added != nullptr && *r.added != *added)) {
      return std::nullopt;
    }
    taken_[*found] = true;
    return found;
  }

  // What memo keeps of a row folded (or copied) from these inputs.
  RowInputs inputsOf(const Workstation& w, const rowParts& parts,
                     const std::vector<std::string>* added) const {
    RowInputs r;
    r.workstation = listedAt(w);
    r.own = static_cast<std::uint32_t>(parts.own.size());
    r.labelled = static_cast<std::uint32_t>(parts.labelled.size());
    r.bindings.reserve(parts.own.size() + parts.labelled.size() + parts.hostDefaults.size());
    for (const auto* list : {&parts.own, &parts.labelled, &parts.hostDefaults}) {
      for (const Binding* b : *list) {
        r.bindings.push_back(static_cast<std::uint32_t>(b - in_.Bindings.data()));
      }
    }
    if (added != nullptr) r.added = *added;
    return r;
  }

 private:
  std::size_t listedAt(const Workstation& w) const {
    const Workstation* first = in_.Workstations.data();
    // Compared with std::less: the workstation may live outside the list.
    const std::less<const Workstation*> before;
    if (before(&w, first) || !before(&w, first + in_.Workstations.size())) {
      return RowInputs::kUnlisted;
    }
    return static_cast<std::size_t>(&w - first);
  }

  // Rows mostly keep their places, so the same place is tried first. A row
  // already taken over is left out: its key has moved with it.
  std::optional<std::size_t> previousRow(std::size_t at, const std::string& key) {
    const std::vector<Row>& rows = prev_.Folded->Rows;
    if (at < rows.size() && !taken_[at] && rows[at].Key == key) return at;
    if (!indexed_) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!taken_[i]) byKey_.emplace(rows[i].Key, i);
      }
      indexed_ = true;
    }
    const auto it = byKey_.find(key);
    if (it == byKey_.end() || taken_[it->second]) return std::nullopt;
    return it->second;
  }

  const Previous& prev_;
  const Input& in_;
  bool usable_ = false;
  bool indexed_ = false;
  std::unordered_map<std::string_view, std::size_t> byKey_;
  std::vector<bool> taken_;
};

// A row taken over from the previous page: where it was, what its fields
// set after the fold were, and whether those are still the same.
struct takenOver {
  std::size_t from = 0;
  bool startedOpen = false;
  bool same = true;
};

// Whether page equals old as old was before rows were taken from it. A row
// taken over is equal to its old self but for the fields set after the
// fold (recorded in tookOver); any other row is compared with the row at
// its place, which, if taken over by another row, had another key.
bool sameAsBefore(Page& page, Page& old, const std::vector<std::optional<takenOver>>& tookOver) {
  if (page.Rows.size() != old.Rows.size()) return false;
  std::vector<bool> moved(old.Rows.size());
  for (const std::optional<takenOver>& t : tookOver) {
    if (t) moved[t->from] = true;
  }
  for (std::size_t i = 0; i < page.Rows.size(); ++i) {
    const Row& row = page.Rows[i];
    if (const std::optional<takenOver>& t = tookOver[i]) {
      if (t->from != i || !t->same || t->startedOpen != row.StartsOpen) return false;
    } else if (moved[i] || !(row == old.Rows[i])) {
      return false;
    }
  }
  // The rest of the page, with the rows set aside for the comparison.
  auto rows = std::move(page.Rows);
  auto oldRows = std::move(old.Rows);
  const bool same = page == old;
  page.Rows = std::move(rows);
  old.Rows = std::move(oldRows);
  return same;
}

// The port chooser of one fold: the first port above want that no binding
// uses, that the probe accepts and that this fold has not handed out yet.
// The ports in use are walked as a sorted list, so a long run of them costs
// one pass rather than a lookup each.
class portChooser {
 public:
  portChooser(const std::vector<Binding>& list, std::function<bool(std::int64_t)> probe)
      : list_(list), probe_(std::move(probe)) {}

  std::int64_t operator()(std::int64_t want) {
    // Most folds have nothing taken, so the ports in use are gathered only
    // when a first fix asks.
    if (!gathered_) {
      used_ = UsedPortList(list_);
      // A run of consecutive ports in use is stepped over in one jump.
      runEnd_.resize(used_.size());
      for (std::size_t i = used_.size(); i-- > 0;) {
        runEnd_[i] =
            i + 1 < used_.size() && used_[i + 1] == used_[i] + 1 ? runEnd_[i + 1] : used_[i];
      }
      gathered_ = true;
    }
    const std::int64_t first = std::max<std::int64_t>(want, 0) + 1;
    for (std::int64_t port = first; port <= kMaxPort; ++port) {
      const auto next = std::lower_bound(used_.begin(), used_.end(), port);
      if (next != used_.end() && *next == port) {
        port = std::min(runEnd_[static_cast<std::size_t>(next - used_.begin())], kMaxPort);
        continue;
      }
      if (chosen_.contains(port)) continue;
      if (probe_ && !probe_(port)) continue;
      chosen_.insert(port);
      return port;
    }
    return 0;
  }

 private:
  const std::vector<Binding>& list_;
  bool gathered_ = false;
  std::vector<std::int64_t> used_;
  // For each port in use, the last port of the consecutive run it starts.
  std::vector<std::int64_t> runEnd_;
  const std::function<bool(std::int64_t)> probe_;
  std::set<std::int64_t> chosen_;
};

// A port in use with its text, ordered as its text is: a port of up to 18
// digits compares as its digits scaled to 18 places and then its length
// ("1" < "10" < "2"), which spares a string comparison; any other port
// (negative, or longer) compares by its text.
struct usedPort {
  static constexpr std::int64_t kScaled = 1'000'000'000'000'000'000;  // 10^18

  std::string text;
  const std::string* ws = nullptr;
  std::int64_t scaled = -1;
  std::size_t digits = 0;

  usedPort(std::int64_t port, const std::string* workstation)
      : text(std::to_string(port)), ws(workstation) {
    if (port < 0 || port >= kScaled) return;
    digits = text.size();
    scaled = port;
    for (std::size_t d = digits; d < 18; ++d) scaled *= 10;
  }

  bool operator<(const usedPort& o) const {
    if (scaled < 0 || o.scaled < 0) return text < o.text;
    if (scaled != o.scaled) return scaled < o.scaled;
    return digits < o.digits;
  }
};

// Which workstation uses each local port, by the port's text; the last
// report of a port wins. Gathered as a list and sorted by number (cheap),
// then by text, so the map is filled in order rather than searched for
// every port.
base::NonNullMap<std::string> usedBy(const std::vector<const Binding*>& sorted) {
  std::vector<std::pair<std::int64_t, const std::string*>> uses;
  for (const Binding* b : sorted) {
    for (const ReservedPort& r : b->Status.ReservedPorts) {
      uses.emplace_back(r.LocalPort, &r.Workstation);
    }
    for (const Forward& f : b->Status.Forwards) {
      if (f.Kind == "tcp" && f.LocalPort > 0) uses.emplace_back(f.LocalPort, &f.Workstation);
    }
  }
  std::stable_sort(uses.begin(), uses.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<usedPort> last;
  last.reserve(uses.size());
  for (std::size_t i = 0; i < uses.size(); ++i) {
    if (i + 1 < uses.size() && uses[i + 1].first == uses[i].first) continue;
    last.emplace_back(uses[i].first, uses[i].second);
  }
  std::sort(last.begin(), last.end());
  base::NonNullMap<std::string> used;
  for (usedPort& u : last) used.emplace_hint(used.end(), std::move(u.text), shortName(*u.ws));
  return used;
}

}  // namespace

std::optional<Panel> panel(const std::vector<TakenRow>& items, std::string_view name,
                           std::string_view machine) {
  if (items.empty()) return std::nullopt;
  const std::string h = here(machine);
  const std::string n = std::to_string(items.size());
  Panel p;
  if (!name.empty()) {
    p.Title = n + " ports on " + std::string(name) + " are taken on " + h;
    p.Text = "Something on " + h +
             " already uses their addresses, so they wait. Move them to free ports, or disable "
             "the ones you don't need.";
  } else {
    p.Title = items.size() == 1 ? "1 port is taken on " + h : n + " ports are taken on " + h;
    p.Text = "Something on " + h +
             " already uses these addresses, so they wait. Move them to free ports, or disable "
             "the ones you don't need.";
  }
  const auto movable =
      std::count_if(items.begin(), items.end(), [](const TakenRow& t) { return t.CanMove; });
  if (movable >= 2) {
    p.FixAll = static_cast<std::size_t>(movable) == items.size()
                   ? "Use free ports for all " + std::to_string(movable)
                   : "Use free ports for the " + std::to_string(movable) + " ports that can move";
  }
  p.Items = items;
  return p;
}

void sumFor(Row& row, std::int64_t working, std::int64_t lines, std::int64_t taken) {
  row.SumTag = std::to_string(working) + " of " + std::to_string(lines) + " on";
  if (taken > 0) row.SumTag += " \u00b7 " + std::to_string(taken) + " waiting";
  if (taken > 0) {
    row.SumClass = "taken";
  } else {
    row.SumClass = row.Class == "running" ? "working" : "off";
  }
}

Page Fold(const Input& in) { return Fold(in, Previous{}, nullptr); }

Page Fold(const Input& in, const Previous& prev, FoldMemo* memo) {
  const std::string machine = MachineWord(in.GOOS);

  // Sorted by key as SortBindings sorts, without copying a binding.
  std::vector<std::string> keys;
  keys.reserve(in.Bindings.size());
  for (const Binding& b : in.Bindings) keys.push_back(b.Key());
  std::vector<std::size_t> byOrder(in.Bindings.size());
  for (std::size_t i = 0; i < byOrder.size(); ++i) byOrder[i] = i;
  std::stable_sort(byOrder.begin(), byOrder.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<const Binding*> sorted;
  sorted.reserve(byOrder.size());
  ByKey byKey;
  for (const std::size_t i : byOrder) {
    const Binding& b = in.Bindings[i];
    sorted.push_back(&b);
    byKey[keys[i]] = &b;
    if (!b.holderKey.empty()) byKey[b.holderKey] = &b;
  }

  // The workstations are pointed at, not copied; those only a binding
  // names live in unknown.
  std::unordered_map<std::string, const Workstation*> all;
  std::unordered_map<std::string, const Workstation*> rows;
  std::deque<Workstation> unknown;
  for (const Workstation& w : in.Workstations) {
    std::string key = w.Key();
    all[key] = &w;
    if (!w.Shared) {
      rows[std::move(key)] = &w;
    } else {
      // A later shared one with the same key takes the row set's place too.
      rows.erase(key);
    }
  }
  const auto give = [&](const std::string& key) {
    if (key.empty() || rows.contains(key)) return;
    const auto it = all.find(key);
    rows[key] = it != all.end() ? it->second : &unknown.emplace_back(fromKey(key));
  };
  for (const Binding* b : sorted) {
    if (!b->MatchName.empty()) give(b->Namespace + "/" + b->MatchName);
    for (const Forward& f : b->Status.Forwards) give(f.Workstation);
    for (const Dropped& d : b->Status.Dropped) give(d.Workstation);
  }
  std::vector<const Workstation*> order;
  order.reserve(rows.size());
  std::unordered_map<std::string, int> names;
  for (const auto& [key, w] : rows) {
    order.push_back(w);
    ++names[w->Name];
  }
  std::sort(order.begin(), order.end(), [](const Workstation* a, const Workstation* b) {
    if (a->Local != b->Local) return a->Local;
    if (a->Name != b->Name) return a->Name < b->Name;
    return a->Namespace < b->Namespace;
  });

  Page page = startPage(machine, in.Host);
  page.Used = usedBy(sorted);

  // The ports in use do not depend on the order of the bindings.
  auto chooser = std::make_shared<portChooser>(in.Bindings, in.Free);
  const PortChooser next = [chooser](std::int64_t want) { return (*chooser)(want); };
  const bindingIndex index(sorted);

  rowReuse reuse(prev, in, machine);
  if (memo != nullptr) {
    *memo = FoldMemo{
        .machine = machine, .bindings = in.Bindings.size(), .workstations = in.Workstations.size()};
    memo->rows.reserve(order.size());
  }
  std::vector<std::optional<takenOver>> tookOver(order.size());
  std::vector<TakenRow> taken;
  page.Rows.reserve(order.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    const Workstation* w = order[at];
    const rowParts parts = sortBindings(*w, sorted, index.candidates(*w));
    const std::string key = w->Key();
    const auto addedAt = in.Added.find(key);
    const std::vector<std::string>* added = addedAt != in.Added.end() ? &addedAt->second : nullptr;
    Row row;
    if (const std::optional<std::size_t> kept = reuse.find(at, key, *w, parts, added)) {
      row = std::move(prev.Folded->Rows[*kept]);
      tookOver[at] = {.from = *kept, .startedOpen = row.StartsOpen};
      if (memo != nullptr) ++memo->copied;
    } else {
      row = foldRow(*w, parts, byKey, machine, next);
      if (added != nullptr) row.Lines = addedLast(row.Lines, *added);
    }
    if (memo != nullptr) memo->rows.push_back(reuse.inputsOf(*w, parts, added));
    const auto busy = in.Busy.find(BusyKey(row.Key));
    const bool busyNow = busy != in.Busy.end() && busy->second;
    // Two workstations of one name in different namespaces would be offered
    // the same file; the namespace keeps them apart.
    std::string path = names[w->Name] > 1 ? socketPath(in.Home, w->Namespace + "/" + w->Name)
                                          : socketPath(in.Home, w->Name);
    if (tookOver[at] && (row.Busy != busyNow || row.SocketPath != path)) {
      tookOver[at]->same = false;
    }
    row.Busy = busyNow;
    row.SocketPath = std::move(path);
    if (row.Taken) {
      for (TakenRow item : row.Taken->Items) {
        item.What = row.Name + ": " + item.What;
        taken.push_back(std::move(item));
      }
    }
    page.Rows.push_back(std::move(row));
  }
  for (Row& row : page.Rows) {
    row.StartsOpen = page.Rows.size() <= CollapseAfter || row.NeedsLook;
  }
  countRows(page);
  page.Taken = panel(taken, "", machine);
  if (memo != nullptr && prev.Folded != nullptr) {
    memo->unchanged =
        reuse.usable() ? sameAsBefore(page, *prev.Folded, tookOver) : page == *prev.Folded;
  }
  return page;
}

}  // namespace qm::bindings
