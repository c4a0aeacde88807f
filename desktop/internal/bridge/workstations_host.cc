// The workstations host card and the workstations view saver.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/hostsize/hostsize.h"
#include "desktop/internal/qm/prefs.h"
#include "internal/cli/localapi/devicestatus/status.h"

namespace qm::bridge {

namespace {

// The subject of this machine's own origin, used for the "self" key and for origin rows that
// selfOrigin accepts.
constexpr std::string_view kLocalSubject = "user:local";
// Marks an editor's busy key; cutting it off turns "editor:team/web" into "team/web".
constexpr std::string_view kEditorBusy = "editor:";

// The defaults are the data: the card is built without changing them, so it names
// local/local-runtime each time.
struct runtimeRef {
  std::string Namespace = "local";
  std::string Name = "local-runtime";
  static const base::FieldSet<runtimeRef>& JSONFields() {
    // A function-local static, built once on first use; C++ makes that initialisation thread-safe.
    static const base::FieldSet<runtimeRef> fields{
        {"namespace", &runtimeRef::Namespace},
        {"name", &runtimeRef::Name},
    };
    return fields;
  }
};

struct workstationsHost {
  std::string NodeUID{};
  std::optional<std::vector<devicestatus::WorkstationScope>> RemoteWorkstationNamespaces{};
  std::map<std::string, std::string> Subjects{};
  std::map<std::string, std::string> PlacementLines{};
  runtimeRef LocalRuntime{};
  std::vector<std::string> EditorBusy{};
  bool OfferRemoteNamespaces = false;
  bool OfferLocalNamespace = false;
  bool NamespacesLoading = false;
  std::string DefaultNamespace{};
  std::string NamespaceNotice{};
  std::string CopyNotice{};
  hostsize::LocalSize LocalSize{};

  static const base::FieldSet<workstationsHost>& JSONFields() {
    using T = workstationsHost;
    // A new member needs an entry here as well, since this list ties the members to their JSON
    // names.
    static const base::FieldSet<T> fields{
        {"nodeUID", &T::NodeUID},
        {"remoteWorkstationNamespaces", &T::RemoteWorkstationNamespaces},
        {"subjects", &T::Subjects},
        {"placementLines", &T::PlacementLines},
        {"localRuntime", &T::LocalRuntime},
        {"editorBusy", &T::EditorBusy},
        {"offerRemoteNamespaces", &T::OfferRemoteNamespaces},
        {"offerLocalNamespace", &T::OfferLocalNamespace},
        {"namespacesLoading", &T::NamespacesLoading},
        {"defaultNamespace", &T::DefaultNamespace},
        {"namespaceNotice", &T::NamespaceNotice},
        {"copyNotice", &T::CopyNotice},
        {"localSize", &T::LocalSize},
    };
    return fields;
  }
};

// The fields of an origin row the card reads.
struct originFacts {
  std::string name;
  std::string ns;
  bool loggedIn = false;
};

// Tolerates bad input: text that does not parse or is not an object gives empty facts, and a field
// that is missing or of the wrong type reads as empty or false. One odd row therefore cannot fail
// the whole card.
originFacts factsOf(const RawJSON& row) {
  const nlohmann::json o = base::ParseJSON(row.Text).value_or(nullptr);
  if (!o.is_object()) return {};
  auto text = [&o](const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto it = o.find("loggedIn");
  return {text("name"), text("namespace"), it != o.end() && it->is_boolean() && it->get<bool>()};
}

// An origin may give this machine as "" or as "self"; both must be treated alike wherever origins
// are compared.
bool selfOrigin(std::string_view name) { return name.empty() || name == "self"; }

}  // namespace

// Reads state_ and other members without locking, so the caller must hold mu_. The card is built
// afresh on each call and nothing in the App is changed.
std::string App::workstationsHostLocked() const {
  workstationsHost card;
  card.NodeUID = ownNode_;
  card.RemoteWorkstationNamespaces = remoteWorkstationNamespaces_;
  // Set before the loop, so that "self" has a subject even when there are no origin rows.
  card.Subjects["self"] = std::string(kLocalSubject);
  for (const RawJSON& row : state_.Origins) {
    const originFacts o = factsOf(row);
    const std::string subject =
        selfOrigin(o.name) ? std::string(kLocalSubject) : subjects_.SubjectFor(o.name);
    if (!subject.empty()) card.Subjects[o.name] = subject;
    // The first signed-in origin with a namespace wins: signed-out "a", signed-in "" and then
    // signed-in "b" and "c" give "b".
    if (card.DefaultNamespace.empty() && o.loggedIn && !o.ns.empty()) card.DefaultNamespace = o.ns;
  }
  for (const qm::Workstation& ws : fleetWS_) {
    if (ws.Placement.empty()) continue;
    // Both spellings of this machine become "self", so an unnamed origin's team/web is keyed
    // "self/team/web".
    const std::string origin = selfOrigin(ws.Origin) ? "self" : ws.Origin;
    card.PlacementLines[origin + "/" + ws.Namespace + "/" + ws.Name] = ws.Placement;
  }
  if (state_.Busy) {
    for (const auto& [key, on] : *state_.Busy) {
      if (on && key.starts_with(kEditorBusy))
        card.EditorBusy.push_back(key.substr(kEditorBusy.size()));
    }
  }
  // Until the first status has been answered neither namespace is offered and the card says they
  // are loading, because the sign-in and store flags cannot be relied on yet.
  const bool answered = firstRun_.statusAnswered;
  card.OfferRemoteNamespaces = answered && state_.LoggedIn;
  card.OfferLocalNamespace = answered && !state_.LocalStoreDenied;
  card.NamespacesLoading = !answered;
  if (state_.LocalStoreDenied) {
    card.NamespaceNotice =
        state_.LoggedIn
            ? "Your organization does not let this device store workstations. A workstation on "
              "this computer is stored in your organization's namespace."
            : "Sign in to create a workstation on this computer.";
    card.CopyNotice =
        "Workstations stored on this computer cannot be copied. Create a new workstation instead.";
  }
  // A LocalSize hook on the host takes precedence; without one the size is read for the home
  // directory.
  card.LocalSize = host_.LocalSize ? host_.LocalSize() : hostsize::Read(qm::Home(), goos_);
  return base::EncodeJSON(card);
}

void App::foldWorkstationsHostLocked() {
  state_.WorkstationsHost = RawJSON{workstationsHostLocked()};
}

// The outer lock spans change, save and push. Without it two quick changes could reach the file in
// reverse order and leave the older view saved. It is taken before mu_, and mu_ is released before
// the file is written, so slow disk work does not hold up readers of the state. The change
// callback runs under mu_.
base::Expected<> App::setWorkstationsViewPref(const std::function<void(State&)>& change) {
  std::lock_guard prefs(workstationsViewPrefsMu_);
  qm::WorkstationsViewPrefs view;
  {
    std::lock_guard lock(mu_);
    change(state_);
    view.Tab = state_.WorkstationsTab;
    view.Grouping = state_.WorkstationsGrouping;
  }
  // The change stands for this run even when the file cannot be written.
  base::Expected<> saved = qm::SaveWorkstationsViewPrefs(view);
  push();
  return saved;
}

}  // namespace qm::bridge
