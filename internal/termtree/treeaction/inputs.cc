/*
 * Compares two states of an object by the inputs the tree depends on, and turns a session object
 * into the tree's input record. SameDeviceInputs checks identity and the subject annotation first,
 * then compares workstations by sourcesKey and project tags, and other resources by sameSession.
 * Both sameSession and SessionIn read the generic maps through readSessionSpec and
 * readSessionStatus, so a difference those readers drop does not count as a change.
 */
#include <optional>

#include "internal/termtree/label_domain.h"
#include "internal/termtree/tags.h"
#include "internal/termtree/treeaction/session_doc.h"
#include "internal/termtree/treeaction/treeaction.h"
#include "pkg/api/domain.h"

namespace qm::treeaction {

namespace {

using StringMap = std::map<std::string, std::string>;

// An absent key gives no value while a present but empty one gives "". Callers that treat the two
// alike add value_or("").
std::optional<std::string> valueOf(const StringMap& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// The annotations whose value or presence changes the tree.
const std::vector<std::string>& terminalAnnotationKeys() {
  static const std::vector<std::string> keys = {
      termtree::MultiplexerKey("project"), termtree::MultiplexerKey("no-project"),
      termtree::MultiplexerKey("session"), termtree::MultiplexerKey("parent"),
      termtree::MultiplexerKey("place"),   api::DomainKey("terminal-place"),
  };
  return keys;
}

struct SourcesKey {
  std::string origin, ns, name, uid, effectiveHash;
  bool operator==(const SourcesKey&) const = default;
};

// The hash stays empty when the status, its config or the hash is missing or of another type. The
// string check matters because get would throw on a different type.
SourcesKey sourcesKey(const api::Object& ws) {
  std::string hash;
  if (ws.Status.is_object()) {
    auto config = ws.Status.find("config");
    if (config != ws.Status.end() && config->is_object()) {
      auto h = config->find("effectiveHash");
      if (h != config->end() && h->is_string()) hash = h->get<std::string>();
    }
  }
  const api::ObjectMeta& m = ws.Metadata;
  return {m.Origin, m.Namespace, m.Name, m.UID, hash};
}

bool sameSession(const api::Object& b, const api::Object& a) {
  const api::ObjectMeta& bm = b.Metadata;
  const api::ObjectMeta& am = a.Metadata;
  if (bm.CreationTimestamp != am.CreationTimestamp) return false;
  // Only the presence of a deletion time is compared, which is all SessionIn takes from it for
  // Closing.
  if (bm.DeletionTimestamp.has_value() != am.DeletionTimestamp.has_value()) return false;
  const std::string shared = termtree::MultiplexerKey("shared");
  const std::string db = termtree::MultiplexerKey("db");
  // For these labels, missing and empty count as equal.
  if (valueOf(bm.Labels, shared).value_or("") != valueOf(am.Labels, shared).value_or("")) {
    return false;
  }
  if (valueOf(bm.Labels, db).value_or("") != valueOf(am.Labels, db).value_or("")) return false;
  for (const std::string& key : terminalAnnotationKeys()) {
    // Here the optionals themselves are compared, so adding an annotation with an empty value is a
    // change.
    if (valueOf(bm.Annotations, key) != valueOf(am.Annotations, key)) return false;
  }
  // The parsed forms are compared, so an unread field may differ freely, while an absent pane list
  // still differs from an empty one.
  return readSessionSpec(b.Spec) == readSessionSpec(a.Spec) &&
         readSessionStatus(b.Status) == readSessionStatus(a.Status);
}

}  // namespace

bool SameDeviceInputs(std::string_view resource, const api::Object& before,
                      const api::Object& after) {
  const api::ObjectMeta& b = before.Metadata;
  const api::ObjectMeta& a = after.Metadata;
  if (b.Origin != a.Origin || b.UID != a.UID || b.Namespace != a.Namespace || b.Name != a.Name) {
    return false;
  }
  const std::string subject = api::DomainKey("subject");
  if (valueOf(b.Annotations, subject).value_or("") != valueOf(a.Annotations, subject).value_or("")) {
    return false;
  }
  if (resource == "workstations") {
    // Tags returns names in key order, so equal vectors mean equal sets of projects. A project
    // label going from "false" to "no" changes nothing, since neither value counts.
    return sourcesKey(before) == sourcesKey(after) &&
           termtree::Tags(b.Labels) == termtree::Tags(a.Labels);
  }
  // Every resource name other than "workstations" is compared as a session.
  return sameSession(before, after);
}

termtree::SessionIn SessionIn(const api::Object& session, bool mine, bool unknown) {
  const sessionSpec spec = readSessionSpec(session.Spec);
  const sessionStatus status = readSessionStatus(session.Status);
  termtree::SessionIn in;
  in.Namespace = session.Metadata.Namespace;
  in.Name = session.Metadata.Name;
  in.Workstation = spec.workstationRef;
  in.DisplayName = spec.displayName;
  in.Mine = mine;
  in.Unknown = unknown;
  in.Labels = session.Metadata.Labels;
  in.Annotations = session.Metadata.Annotations;
  in.Closing = session.Metadata.DeletionTimestamp.has_value();
  in.Created = session.Metadata.CreationTimestamp.value_or(base::NanoTime{});
  in.Status.Phase = status.phase;
  in.Status.Reason = status.reason;
  in.Status.Message = status.message;
  in.Status.StartingPanes = status.startingPanes;
  // An absent list is treated as empty here, so the record does not keep the distinction that
  // sameSession sees.
  for (const reportedPane& p : status.panes.value_or(std::vector<reportedPane>{})) {
    // Presence of the id decides, not its value: a pane with id 0 that has not exited is live.
    in.Status.Panes.push_back(termtree::PaneStatusOf(p.name, p.id.has_value(), p.exited));
  }
  for (const declaredPane& p : spec.panes.value_or(std::vector<declaredPane>{})) {
    in.Panes.push_back(p.name);
  }
  return in;
}

}  // namespace qm::treeaction
