/*
 * Holds the session objects in one map guarded by mu_ and registers the daemon routes that read
 * and change them. The constructor fills the map from fixed seeds; Serve then adds the merge and
 * create routes and calls serveSession for each seed, as create does for a new session. Object
 * reads, merges and creations meet in the map, while notes, input counts and sequence numbers live
 * in a per-session log shared by that session's handlers. A sent input goes through takeInput into
 * the session's watch feed. Transcript, outline and bundle answers are fixed when the routes are
 * registered.
 */
#include "testing/sample_fleet/sample_sessions.h"

#include <re2/re2.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/objects.h"
#include "internal/mergepatch/mergepatch.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/response.h"
#include "testing/fake_daemon/route.h"
#include "testing/fake_daemon/sse.h"
#include "testing/fake_daemon/watch_feed.h"
#include "testing/sample_fleet/fleet_model.h"

namespace qmtest {

// The starting point of one session. spec and status go into the served object, while turns
// supplies the transcript, the outline and the first live events. The first half of each turn is
// the speaker, "user" or "agent".
struct SampleSessions::Seed {
  std::string name;
  std::string uid;
  nlohmann::json spec;
  nlohmann::json status;
  // The conversation so far: what the person asked, what the agent said.
  std::vector<std::pair<std::string, std::string>> turns;
};

namespace {

using nlohmann::json;
using sampleSession = SampleSessions::Seed;

constexpr std::string_view kNamespace = "team";

// Builds a new vector on each call. The constructor, Serve and InstallSampleSessionWrites each
// call it and rely on getting the same names.
std::vector<sampleSession> sessions() {
  return {
      {"fix-login",
       "sess-fix-login",
       {{"agent", "coder"},
        {"model", "large"},
        {"modelParams", {{"effort", "medium"}}},
        {"workstationRef", {{"name", "api"}}},
        {"prompt", {{"inline", "The login form rejects valid passwords after the cookie rotates"}}}},
       {{"phase", "Running"},
        {"startedAt", "2026-05-01T09:12:00Z"},
        {"usage", {{"input", 40200}, {"output", 8100}, {"cacheRead", 12000}}},
        {"network", {{"bytesIn", 1258291}, {"bytesOut", 317440}, {"reading", true}}},
        {"contextWindow", {{"used", 48200}, {"size", 200000}}}},
       {{"user", "Why does login fail after the session cookie rotates?"},
        {"agent", "The rotation keeps the old signing key in the lookup table, so fresh cookies "
                  "fail verification."},
        {"user", "Fix it and add a test."},
        {"agent", "Patched the key lookup and added a rotation test; the suite passes."}}},
      {"review-pr-88",
       "sess-review-pr-88",
       {{"agent", "coder"},
        {"model", "large"},
        {"displayName", "Review payment retries"},
        {"workstationRef", {{"name", "api"}}},
        {"prompt", {{"inline", "Review the retry logic in the payment client"}}}},
       {{"phase", "Running"},
        {"startedAt", "2026-05-01T10:40:00Z"},
        {"pendingRequest", {{"id", 3}, {"run", 1}, {"kind", "permission"}}},
        {"usage", {{"input", 9100}, {"output", 1200}}}},
       {{"user", "Review the retry logic in the payment client."},
        {"agent", "The client retries non-idempotent charges. I would like to run the payment "
                  "tests to confirm."}}},
      {"nightly-docs",
       "sess-nightly-docs",
       {{"agent", "writer"},
        {"workstationRef", {{"name", "batch"}}},
        {"prompt", {{"inline", "Regenerate the API reference"}}}},
       {{"phase", "Done"},
        {"startedAt", "2026-04-30T23:00:00Z"},
        {"usage", {{"input", 150000}, {"output", 62000}}}},
       {{"user", "Regenerate the API reference."},
        {"agent", "Regenerated 42 pages; nothing else changed."}}},
  };
}

// Leaves out resourceVersion, which the constructor and create add before they store the object.
json objectOf(const sampleSession& s) {
  return {{"apiVersion", qm::api::WorkstationsGroupVersion()},
          {"kind", "AgentSession"},
          {"metadata",
           {{"namespace", kNamespace},
            {"name", s.name},
            {"uid", s.uid},
            {"annotations", {{qm::api::DomainKey("subject"), kSampleSubject}}}}},
          {"spec", s.spec},
          {"status", s.status}};
}

// One transcript event of a turn, at seq.
json eventOf(const std::pair<std::string, std::string>& turn, int seq) {
  // Only "user" selects the user's chunk; any other speaker comes out as the agent. The run is 1
  // throughout, so seq alone tells the events of a session apart.
  return {{"event",
           {{"run", 1},
            {"seq", seq},
            {"update", turn.first == "user" ? "user_message_chunk" : "agent_message_chunk"},
            {"content", {{"type", "text"}, {"text", turn.second}}}}}};
}

// Leaves just the path for use in a route. A handler that depends on the query reads it from the
// request, as the grant list does with fullAccess.
std::string pathOf(const qm::localapi::Request& r) { return r.Target.substr(0, r.Target.find('?')); }

// What one session has been told since the fixture started: the notes added
// to it and where its transcript has got to, so a sent turn and a new note
// show up like they would on a real daemon.
struct sessionLog {
  // Guards the fields below. It is separate from SampleSessions::mu_, and no code here holds both
  // at once, so there is no lock order to keep.
  std::mutex mu;
  // The last sequence number used. It starts at the number of seeded turns, so the next event
  // takes the number after them.
  int seq = 0;
  // Counts each input that parses as an object, including those that add no turn; the first one is
  // numbered 1.
  std::int64_t inputs = 0;
  json notes = json::array();
};

// The agent's side of a sent turn: it takes the turn up, in plain words.
std::string replyTo(const std::string& text) {
  // Text of up to 80 characters is repeated whole; longer text is cut to its first 80 and ends in
  // "...".
  return "On it: " + (text.size() > 80 ? text.substr(0, 80) + "..." : text);
}

// Answers a sent input and plays it into the open conversations: the
// person's turn, then the agent's reply. Answers to a question are taken
// without a new turn.
Response takeInput(sessionLog& log, WatchFeed& feed, const RecordedRequest& r) {
  // With exceptions off, a malformed body becomes a discarded value, which the object test below
  // turns into a 400.
  json line = json::parse(r.body, nullptr, false);
  if (!line.is_object())
    return Response::Status(400, "BadRequest", "the input is not a JSON object");
  // An input that names no kind counts as a turn.
  const std::string kind = line.value("kind", "turn");
  std::int64_t input = 0;
  std::vector<SseStep> steps;
  {
    // Both numbers of a turn are drawn under one hold of the lock, so the person's text and the
    // reply get neighbouring numbers even when inputs arrive together. The first turn sent to
    // fix-login, which has four seeded turns, gets 5 and 6.
    std::lock_guard lock(log.mu);
    input = ++log.inputs;
    const std::string text = line.value("text", "");
    // Another kind, or a turn without text, still gets its input number and a 200 but leaves seq
    // and the stream alone.
    if (kind == "turn" && !text.empty()) {
      steps.push_back(SseStep::Event(eventOf({"user", text}, ++log.seq).dump()));
      steps.push_back(SseStep::Event(eventOf({"agent", replyTo(text)}, ++log.seq).dump()));
    }
  }
  // Pushed after the lock is released, so the feed does its work outside log.mu. Both events go in
  // one push.
  if (!steps.empty()) feed.Push(std::move(steps));
  return Response::Json(200, json{{"input", input}, {"replaced", 0}, {"kind", kind}}.dump());
}

// Checks the body before taking the lock, then numbers the note by the size of the list. Notes are
// never removed, so the ids stay unique: the seeded note is 1 and the first added one is 2.
Response addNote(sessionLog& log, const RecordedRequest& r) {
  json req = json::parse(r.body, nullptr, false);
  if (!req.is_object() || !req.contains("text") || !req["text"].is_string()) {
    return Response::Status(400, "BadRequest", "a note needs its text");
  }
  std::lock_guard lock(log.mu);
  json note = {{"id", static_cast<std::int64_t>(log.notes.size()) + 1}, {"text", req["text"]}};
  // The run and seq of a note are optional and are copied as sent; when absent, the keys are left
  // out of the stored note.
  if (req.contains("run")) note["run"] = req["run"];
  if (req.contains("seq")) note["seq"] = req["seq"];
  log.notes.push_back(note);
  return Response::Json(200, note.dump());
}

}  // namespace

SampleSessions::SampleSessions() {
  // Versions follow the order of the seeds: fix-login gets "1", review-pr-88 "2" and nightly-docs
  // "3".
  int version = 0;
  for (const sampleSession& s : sessions()) {
    json obj = objectOf(s);
    obj["metadata"]["resourceVersion"] = std::to_string(++version);
    objects_.emplace(s.name, std::move(obj));
  }
}

// Gives each object as JSON text in the map's order, which is by name and not by seed: fix-login,
// nightly-docs, review-pr-88. The lock is held for the whole loop, so the list is one consistent
// state.
std::vector<std::string> SampleSessions::Objects() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, obj] : objects_) out.push_back(obj.dump());
  return out;
}

// Patches the stored spec, derives the phase from the result and raises the version, all under one
// hold of mu_, so a read sees either the old object or the finished new one. An unknown name gives
// 404 and changes nothing.
Response SampleSessions::merge(const std::string& name, const std::string& body) {
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Response::Status(400, "BadRequest", "the body is not a JSON object");
  std::lock_guard lock(mu_);
  auto it = objects_.find(name);
  if (it == objects_.end()) {
    return Response::Status(404, "NotFound", "agentsessions \"" + name + "\" not found");
  }
  json& obj = it->second;
  // Only the body's spec is used; metadata or status in it has no effect. A body without a spec
  // patches with an empty object.
  obj["spec"] = qm::mergepatch::Apply(obj["spec"], doc.value("spec", json::object()));
  // The controller takes the new spec up at once: a stopped or finished
  // session comes to rest, a resumed one runs.
  const json& spec = obj["spec"];
  const std::string phase = obj["status"].value("phase", "");
  // The flags are read from the merged spec, and stopped wins over done. With neither set, a phase
  // of Stopped or Done turns to Running, so a patch that sets stopped back to false resumes the
  // session; any other phase stays as it was.
  if (spec.value("stopped", false)) {
    obj["status"]["phase"] = "Stopped";
  } else if (spec.value("done", false)) {
    obj["status"]["phase"] = "Done";
  } else if (phase == "Stopped" || phase == "Done") {
    obj["status"]["phase"] = "Running";
  }
  // Each merge raises the version by 100, so fix-login goes from "1" to "101" and then "201". A
  // missing version counts as 0.
  const int version = std::stoi(obj["metadata"].value("resourceVersion", "0")) + 100;
  obj["metadata"]["resourceVersion"] = std::to_string(version);
  return Response::Json(200, obj.dump());
}

void SampleSessions::Serve(FakeDaemon& d) {
  // The group version is quoted so that its punctuation is matched literally. The path must carry
  // a to/ or to-connection/ part, and its literal "team" has to agree with kNamespace. The handler
  // takes the name from the end of the path itself: ".../agentsessions/fix-login" gives
  // "fix-login".
  d.Handle(Route::Regex("POST", RE2::QuoteMeta("/apis/" + qm::api::WorkstationsGroupVersion()) +
                                    "/(?:to/[^/]+|to-connection/[^/]+/[^/]+)/spec-merge/"
                                    "namespaces/team/agentsessions/([a-z0-9-]+)"),
           [this](const RecordedRequest& r) {
             std::string name;
             RE2::PartialMatch(r.path, "/agentsessions/([a-z0-9-]+)$", &name);
             return merge(name, r.body);
           });
  // A new session made through the daemon: it runs at once and its agent
  // takes the prompt up, so the form's road ends in an open conversation.
  d.Handle(Route::Regex("POST", RE2::QuoteMeta("/apis/" + qm::api::WorkstationsGroupVersion()) +
                                    "/(?:to/[^/]+/|to-connection/[^/]+/[^/]+/)?namespaces/team/"
                                    "agentsessions"),
           [this, &d](const RecordedRequest& r) { return create(d, r.body); });
  // These names are already in objects_ from the constructor, which the object read route relies
  // on.
  for (const sampleSession& s : sessions()) serveSession(d, s);
}

// Refuses a malformed body with 400, a bad name with 422 and a taken one with 409, all before
// anything is stored. It then stores the object, registers its routes and answers 201 with what
// was stored.
Response SampleSessions::create(FakeDaemon& d, const std::string& body) {
  json obj = json::parse(body, nullptr, /*allow_exceptions=*/false);
  // The object test has to come first, since indexing by key needs an object. A missing metadata
  // or spec reads as null here and so fails its own test.
  if (!obj.is_object() || !obj["metadata"].is_object() || !obj["spec"].is_object()) {
    return Response::Status(400, "BadRequest", "the body is not an agent session");
  }
  const std::string name = obj["metadata"].value("name", "");
  // Allows 1 to 63 lowercase letters, digits and hyphens, with no hyphen at either end: "a-1"
  // passes, "a-" does not. The names it lets through also fit the pattern of the merge route.
  if (!RE2::FullMatch(name, "[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?")) {
    return Response::Status(422, "Invalid", "the session's name is not a valid name");
  }
  const json& prompt = obj["spec"]["prompt"];
  // A prompt that is not an object, or has no inline text, leaves this empty, and the session then
  // starts without turns.
  const std::string text = prompt.is_object() ? prompt.value("inline", "") : "";
  // The uid is derived from the name and the phase starts as Running; a status or uid in the body
  // is not taken over.
  sampleSession s{.name = name,
                  .uid = "sess-" + name,
                  .spec = obj["spec"],
                  .status = {{"phase", "Running"}},
                  .turns = {}};
  // A prompt gives two turns, so the events of the first input sent later are numbered 3 and 4.
  if (!text.empty()) s.turns = {{"user", text}, {"agent", replyTo(text)}};
  json made = objectOf(s);
  {
    // The test for the name and the insert share one hold of the lock; otherwise two requests for
    // the same name could both pass the test.
    std::lock_guard lock(mu_);
    if (objects_.contains(name)) {
      return Response::Status(409, "AlreadyExists",
                              "agentsessions \"" + name + "\" already exists");
    }
    // With the three seeds in place, the first created session gets version "4".
    made["metadata"]["resourceVersion"] = std::to_string(objects_.size() + 1);
    objects_.emplace(name, made);
  }
  // Comes after the insert because the object read route looks the name up with at(), which throws
  // for a missing key. This runs inside a request handler, so the daemon must accept new routes
  // while it is serving.
  serveSession(d, s);
  return Response::Json(201, made.dump());
}

void SampleSessions::serveSession(FakeDaemon& d, const sampleSession& s) {
  {
    // Shared by the note and input handlers, whose copies of the pointer keep the log alive after
    // this call returns.
    auto log = std::make_shared<sessionLog>();
    log->seq = static_cast<int>(s.turns.size());
    log->notes.push_back({{"id", 1}, {"text", "Check the staging logs first."}});
    // Reads the stored object on each request, so merges show at once. The name is copied into the
    // handler because s belongs to the caller and may be gone by then.
    d.Handle(Route::Exact("GET", pathOf(qm::localapi::AgentSession(kNamespace, s.name))),
             [this, name = s.name](const RecordedRequest&) {
               std::lock_guard lock(mu_);
               return Response::Json(200, objects_.at(name).dump());
             });

    // History: every turn but the last; the live stream repeats the last
    // history frame and brings the last turn.
    json frames = json::array();
    // Written as i + 1 < size because size() - 1 would wrap around for a session without turns.
    // For fix-login's four turns this gives frames 1 to 3.
    for (std::size_t i = 0; i + 1 < s.turns.size(); ++i) {
      frames.push_back(eventOf(s.turns[i], static_cast<int>(i) + 1));
    }
    // Built once, so turns sent later reach the follow stream but not this page.
    const json page = {
        {"session", {{"uid", s.uid}}}, {"frames", frames}, {"direction", "backward"}};
    d.Serve(Route::Prefix(
                "GET", pathOf(qm::localapi::AgentSessionTranscript(kNamespace, s.name, 0, 0, 100))),
            Response::Json(200, page.dump()));

    // A spec without an agent or model shows an empty string here, as nightly-docs does for its
    // model.
    const json resolved = {
        {"object", "agentsessions/" + std::string(kNamespace) + "/" + s.name},
        {"effectiveConfigHash", "sample"},
        {"appliedConfigs", nullptr},
        {"effective", {{"agent", s.spec.value("agent", "")}, {"model", s.spec.value("model", "")}}},
        {"capabilities", {{"interruptsTurn", true}}}};
    d.Serve(Route::Exact(
                "GET", pathOf(qm::localapi::AgentSessionResolvedConfiguration(kNamespace, s.name))),
            Response::Json(200, resolved.dump()));

    // The side views: an outline of the turns, one note, the people.
    json entries = json::array();
    // Only the person's turns become entries, so fix-login's four turns give two.
    for (const auto& turn : s.turns) {
      if (turn.first == "user") entries.push_back({{"title", turn.second}});
    }
    d.Serve(
        Route::Exact("GET", pathOf(qm::localapi::AgentSessionOutline(kNamespace, s.name, 0, 0))),
        Response::Json(200, json{{"session", {{"uid", s.uid}}}, {"entries", entries}}.dump()));
    // Notes change while the daemon runs, so this is a handler reading the log under its lock and
    // not a fixed answer.
    d.Handle(Route::Exact("GET", pathOf(qm::localapi::AgentSessionNotes(kNamespace, s.name))),
             [log](const RecordedRequest&) {
               std::lock_guard lock(log->mu);
               return Response::Json(200, log->notes.dump());
             });
    d.Handle(Route::Exact("POST", pathOf(qm::localapi::AgentSessionNote(kNamespace, s.name))),
             [log](const RecordedRequest& r) { return addNote(*log, r); });
    d.Serve(Route::Exact("GET", pathOf(qm::localapi::AgentSessionPeople(kNamespace, s.name))),
            Response::Json(200, json{{"people",
                                      {{{"name", "sample"}, {"role", "owner"}},
                                       {{"name", "ben"}, {"role", "Write"}}}}}
                                    .dump()));
    // Made from the seed at registration, so later merges do not show in it. The transcript is
    // given only as a count of turns.
    d.Serve(Route::Exact("GET", pathOf(qm::localapi::AgentSessionBundle(kNamespace, s.name))),
            Response::Json(200, json{{"format", std::string(qm::api::APIGroupDomain()) +
                                                    "/agent-session-bundle/v1"},
                                     {"session", objectOf(s)},
                                     {"transcript", {{"turns", s.turns.size()}}},
                                     {"completeness", {{"transcript", {{"state", "complete"}}}}}}
                                    .dump()));

    // Sequence numbers start at 1 and indexes at 0, so turns[last - 2] carries number last - 1.
    // For fix-login, last is 4 and the stream opens with events 3 and 4, where 3 is also the final
    // history frame. One turn gives one event, and no turns give none.
    std::vector<SseStep> live;
    const int last = static_cast<int>(s.turns.size());
    if (last >= 2) live.push_back(SseStep::Event(eventOf(s.turns[last - 2], last - 1).dump()));
    if (last >= 1) live.push_back(SseStep::Event(eventOf(s.turns[last - 1], last).dump()));
    // The returned feed is what the input route pushes into, so the stream must be registered
    // before that route.
    std::shared_ptr<WatchFeed> feed =
        d.ServeWatch(Route::Exact("GET", pathOf(qm::localapi::AgentSessionFollow(
                                             kNamespace, s.name, false, false, false))),
                     WatchScript{.headers = {{std::string(kSessionUIDHeader), s.uid}},
                                 .steps = std::move(live),
                                 .keep_alive_every = std::chrono::milliseconds(15000)});
    d.Handle(Route::Exact("POST", pathOf(qm::localapi::AgentSessionInput(kNamespace, s.name, ""))),
             [log, feed](const RecordedRequest& r) { return takeInput(*log, *feed, r); });
  }
}

// These are fixed texts: a matching send always reports input 1 and touches neither the session's
// log nor its stream.
void InstallSampleSessionWrites(FakeTool& tool) {
  for (const sampleSession& s : sessions()) {
    tool.On(
        Match::Glob("agentsession send -n " + std::string(kNamespace) + " * -- " + s.name + "*"),
        {.out = "agentsession " + std::string(kNamespace) + "/" + s.name + ": wrote input 1\n"});
  }
  // Only the tool's printed answer is supplied; no session named with-files is added to a
  // SampleSessions.
  tool.On(Match::Glob("agentsession create * --attach *"),
          {.out = "agentsession/with-files created\n"});
}

void ServeSampleSessionShares(FakeDaemon& d, const FakeDaemon::Handler& otherwise) {
  // fix-login is shared with ben for writing and the ops group for reading.
  const json grant = {{"apiVersion", qm::api::WorkstationsGroupVersion()},
                      {"kind", "Grant"},
                      {"metadata", {{"namespace", kNamespace}, {"name", "share-fix-login"}}},
                      {"spec",
                       {{"target", {{"kind", "AgentSession"}, {"matchName", "fix-login"}}},
                        {"rights", {"attach", "transcript-read"}},
                        {"subjects", {"user:ben@example.com"}}}}};
  // Copies the first grant and keeps its target, so both grants apply to fix-login; only the name,
  // rights and subjects differ.
  json readGrant = grant;
  readGrant["metadata"]["name"] = "read-fix-login";
  readGrant["spec"]["rights"] = {"transcript-read"};
  readGrant["spec"]["subjects"] = {"group:ops"};
  const json list = {{"kind", "GrantList"},
                     {"apiVersion", "v1"},
                     {"metadata", json::object()},
                     {"items", {grant, readGrant}}};
  // Only the full-access read the share check makes sees these; the
  // stores' own grant list answers the rest.
  d.Handle(Route::Exact("GET", pathOf(qm::localapi::GrantsIn(kNamespace, 500, ""))),
           [list = list.dump(), otherwise](const RecordedRequest& r) {
             // otherwise was captured by value, so the caller's handler object need not outlive
             // this call. The list was turned into text once, at registration.
             if (r.QueryValue("fullAccess") != "true") return otherwise(r);
             Response answer = Response::Json(200, list);
             answer.headers.push_back({std::string(kListScopesHeader), "full-access"});
             return answer;
           });
  // A fixed answer in which ben is present in fix-login; the other sessions have no entry.
  json presence = {{"sessions", {{"fix-login", {{{"subject", "user:ben@example.com"}}}}}}};
  d.Serve(Route::Prefix("GET", pathOf(qm::localapi::AgentSessionPresence(kNamespace, {"x"}))),
          Response::Json(200, presence.dump()));
}

}  // namespace qmtest
