// The workstation fleet model: one Workstation per object of a fleet read,
// carrying what a fleet row shows and which row actions the desktop offers.
//
// Both roads of a fleet read end here: the daemon's list answer (a Result
// with ViaAPI set) and the tool's `workstation get -A --mine -o json` output
// are the same JSON array, and one parser serves both:
//
//   termtree::Subjects subjects = qm::SubjectsOf(status.Origins);
//   std::vector<qm::Workstation> rows = qm::ParseFleet(r, status.NodeUID, subjects);
//   for (const qm::Workstation& w : rows) {
//     row.where = w.Where();
//     row.status = w.StatusLabel();
//     row.deadline = w.DeadlineLabel(now);
//     row.canStart = w.CanStart();
//   }
//   if (qm::HasTransitive(rows)) RefreshSoon();
//
// Everything here is a pure function of its arguments: no tool run, no
// daemon request, no clock (labels that depend on time take `now`). A failed
// read or an answer that does not decode gives no rows; a value of the wrong
// JSON type counts as absent.
//
// Thread-safety: Workstation is a value; ParseFleet fills every field once
// and nothing changes it afterwards (WithCredentialPendingSince makes a
// copy). Call any function from any thread.
#ifndef DESKTOP_INTERNAL_QM_FLEET_H_
#define DESKTOP_INTERNAL_QM_FLEET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/result.h"
#include "internal/termtree/subjects.h"
#include "internal/wsstatus/org_limit.h"
#include "pkg/api/object.h"
#include "pkg/api/time.h"

namespace qm {

// How long a pending credential may wait before the agent key counts as
// stuck.
inline constexpr std::chrono::seconds AgentKeyWait{300};

// The delete dialog's words; Text is what the user types to confirm.
struct DeleteConfirm {
  std::string Title{};
  std::string Sentence{};
  std::string ConfirmLabel{};
  std::string Text{};

  bool operator==(const DeleteConfirm&) const = default;
  static const base::FieldSet<DeleteConfirm>& JSONFields();
};

// One fleet row. Exported fields (upper case) are what callers show; the
// lower-case ones feed the methods and the neighbouring models (sessions,
// runtime shares) and are read, never written, outside ParseFleet.
struct Workstation {
  std::string Namespace{};
  std::string Name{};
  // The control phase: what the row's buttons act on.
  std::string Phase{};
  std::string Provider{};
  std::string Address{};
  std::string Message{};
  // The DevicePlacement condition's message.
  std::string Placement{};
  // The device node the workstation is bound to; empty when none.
  std::string Node{};
  // This computer's node, as passed to ParseFleet.
  std::string ownNode{};
  // The control plane that owns the workstation; empty or "self" for this
  // computer's own.
  std::string Origin{};
  std::string uid{};
  // The <domain>/subject annotation.
  std::string owner{};
  // The <domain>/local-runtime-shares annotation.
  std::string shareRecord{};
  wsstatus::OrgLimit orgLimit{};
  // The Available condition says "True".
  bool Available = false;
  bool credentialPending = false;
  // Zero from ParseFleet; see WithCredentialPendingSince.
  base::NanoTime credentialPendingSince = api::kZeroTime;
  bool credentialNotInstalled = false;
  // status.localAgentKey when it is a JSON boolean.
  std::optional<bool> localAgentKey{};
  std::string ConfigHash{};
  std::string Size{};
  std::string Disk{};
  std::string deadlineVerb{};
  base::NanoTime expiresAt = api::kZeroTime;
  base::NanoTime idleSince = api::kZeroTime;
  // A copy of metadata.labels; empty when the object has none.
  std::map<std::string, std::string> labels{};
  // The card label (with the orphan mark) and its tint.
  std::string label{};
  std::string tint{};
  bool heldToDevice = false;
  // status.phase as the daemon published it.
  std::string publishedPhase{};
  bool canStart = false;
  bool canStop = false;
  bool canRestart = false;
  bool canDuplicate = false;
  bool canDelete = false;
  bool canShell = false;
  bool canEditor = false;
  bool canFiles = false;

  // The user's local container runtime ("local"/"local-runtime").
  bool IsLocalRuntime() const;
  // The place a row shows: "This device", "Cloud", "Lab machine",
  // "Another device", or empty.
  std::string Where() const;
  // "Stops in 3h" and the like while the deadline lies ahead; else empty.
  std::string DeadlineLabel(base::NanoTime now) const;
  // "Idle 2h" when an idle start is known; else empty.
  std::string IdleLabel(base::NanoTime now) const;
  // signedIn: the user names of the signed-in control planes, any order.
  qm::DeleteConfirm DeleteConfirm(std::span<const std::string> signedIn) const;
  // Owned by someone the signed-in user is not.
  bool SharedWithMe(std::span<const std::string> signedIn) const;
  const std::string& Owner() const { return owner; }
  const std::map<std::string, std::string>& Labels() const { return labels; }
  // The step of the build indicator, 0 to 5.
  int BuildStep() const;
  std::string ProviderLabel() const;
  const std::string& StatusClass() const { return tint; }
  const std::string& StatusLabel() const { return label; }

  bool CanStart() const { return canStart; }
  bool CanStop() const { return canStop; }
  bool CanRestart() const { return canRestart; }
  // Never for the local runtime, whatever the action table says.
  bool CanDuplicate() const;
  bool CanDelete() const { return canDelete; }
  bool CanShell() const { return canShell; }
  bool CanEditor() const { return canEditor; }
  bool CanFiles() const { return canFiles; }

  // The coding-agent key's state: "noEdge", "stuck", "waiting",
  // "connected" or empty.
  std::string AgentKey(base::NanoTime now) const;
  // A coding agent here signs in through a terminal rather than through the
  // key the desktop hands over.
  bool signInByTerminal() const;
  bool CredentialPending() const { return credentialPending; }
  // A copy that remembers when the caller first saw the credential pending.
  Workstation WithCredentialPendingSince(base::NanoTime since) const;

  bool operator==(const Workstation&) const = default;
  // Only namespace, name, phase, provider, address, message and placement.
  static const base::FieldSet<Workstation>& JSONFields();
};

// The fleet model of one list read: one row per object, in order, objects
// being deleted included. No rows when r is not OK or its Output is not a
// JSON array of objects. ownNode is this computer's node uid (or empty);
// subjects the user's subject on each control plane.
std::vector<Workstation> ParseFleet(const Result& r, std::string_view ownNode,
                                    const termtree::Subjects& subjects);
// ParseFleet knowing no control plane's subject.
std::vector<Workstation> ParseWorkstations(const Result& r, std::string_view ownNode);

// The rows of decoded workstation objects, as ParseFleet makes them.
std::vector<Workstation> FleetRows(std::span<const api::Object> objects, std::string_view ownNode,
                                   const termtree::Subjects& subjects);

// A list answer whose body is not the list it asked for. It is a failed
// read: taken as an empty list it would blank the rows it stands for.
inline const base::Error ErrListUndecodable{"the fleet list answer did not decode"};

// ParseFleet's rows together with the read, which comes back failed (its Err
// matching ErrListUndecodable) when an OK answer does not decode, and else
// carries its decoded Objects for later readers.
std::pair<std::vector<Workstation>, Result> ReadFleet(Result r, std::string_view ownNode,
                                                      const termtree::Subjects& subjects);

// The objects of a list answer; an error when out is not a JSON array of
// objects (a blank answer included).
base::Expected<std::vector<api::Object>> decodeListObjects(std::string_view out);

// r made a failed read whose Err matches ErrListUndecodable, with cause.
Result listUndecodable(Result r, const base::Error& cause);

// The RFC 3339 time at status[key]; kZeroTime when absent, not a string or
// unreadable.
base::NanoTime statusTime(std::string_view key, const api::Object& o);

// Whether any row shows a change in flight: a transitive tint, or a control
// phase that differs (ignoring case) from the published one.
bool HasTransitive(std::span<const Workstation> ws);

// The subjects that count as the caller: "user:local" and each non-empty
// user name in subject form ("ada" -> "user:ada", "group:ops" unchanged).
std::set<std::string, std::less<>> callerSubjects(std::span<const std::string> loggedInUsers);

// The words of an empty fleet page.
struct EmptyFleet {
  std::string Title{};
  std::string Sentence{};
  std::string ButtonLabel{};
  bool OfferFirstSetup = false;
  bool OfferSignIn = false;

  bool operator==(const EmptyFleet&) const = default;
  static const base::FieldSet<EmptyFleet>& JSONFields();
};

// The card when every control plane was read (Whole) and when one was not
// (Unread); the page shows one of them.
struct EmptyFleets {
  EmptyFleet Whole{};
  EmptyFleet Unread{};

  bool operator==(const EmptyFleets&) const = default;
  static const base::FieldSet<EmptyFleets>& JSONFields();
};

// hasRuntime: the local runtime exists; localUnavailable: this computer
// cannot run local workstations; originUnread: a control plane was not read.
EmptyFleet FoldEmptyFleet(bool hasRuntime, bool loggedIn, bool localUnavailable, bool originUnread);
EmptyFleets FoldEmptyFleets(bool hasRuntime, bool loggedIn, bool localUnavailable);

// One cloud identity of a provider.
struct CloudPlaceIdentity {
  std::string Name{};
  // Its selector's labels as sorted "key=value" texts.
  std::vector<std::string> Labels{};
  std::int64_t Priority = 0;

  bool operator==(const CloudPlaceIdentity&) const = default;
  static const base::FieldSet<CloudPlaceIdentity>& JSONFields();
};

// Where a cloud workstation of one provider may be placed.
struct CloudPlace {
  std::string Provider{};
  // The "key=value" pairs common to all the provider's identities, sorted.
  std::vector<std::string> Labels{};
  // The identities share no label.
  bool Disagree = false;
  // Higher priority first, then by name.
  std::vector<CloudPlaceIdentity> Identities{};

  bool operator==(const CloudPlace&) const = default;
  static const base::FieldSet<CloudPlace>& JSONFields();
};

// The places of the providers "gcp", "aws" and "azure", in that order, from
// a list of cloud identity objects; providers without an identity are left
// out, as is every other provider. An error when out is no list.
base::Expected<std::vector<CloudPlace>> ParseCloudPlaces(std::string_view out);

// The common labels of selectors (Identities left empty).
CloudPlace cloudPlaceOf(std::string_view provider,
                        std::span<const std::map<std::string, std::string>> selectors);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_FLEET_H_
