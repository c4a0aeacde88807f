// ParseFleet: workstation objects of a fleet read into Workstation rows.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "base/gotext/space.h"
#include "base/json/read.h"
#include "base/json/record.h"
#include "desktop/internal/qm/fleet.h"
#include "internal/wsstatus/wsstatus.h"
#include "pkg/api/domain.h"
#include "pkg/api/object_list.h"

namespace qm {
namespace {

// A missing key reads as an empty string, so callers can't tell it from an annotation that is
// present but empty.
std::string annotation(const api::Object& o, const std::string& key) {
  auto it = o.Metadata.Annotations.find(key);
  return it == o.Metadata.Annotations.end() ? std::string() : it->second;
}

// The row of one object, as seen from ownNode by the user's subject at the
// object's origin.
Workstation rowOf(const api::Object& o, std::string_view ownNode,
                  const termtree::Subjects& subjects, const std::string& ownerKey,
                  const std::string& sharesKey) {
  Workstation w;
  w.Namespace = o.Metadata.Namespace;
  w.Name = o.Metadata.Name;
  w.Phase = wsstatus::WorkstationControlPhase(&o);
  w.Provider = base::GetString(o.Status, "provider");
  w.Address = base::GetString(o.Status, "address");
  w.Message = base::GetString(o.Status, "message");
  w.Placement = wsstatus::DevicePlacementMessage(&o);
  w.Node = base::GetString(o.Spec, "node");
  // Copied into the row because Where() compares it with Node long after the caller's view may be
  // gone.
  w.ownNode = std::string(ownNode);
  w.Origin = o.Metadata.Origin;
  w.uid = o.Metadata.UID;
  w.owner = annotation(o, ownerKey);
  w.shareRecord = annotation(o, sharesKey);
  w.orgLimit = wsstatus::HostAccessOrgLimit(&o);

  // One condition feeds three flags. Its reason holds a single value, so at most one of the two
  // credential flags is true; AgentKey tests them before Available.
  const wsstatus::ConditionState available = wsstatus::AvailableCondition(&o);
  w.Available = available.Status == "True";
  w.credentialPending = available.Reason == "CredentialPending";
  w.credentialNotInstalled = available.Reason == "CredentialNotInstalled";
  // Kept as an optional: signInByTerminal falls back on the node and the provider only when the
  // flag is absent or, like the string "yes", not a boolean.
  w.localAgentKey = base::FindBool(o.Status, "localAgentKey");
  w.ConfigHash = base::GetString(o.Status, "config", "effectiveHash");

  wsstatus::SizeWords size = wsstatus::WorkstationSizeWords(&o);
  w.Size = std::move(size.Size);
  w.Disk = std::move(size.Disk);
  w.deadlineVerb = wsstatus::WorkstationDeadlineVerb(&o);
  w.expiresAt = statusTime("expiresAt", o);
  w.idleSince = statusTime("idleSince", o);
  w.labels = o.Metadata.Labels;

  const wsstatus::CardStatus card = wsstatus::WorkstationCardStatus(&o);
  w.label = wsstatus::WithOrphanMark(&o, card.Label);
  w.tint = card.Tint;
  w.heldToDevice = wsstatus::ReachesDeviceAnywayRow(o.Spec, o.Status);
  // The raw status phase, kept beside the judged Phase because the two can differ: a row being
  // deleted can have Phase "Deleting" while status still says "Running". HasTransitive and
  // BuildStep depend on this raw value.
  w.publishedPhase = base::GetString(o.Status, "phase");

  // The subject is looked up by the object's own origin, so being signed in at one origin gives no
  // owner's rights on a row from another.
  const wsstatus::WorkstationViewer viewer{
      .NodeUID = std::string(ownNode),
      .Subject = subjects.SubjectFor(o.Metadata.Origin),
      .FileRelay = false,
      .TerminalRelay = false,
  };
  auto offered = [&](wsstatus::WorkstationAction action) {
    return wsstatus::WorkstationActionAvailable(&o, wsstatus::WorkstationActionSurfaceDesktop,
                                                action, viewer);
  };
  w.canStart = offered(wsstatus::WorkstationActionStart);
  w.canStop = offered(wsstatus::WorkstationActionStop);
  w.canRestart = offered(wsstatus::WorkstationActionRestart);
  w.canDuplicate = offered(wsstatus::WorkstationActionDuplicate);
  w.canDelete = offered(wsstatus::WorkstationActionDelete);
  w.canShell = offered(wsstatus::WorkstationActionShell);
  w.canEditor = offered(wsstatus::WorkstationActionEditor);
  w.canFiles = offered(wsstatus::WorkstationActionFiles);
  return w;
}

}  // namespace

base::Expected<std::vector<api::Object>> decodeListObjects(std::string_view out) {
  // Decoded as the record decoder would: keys Object lacks are ignored and
  // numbers in spec and status kept exact; anything that is not an array of
  // objects fails whole. A blank answer is no list either: "none" is "[]".
  return api::DecodeObjectList(base::TrimSpace(out));
}

// Takes r by value and replaces only Err, so the caller still has the output that failed to
// decode. The new error carries both the cause and ErrListUndecodable.
Result listUndecodable(Result r, const base::Error& cause) {
  r.Err = base::Error(ErrListUndecodable.Sentence(), cause).Also(ErrListUndecodable);
  return r;
}

// A key that is missing, not a string or not RFC 3339 gives kZeroTime, and so does the text
// "0001-01-01T00:00:00Z"; callers can't tell these apart and must take zero as "unknown".
base::NanoTime statusTime(std::string_view key, const api::Object& o) {
  std::optional<std::string> text = base::FindString(o.Status, key);
  if (!text) return api::kZeroTime;
  base::Expected<base::NanoTime> t = base::ParseRFC3339(*text);
  return t ? *t : api::kZeroTime;
}

std::vector<Workstation> FleetRows(std::span<const api::Object> objects, std::string_view ownNode,
                                   const termtree::Subjects& subjects) {
  // Both annotation keys are the same for the whole fleet, so they are built once before the loop.
  // Rows come out in the order of the objects, one for one, with nothing filtered.
  const std::string ownerKey = api::DomainKey("subject");
  const std::string sharesKey = api::DomainKey("local-runtime-shares");
  std::vector<Workstation> rows;
  rows.reserve(objects.size());
  for (const api::Object& o : objects) {
    rows.push_back(rowOf(o, ownNode, subjects, ownerKey, sharesKey));
  }
  return rows;
}

// Hands the Result back with its decoded objects, so a later ParseFleet on it skips the decoding.
// A failed Result comes back as it was, and an unreadable list comes back with Err set, which lets
// the caller tell failure from an empty fleet.
std::pair<std::vector<Workstation>, Result> ReadFleet(Result r, std::string_view ownNode,
                                                      const termtree::Subjects& subjects) {
  if (!r.OK()) return {{}, std::move(r)};
  if (!r.Objects) {
    base::Expected<std::vector<api::Object>> objects = decodeListObjects(r.Output);
    if (!objects) return {{}, listUndecodable(std::move(r), objects.error())};
    r.Objects = std::make_shared<const std::vector<api::Object>>(std::move(*objects));
  }
  // The rows must be built before the return moves r away, since FleetRows reads through
  // r.Objects.
  std::vector<Workstation> rows = FleetRows(*r.Objects, ownNode, subjects);
  return {std::move(rows), std::move(r)};
}

// The Result is const here, so objects decoded from Output are not stored and each call decodes
// again. A failure gives the same empty vector as a fleet with no rows; ReadFleet keeps the
// difference.
std::vector<Workstation> ParseFleet(const Result& r, std::string_view ownNode,
                                    const termtree::Subjects& subjects) {
  if (!r.OK()) return {};
  if (r.Objects) return FleetRows(*r.Objects, ownNode, subjects);
  base::Expected<std::vector<api::Object>> objects = decodeListObjects(r.Output);
  if (!objects) return {};
  return FleetRows(*objects, ownNode, subjects);
}

// With no subjects, an owner is matched only for rows of this computer, so a row owned by
// "user:ada" at "acme" is judged as someone else's.
std::vector<Workstation> ParseWorkstations(const Result& r, std::string_view ownNode) {
  return ParseFleet(r, ownNode, termtree::Subjects());
}

// The list decides which fields reach the JSON and in what order. A field left out, such as Node
// or owner, stays internal to the program.
const base::FieldSet<Workstation>& Workstation::JSONFields() {
  using T = Workstation;
  static const base::FieldSet<T> fields{
      {"namespace", &T::Namespace}, {"name", &T::Name},       {"phase", &T::Phase},
      {"provider", &T::Provider},   {"address", &T::Address}, {"message", &T::Message},
      {"placement", &T::Placement},
  };
  return fields;
}

}  // namespace qm
