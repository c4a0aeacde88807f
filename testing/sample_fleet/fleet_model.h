// The workstations a sample fleet serves, and how they move when someone
// starts, stops or restarts one.
//
// Test fixture, not product code: the model plays a daemon and its
// controller just well enough that the desktop app can be looked at and
// driven end to end. A power write moves a workstation at once into a
// passing phase ("Starting", "Stopping") and, `settle` later, into the
// phase it was heading for ("Running", "Stopped"); Settle() makes those
// late moves and says which objects changed, so the caller can tell its
// watchers:
//
//   FleetModel model(SampleWorkstations(), clock.NowFunc(), std::chrono::seconds(1));
//   WriteOutcome w = model.MergeSpec("team", "web", R"({"metadata":{...},"spec":{...}})");
//   for (const Change& c : model.Settle()) feed->Push(EventOf(c));
//
// Objects are the daemon's JSON documents: apiVersion, kind, metadata
// (namespace, name, uid, resourceVersion, generation, origin for control
// plane objects), spec (stopped, restartNonce, size, node) and status
// (phase, observedGeneration, provider, address, conditions). Every change
// takes the next store revision, which is also the object's
// resourceVersion.
//
// Thread-safety: every method may be called from any thread.
#ifndef TESTING_SAMPLE_FLEET_FLEET_MODEL_H_
#define TESTING_SAMPLE_FLEET_FLEET_MODEL_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qmtest {

// One workstation of the seed fleet.
struct SampleWorkstation {
  std::string Namespace{};
  std::string Name{};
  // The control plane that holds it; empty for this computer's own store.
  std::string Origin{};
  // One of "Running", "Stopped", "Starting", "Stopping".
  std::string Phase = "Running";
  std::string Provider{};
  std::string Size{};
  std::string Address{};
  // Bound to this computer's node (its own workstations and the runtime).
  bool OnThisNode = false;
  // The subject that owns it, at a control plane; empty: the signed-in user
  // (kSampleSubject). Anyone else's reaches the user through a share.
  std::string Owner{};
  // Appears this long after the model starts, as a workstation shared with
  // the user while the app runs does; zero: there from the start.
  std::chrono::milliseconds ArrivesAfter{0};
};

// A change of one object and the store revision it took.
struct Change {
  nlohmann::json object;
  std::int64_t revision = 0;
  // The object is gone; object is its last state.
  bool deleted = false;
  // The object was not there before this change.
  bool added = false;
};

// The answer to a write: the HTTP status, the body (the written object, or
// a status document for a refusal) and the change, when one was made.
struct WriteOutcome {
  int status = 200;
  std::string reason{};
  std::string body{};
  std::optional<Change> change{};
};

class FleetModel {
 public:
  using Clock = std::chrono::system_clock;
  using Now = std::function<Clock::time_point()>;

  // REQUIRES: seed holds no two workstations with the same namespace and
  // name.
  FleetModel(const std::vector<SampleWorkstation>& seed, Now now, std::chrono::milliseconds settle);
  FleetModel(const FleetModel&) = delete;
  FleetModel& operator=(const FleetModel&) = delete;

  // The store revision of the newest change.
  std::int64_t Revision() const;
  // Every object, in namespace and name order.
  std::vector<nlohmann::json> Objects() const;
  // The objects together with the revision they reflect, read at one moment.
  std::pair<std::int64_t, std::vector<nlohmann::json>> Snapshot() const;
  std::optional<nlohmann::json> Object(std::string_view ns, std::string_view name) const;
  // status.phase of a workstation; empty when there is none.
  std::string Phase(std::string_view ns, std::string_view name) const;

  // A spec-merge write: body is an object document whose spec is a JSON
  // merge patch and whose metadata.resourceVersion, when set, must still be
  // the object's (else 409 Conflict).
  WriteOutcome MergeSpec(std::string_view ns, std::string_view name, std::string_view body);
  // A whole-object write: body's spec replaces the object's, under the
  // same resourceVersion rule.
  WriteOutcome ReplaceSpec(std::string_view ns, std::string_view name, std::string_view body);
  // A power verb ("start", "stop", "restart") as the companion tool asks
  // for it: no version guard. Nothing for an unknown workstation or verb,
  // or when the verb changes nothing.
  std::optional<Change> Power(std::string_view ns, std::string_view name, std::string_view verb);

  // Removes a workstation at once, as a delete without finalizers does;
  // nothing for an unknown one.
  std::optional<Change> Delete(std::string_view ns, std::string_view name);
  // A new workstation ns/name, starting: made from a file (source empty:
  // held where the namespace's others are), or a copy of ns/source with its
  // spec. Nothing when the name is taken or the source is not there.
  std::optional<Change> Add(std::string_view ns, std::string_view name,
                            std::string_view source = {});

  // Makes every move that is due by now, and lets in the workstations due
  // to arrive; the changed objects in the order they moved.
  std::vector<Change> Settle();
  // When the next move is due; nothing when no workstation is on its way.
  // Arrivals are not moves: a fleet whose phases have settled has no move
  // due, whatever is still to arrive.
  std::optional<Clock::time_point> NextDue() const;
  // The changes after revision, oldest first: what a watch that resumes
  // from revision is told before anything new. Only the last kChangesKept
  // changes are kept.
  std::vector<Change> ChangesSince(std::int64_t revision) const;
  static constexpr std::size_t kChangesKept = 1000;

 private:
  struct Entry {
    nlohmann::json object;
    // Where a passing phase leads, and when it gets there.
    std::string heading{};
    Clock::time_point due{};
  };
  using Key = std::pair<std::string, std::string>;

  // Writes spec into the entry and moves its phase to follow it; the change,
  // or nothing when spec equals the current one.
  std::optional<Change> SetSpecLocked(Entry& e, nlohmann::json spec);
  Change BumpLocked(Entry& e);
  WriteOutcome WriteLocked(std::string_view ns, std::string_view name, std::string_view body,
                           bool merge);

  const Now now_;
  const std::chrono::milliseconds settle_;
  mutable std::mutex mu_;
  std::map<Key, Entry> entries_;  // guarded by mu_
  // Workstations still to arrive (Entry.due is when); guarded by mu_.
  std::vector<std::pair<Key, Entry>> arrivals_;
  std::int64_t revision_ = 0;   // guarded by mu_
  std::deque<Change> changes_;  // guarded by mu_; the last kChangesKept
};

// The seed fleet the fixture program serves: workstations in a few phases
// at this computer and at the "hub" control plane, and the local runtime.
std::vector<SampleWorkstation> SampleWorkstations();

// The node id of the computer the sample fleet plays.
inline constexpr std::string_view kSampleNode = "node-sample";
// The control plane the sample fleet is signed in to, and its user.
inline constexpr std::string_view kSampleOrigin = "hub";
inline constexpr std::string_view kSampleSubject = "user:ada";
// Who this computer's own store stamps on what is made here.
inline constexpr std::string_view kSampleLocalSubject = "user:local";

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_FLEET_MODEL_H_
