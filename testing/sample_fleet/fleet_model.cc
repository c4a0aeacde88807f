/*
 * Keeps workstation documents in memory under one lock and moves them through their phases.
 * MergeSpec, ReplaceSpec and Power converge on SetSpecLocked, which stores the spec, picks a
 * passing phase and notes when it is due; Settle completes that move and lets waiting arrivals in.
 * Changes after construction go through BumpLocked, which takes the next revision and appends to
 * the log that ChangesSince replays. Nothing moves by itself: time comes from the injected clock,
 * and the caller has to call Settle, with NextDue telling when the next phase move is due.
 */
#include "testing/sample_fleet/fleet_model.h"

#include <utility>

#include "internal/mergepatch/mergepatch.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/response.h"

namespace qmtest {
namespace {

using nlohmann::json;

// Where each passing phase leads.
std::string headingOf(std::string_view phase) {
  if (phase == "Starting") return "Running";
  if (phase == "Stopping") return "Stopped";
  // Empty marks a phase at rest; Settle and NextDue skip entries with an empty heading.
  return "";
}

// A missing or non-boolean value counts as not stopped, so an empty spec asks for a running
// workstation.
bool stoppedIn(const json& spec) {
  auto it = spec.find("stopped");
  return it != spec.end() && it->is_boolean() && it->get<bool>();
}

// A missing nonce reads as empty, so adding the first one already counts as a restart.
std::string nonceIn(const json& spec) {
  auto it = spec.find("restartNonce");
  return it != spec.end() && it->is_string() ? it->get<std::string>() : "";
}

json conditionsFor(std::string_view phase) {
  const bool up = phase == "Running";
  return json::array({{{"type", "Available"},
                       {"status", up ? "True" : "False"},
                       {"reason", up ? "Ready" : std::string(phase)}}});
}

// Phase and conditions are written together so that the two cannot disagree.
void setPhase(json& obj, const std::string& phase) {
  obj["status"]["phase"] = phase;
  obj["status"]["conditions"] = conditionsFor(phase);
}

// Leaves out resourceVersion: the constructor or BumpLocked sets it once the object enters the
// store.
json objectOf(const SampleWorkstation& w) {
  json meta = {{"namespace", w.Namespace},
               {"name", w.Name},
               {"uid", "uid-" + w.Namespace + "-" + w.Name},
               {"generation", 1},
               {"creationTimestamp", "2026-01-05T09:00:00Z"}};
  // Every store stamps who made a workstation: a control plane the signed-in
  // user, this computer's own store its local user, so that the owner's
  // power actions show on both.
  if (!w.Origin.empty()) meta["origin"] = w.Origin;
  const std::string_view maker = w.Origin.empty() ? kSampleLocalSubject : kSampleSubject;
  meta["annotations"] = {
      {qm::api::DomainKey("subject"), w.Owner.empty() ? std::string(maker) : w.Owner}};
  json spec = json::object();
  // The spec holds what is wanted, not what is reached: a workstation still stopping already has
  // this set, so Settle can finish the move by touching only the status.
  spec["stopped"] = w.Phase == "Stopped" || w.Phase == "Stopping";
  if (!w.Size.empty()) spec["size"] = w.Size;
  if (w.OnThisNode) spec["node"] = std::string(kSampleNode);
  json status = {{"observedGeneration", 1}};
  if (!w.Provider.empty()) status["provider"] = w.Provider;
  if (!w.Address.empty()) status["address"] = w.Address;
  json obj = {{"apiVersion", qm::api::WorkstationsGroupVersion()},
              {"kind", "Workstation"},
              {"metadata", std::move(meta)},
              {"spec", std::move(spec)},
              {"status", std::move(status)}};
  setPhase(obj, w.Phase);
  return obj;
}

// Leaves change unset, so the caller has nothing to tell its watchers.
WriteOutcome refusal(int code, std::string_view reason, std::string_view message) {
  return WriteOutcome{
      .status = code, .reason = std::string(reason), .body = StatusDocument(code, reason, message)};
}

}  // namespace

FleetModel::FleetModel(const std::vector<SampleWorkstation>& seed, Now now,
                       std::chrono::milliseconds settle)
    : now_(std::move(now)), settle_(settle) {
  // Reads now_ because the parameter now has been moved from. One reading serves the whole seed,
  // so all due times count from the same moment.
  const Clock::time_point t = now_();
  for (const SampleWorkstation& w : seed) {
    // A late arrival takes no revision yet and stays out of every read until Settle moves it into
    // entries_.
    if (w.ArrivesAfter > std::chrono::milliseconds::zero()) {
      // It settles from where it arrives, so only its arrival is timed.
      arrivals_.emplace_back(Key{w.Namespace, w.Name},
                             Entry{.object = objectOf(w), .due = t + w.ArrivesAfter});
      continue;
    }
    Entry e{.object = objectOf(w), .heading = headingOf(w.Phase), .due = t + settle_};
    // Seeds take revisions in seed order but are not logged, so ChangesSince(0) does not report
    // them; a watcher learns of them from Snapshot. The five immediate workstations of
    // SampleWorkstations leave the revision at 5.
    e.object["metadata"]["resourceVersion"] = std::to_string(++revision_);
    entries_.emplace(Key{w.Namespace, w.Name}, std::move(e));
  }
}

std::int64_t FleetModel::Revision() const {
  std::lock_guard lock(mu_);
  return revision_;
}

std::vector<json> FleetModel::Objects() const { return Snapshot().second; }

std::pair<std::int64_t, std::vector<json>> FleetModel::Snapshot() const {
  // Holding the lock over both reads lets a watcher continue with ChangesSince(revision) without a
  // gap or a repeat.
  std::lock_guard lock(mu_);
  std::vector<json> out;
  out.reserve(entries_.size());
  for (const auto& [key, e] : entries_) out.push_back(e.object);
  return {revision_, std::move(out)};
}

std::optional<json> FleetModel::Object(std::string_view ns, std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key{ns, name});
  if (it == entries_.end()) return std::nullopt;
  return it->second.object;
}

std::string FleetModel::Phase(std::string_view ns, std::string_view name) const {
  // Object takes mu_ itself, and the mutex is not recursive, so this method must not be called
  // with the lock held.
  std::optional<json> obj = Object(ns, name);
  if (!obj) return "";
  return obj->at("status").value("phase", "");
}

// Needs mu_ held and the object's other edits finished, because the change copies the object as it
// stands. The logged copy and the returned one are separate, which is why Delete, Add and Settle
// set their flags on both.
Change FleetModel::BumpLocked(Entry& e) {
  ++revision_;
  e.object["metadata"]["resourceVersion"] = std::to_string(revision_);
  Change c{.object = e.object, .revision = revision_};
  changes_.push_back(c);
  // Each call adds one change, so dropping one is enough to hold the limit.
  if (changes_.size() > kChangesKept) changes_.pop_front();
  return c;
}

std::optional<Change> FleetModel::SetSpecLocked(Entry& e, json spec) {
  json& obj = e.object;
  if (!spec.is_object()) spec = json::object();
  // An equal spec takes no revision or generation and does not restart a timer that is running.
  if (spec == obj["spec"]) return std::nullopt;
  const std::string phase = obj["status"].value("phase", "");
  const bool stop = stoppedIn(spec);
  // Has to be worked out before the spec is overwritten, since it compares the old nonce with the
  // new. A stop wins over a changed nonce.
  const bool restart = !stop && nonceIn(spec) != nonceIn(obj["spec"]);
  obj["spec"] = std::move(spec);
  // The controller takes every new generation up at once, so the phase the
  // app reads is the one the sample decided on, not a guess of its own.
  const std::int64_t generation = obj["metadata"].value("generation", std::int64_t{0}) + 1;
  obj["metadata"]["generation"] = generation;
  obj["status"]["observedGeneration"] = generation;

  // A running workstation goes to Stopping on a stop and to Starting on a new nonce. If only its
  // size changes, next stays empty and any move under way keeps its heading and due time. A stop
  // while already Stopping likewise does not extend the wait.
  std::string next;
  if (stop && (phase == "Running" || phase == "Starting")) {
    next = "Stopping";
  } else if (!stop && (phase == "Stopped" || phase == "Stopping" || restart)) {
    next = "Starting";
  }
  if (!next.empty()) {
    setPhase(obj, next);
    e.heading = headingOf(next);
    e.due = now_() + settle_;
  }
  // Reached even when the phase stays, since the spec and the generation have changed.
  return BumpLocked(e);
}

WriteOutcome FleetModel::WriteLocked(std::string_view ns, std::string_view name,
                                     std::string_view body, bool merge) {
  // Malformed text yields a discarded value instead of an exception, and the next test answers it
  // with the same 400 as JSON that is not an object. This comes before the lookup, so a bad body
  // for an unknown name gives 400, not 404.
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return refusal(400, "BadRequest", "the body is not a JSON object");
  auto it = entries_.find(Key{ns, name});
  if (it == entries_.end()) {
    return refusal(404, "NotFound",
                   "workstations \"" + std::string(name) + "\" not found in namespace \"" +
                       std::string(ns) + "\"");
  }
  Entry& e = it->second;
  const json meta = doc.value("metadata", json::object());
  // A missing or empty version makes the write unconditional. Otherwise, a client that read
  // version 5 gets a 409 once another change has made it 6.
  const std::string want = meta.is_object() ? meta.value("resourceVersion", "") : "";
  if (!want.empty() && want != e.object["metadata"].value("resourceVersion", "")) {
    return refusal(409, "Conflict",
                   "Operation cannot be fulfilled on workstations \"" + std::string(name) +
                       "\": the object has been modified; please apply your changes to the "
                       "latest version and try again");
  }
  const json patch = doc.value("spec", json::object());
  // A body without a spec is an empty patch when merging and changes nothing. When replacing, it
  // is an empty spec: all fields go, and a stopped workstation starts.
  json spec = merge ? qm::mergepatch::Apply(e.object["spec"], patch) : patch;
  std::optional<Change> change = SetSpecLocked(e, std::move(spec));
  // The body is dumped after the change, so it carries the new resourceVersion. A write that
  // changes nothing still answers 200, with change empty.
  return WriteOutcome{.status = 200, .body = e.object.dump(), .change = std::move(change)};
}

WriteOutcome FleetModel::MergeSpec(std::string_view ns, std::string_view name,
                                   std::string_view body) {
  std::lock_guard lock(mu_);
  return WriteLocked(ns, name, body, /*merge=*/true);
}

WriteOutcome FleetModel::ReplaceSpec(std::string_view ns, std::string_view name,
                                     std::string_view body) {
  std::lock_guard lock(mu_);
  return WriteLocked(ns, name, body, /*merge=*/false);
}

std::optional<Change> FleetModel::Power(std::string_view ns, std::string_view name,
                                        std::string_view verb) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key{ns, name});
  if (it == entries_.end()) return std::nullopt;
  // Works on a copy, because SetSpecLocked compares the new spec with the stored one.
  json spec = it->second.object["spec"];
  if (verb == "start") {
    spec["stopped"] = false;
  } else if (verb == "stop") {
    spec["stopped"] = true;
  } else if (verb == "restart") {
    spec["stopped"] = false;
    // The nonce is the clock's tick count, so a second restart at the same clock reading leaves
    // the spec equal and reports no change.
    spec["restartNonce"] = std::to_string(now_().time_since_epoch().count());
  } else {
    return std::nullopt;
  }
  return SetSpecLocked(it->second, std::move(spec));
}

std::optional<Change> FleetModel::Delete(std::string_view ns, std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key{ns, name});
  if (it == entries_.end()) return std::nullopt;
  // Has to come before the erase, as it takes the object's last state and gives the deletion a
  // revision of its own.
  Change gone = BumpLocked(it->second);
  gone.deleted = true;
  // The last logged change is the one BumpLocked has just appended, since the lock is still held.
  changes_.back().deleted = true;
  entries_.erase(it);
  return gone;
}

std::optional<Change> FleetModel::Add(std::string_view ns, std::string_view name,
                                      std::string_view source) {
  std::lock_guard lock(mu_);
  // Looks only at present workstations; one still waiting to arrive under this name is dropped by
  // Settle later.
  if (entries_.contains(Key{ns, name})) return std::nullopt;
  SampleWorkstation w{.Namespace = std::string(ns), .Name = std::string(name), .Phase = "Starting"};
  const Entry* like = nullptr;
  if (!source.empty()) {
    auto it = entries_.find(Key{ns, source});
    if (it == entries_.end()) return std::nullopt;
    like = &it->second;
  } else {
    for (const auto& [key, e] : entries_) {
      // The last match in name order wins. In the seed's "team" that is "web", so a new
      // workstation there gets origin "hub" and provider "aws". In a namespace without
      // workstations like stays null and the local defaults remain.
      if (key.first == ns) like = &e;
    }
  }
  json obj = objectOf(w);
  if (like != nullptr) {
    const json& meta = like->object["metadata"];
    if (meta.contains("origin")) obj["metadata"]["origin"] = meta["origin"];
    if (meta.contains("annotations")) obj["metadata"]["annotations"] = meta["annotations"];
    const json& status = like->object["status"];
    if (status.contains("provider")) obj["status"]["provider"] = status["provider"];
    if (!source.empty()) {
      obj["spec"] = like->object["spec"];
      // The copy starts even if its source is stopped, in keeping with the Starting phase it was
      // given above.
      obj["spec"]["stopped"] = false;
    }
  }
  Entry& e =
      entries_
          .emplace(Key{ns, name},
                   Entry{.object = std::move(obj), .heading = "Running", .due = now_() + settle_})
          .first->second;
  Change c = BumpLocked(e);
  c.added = true;
  changes_.back().added = true;
  return c;
}

std::vector<Change> FleetModel::ChangesSince(std::int64_t revision) const {
  std::lock_guard lock(mu_);
  std::vector<Change> out;
  for (const Change& c : changes_) {
    // Strictly greater: a watcher that has seen revision 7 is told of 8 and later.
    if (c.revision > revision) out.push_back(c);
  }
  return out;
}

std::vector<Change> FleetModel::Settle() {
  std::lock_guard lock(mu_);
  const Clock::time_point t = now_();
  std::vector<Change> out;
  for (auto& [key, e] : entries_) {
    // A move due exactly now is made. Moves follow key order, not the order of their due times.
    if (e.heading.empty() || e.due > t) continue;
    setPhase(e.object, e.heading);
    // Without this the next Settle would make the same move again and take another revision.
    e.heading.clear();
    out.push_back(BumpLocked(e));
  }
  // The header has no increment because erase already returns the next element.
  for (auto it = arrivals_.begin(); it != arrivals_.end();) {
    if (it->second.due > t) {
      ++it;
      continue;
    }
    if (entries_.contains(it->first)) {  // made meanwhile under its name
      it = arrivals_.erase(it);
      continue;
    }
    // The entry is moved into the map before its slot is erased; e refers to the map's element, so
    // the erase leaves it valid.
    Entry& e = entries_.emplace(it->first, std::move(it->second)).first->second;
    it = arrivals_.erase(it);
    Change c = BumpLocked(e);
    c.added = true;
    changes_.back().added = true;
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<FleetModel::Clock::time_point> FleetModel::NextDue() const {
  std::lock_guard lock(mu_);
  std::optional<Clock::time_point> next;
  for (const auto& [key, e] : entries_) {
    // Resting entries keep an old due time, which must not count. Right after construction with
    // the sample seed only "batch" is under way, so the answer is the start time plus settle_.
    if (e.heading.empty()) continue;
    if (!next || e.due < *next) next = e.due;
  }
  return next;
}

std::vector<SampleWorkstation> SampleWorkstations() {
  const std::string hub(kSampleOrigin);
  // The order here sets the first revisions: "local-runtime" gets 1 and "notebook" 5, while
  // "pairing" takes whichever is next when it arrives. The named members must follow their order
  // in SampleWorkstation, or the list does not compile.
  return {
      {.Namespace = "local",
       .Name = "local-runtime",
       .Phase = "Running",
       .Provider = "docker",
       .OnThisNode = true},
      {.Namespace = "team",
       .Name = "web",
       .Origin = hub,
       .Phase = "Running",
       .Provider = "aws",
       .Size = "large",
       .Address = "web.team.hub.example.test"},
      {.Namespace = "team",
       .Name = "api",
       .Origin = hub,
       .Phase = "Stopped",
       .Provider = "aws",
       .Size = "medium"},
      {.Namespace = "team",
       .Name = "batch",
       .Origin = hub,
       .Phase = "Starting",
       .Provider = "gcp",
       .Size = "small"},
      {.Namespace = "ada",
       .Name = "notebook",
       .Phase = "Stopped",
       .Provider = "docker",
       .OnThisNode = true},
      // Ben shares his workstation a little after the app has started, so
      // the app's notice of a new share can be seen.
      {.Namespace = "team",
       .Name = "pairing",
       .Origin = hub,
       .Phase = "Running",
       .Provider = "aws",
       .Size = "small",
       .Owner = "user:ben",
       .ArrivesAfter = std::chrono::seconds(20)},
  };
}

}  // namespace qmtest
