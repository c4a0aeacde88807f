// The words and flags a fleet row derives from its Workstation: place,
// labels, delete dialog, build step and agent key.
#include <string>
#include <string_view>

#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/fleet_clock_words.h"
#include "internal/termtree/stamp.h"
#include "internal/wsstatus/age_label.h"
#include "internal/wsstatus/provider.h"

namespace qm {
namespace {

// Only A to Z are folded, whatever the locale; other bytes must match exactly. "Running" equals
// "running".
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True by tint, or when the judged phase differs from the published one beyond letter case:
// "Deleting" over a published "Running" counts. A row with no published phase is decided by tint
// alone.
bool isTransitive(const Workstation& w) {
  return w.tint == "transitive" ||
         (!w.publishedPhase.empty() && !equalFoldASCII(w.Phase, w.publishedPhase));
}

}  // namespace

// Both parts must match, so a workstation called "local-runtime" in another namespace is an
// ordinary row.
bool Workstation::IsLocalRuntime() const { return Namespace == "local" && Name == "local-runtime"; }

std::string Workstation::Where() const {
  if (IsLocalRuntime()) return "This device";
  // An unbound row and one bound to this node both go by the provider. A row bound elsewhere gets
  // "Another device", but only if this node's own name is known; otherwise nothing can be said.
  if (Node.empty() || Node == ownNode) {
    const std::string place = wsstatus::WorkstationProviderPlace(Provider);
    if (place == "cloud") return "Cloud";
    if (place == "device") return "This device";
    if (place == "lab") return "Lab machine";
    return "";
  }
  return ownNode.empty() ? "" : "Another device";
}

std::string Workstation::DeadlineLabel(base::NanoTime now) const {
  // The qualifier is needed: inside the member function the bare name would find the member and
  // not the free function.
  return qm::DeadlineLabel(deadlineVerb, expiresAt, now);
}

std::string Workstation::IdleLabel(base::NanoTime now) const {
  return qm::IdleLabel(idleSince, now);
}

std::string DeadlineLabel(std::string_view verb, base::NanoTime expiresAt, base::NanoTime now) {
  // A deadline equal to now has already passed, so the age label below gets only a positive span.
  if (verb.empty() || !(expiresAt > now)) return "";
  std::string out(verb);
  out += " in ";
  out += wsstatus::WorkstationAgeLabel(expiresAt - now);
  return out;
}

std::string IdleLabel(base::NanoTime idleSince, base::NanoTime now) {
  // Without this check an unknown time would show as an idle span reaching back to the zero time.
  if (idleSince == api::kZeroTime) return "";
  return "Idle " + wsstatus::WorkstationAgeLabel(now - idleSince);
}

// The local subject is in the set even with nobody signed in, so rows stamped by this computer
// count as the caller's own. Empty user names are skipped.
std::set<std::string, std::less<>> callerSubjects(std::span<const std::string> loggedInUsers) {
  std::set<std::string, std::less<>> out{std::string(termtree::kLocalSubject)};
  for (const std::string& user : loggedInUsers) {
    if (!user.empty()) out.insert(termtree::StampedSubject(user));
  }
  return out;
}

bool Workstation::SharedWithMe(std::span<const std::string> signedIn) const {
  // An unknown owner or an empty signedIn gives false: with nothing to compare, the row isn't
  // called shared.
  return !owner.empty() && !signedIn.empty() && !callerSubjects(signedIn).contains(owner);
}

qm::DeleteConfirm Workstation::DeleteConfirm(std::span<const std::string> signedIn) const {
  qm::DeleteConfirm d;
  d.Title = "Delete " + Name + "?";
  d.Text = Name;
  // Returns before ownership is looked at, since the local runtime has its own wording.
  if (IsLocalRuntime()) {
    d.ConfirmLabel = "Delete local runtime";
    d.Sentence = "The local runtime, its containers and its disk are deleted. You can't undo this.";
    return d;
  }
  d.ConfirmLabel = "Delete workstation";
  // The order of these branches matters. This one comes first so that a row owned by the local
  // subject gets the plain sentence even when signedIn is empty.
  if (Node.empty() || callerSubjects(signedIn).contains(owner)) {
    d.Sentence =
        "This deletes the workstation and its machine. It shows as Terminating until the "
        "deletion finishes, then disappears. You can't undo this.";
  } else if (signedIn.empty() || owner.empty()) {
    // Nobody to compare with: the user may or may not own the machine.
    d.Sentence =
        "The workstation is removed. If you own it, its machine is deleted too. If you don't, "
        "its machine stays on the member's device as an orphaned workstation. You can't undo "
        "this.";
  } else {
    // Reached only for a row bound to a node whose known owner is none of the signed-in users'
    // subjects.
    d.Sentence =
        "The workstation is removed at once, and its machine stays on the member's device as an "
        "orphaned workstation. You can't undo this.";
  }
  return d;
}

int Workstation::BuildStep() const {
  // Comes first because an offered shell outranks the phase: a published "Running" is step 3
  // without it and step 5 with it. Unknown phases give 0.
  if (canShell) return 5;
  if (publishedPhase == "Running") return 3;
  if (publishedPhase == "Starting" || publishedPhase == "Provisioning") return 1;
  if (publishedPhase == "PostInstall" || publishedPhase == "Reconfiguring") return 2;
  return 0;
}

std::string Workstation::ProviderLabel() const {
  return wsstatus::WorkstationProviderLabel(Provider);
}

bool Workstation::CanDuplicate() const { return canDuplicate && !IsLocalRuntime(); }

bool Workstation::signInByTerminal() const {
  // A published flag settles it either way. Only without one do the node and then the provider's
  // place decide.
  if (localAgentKey) return !*localAgentKey;
  if (!Node.empty()) return true;
  const std::string place = wsstatus::WorkstationProviderPlace(Provider);
  return place == "device" || place == "lab";
}

// The order of the checks is the rule: terminal sign-in hides the credential states, and a pending
// credential outranks Available.
std::string Workstation::AgentKey(base::NanoTime now) const {
  if (signInByTerminal()) return "noEdge";
  if (credentialNotInstalled) return "stuck";
  // Needs a known start: pending for exactly AgentKeyWait is already "stuck", while with the zero
  // time the row stays "waiting" however long it lasts.
  if (credentialPending && credentialPendingSince != api::kZeroTime &&
      now - credentialPendingSince >= AgentKeyWait) {
    return "stuck";
  }
  if (credentialPending) return "waiting";
  if (Available) return "connected";
  return "";
}

// Changes a copy and leaves this row as it was. The parser doesn't fill this time, so a caller
// that wants "waiting" to turn into "stuck" has to supply it here.
Workstation Workstation::WithCredentialPendingSince(base::NanoTime since) const {
  Workstation copy = *this;
  copy.credentialPendingSince = since;
  return copy;
}

bool HasTransitive(std::span<const Workstation> ws) {
  for (const Workstation& w : ws) {
    if (isTransitive(w)) return true;
  }
  return false;
}

}  // namespace qm
