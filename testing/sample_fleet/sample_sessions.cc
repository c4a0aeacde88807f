#include "testing/sample_fleet/sample_sessions.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/objects.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/response.h"
#include "testing/fake_daemon/route.h"
#include "testing/fake_daemon/sse.h"
#include "testing/fake_daemon/watch_feed.h"
#include "testing/sample_fleet/fleet_model.h"

namespace qmtest {
namespace {

using nlohmann::json;

constexpr std::string_view kNamespace = "team";

struct sampleSession {
  std::string name;
  std::string uid;
  json spec;
  json status;
  // The conversation so far: what the person asked, what the agent said.
  std::vector<std::pair<std::string, std::string>> turns;
};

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
  return {{"event",
           {{"run", 1},
            {"seq", seq},
            {"update", turn.first == "user" ? "user_message_chunk" : "agent_message_chunk"},
            {"content", {{"type", "text"}, {"text", turn.second}}}}}};
}

std::string pathOf(const qm::localapi::Request& r) { return r.Target.substr(0, r.Target.find('?')); }

}  // namespace

std::vector<std::string> SampleSessionObjects() {
  std::vector<std::string> out;
  for (const sampleSession& s : sessions()) out.push_back(objectOf(s).dump());
  return out;
}

void ServeSampleSessions(FakeDaemon& d) {
  for (const sampleSession& s : sessions()) {
    const std::string object = objectOf(s).dump();
    d.Serve(Route::Exact("GET", pathOf(qm::localapi::AgentSession(kNamespace, s.name))),
            Response::Json(200, object));

    // History: every turn but the last; the live stream repeats the last
    // history frame and brings the last turn.
    json frames = json::array();
    for (std::size_t i = 0; i + 1 < s.turns.size(); ++i) {
      frames.push_back(eventOf(s.turns[i], static_cast<int>(i) + 1));
    }
    const json page = {{"session", {{"uid", s.uid}}},
                       {"frames", frames},
                       {"direction", "backward"}};
    d.Serve(Route::Prefix("GET", pathOf(qm::localapi::AgentSessionTranscript(kNamespace, s.name,
                                                                              0, 0, 100))),
            Response::Json(200, page.dump()));

    const json resolved = {
        {"object", "agentsessions/" + std::string(kNamespace) + "/" + s.name},
        {"effectiveConfigHash", "sample"},
        {"appliedConfigs", nullptr},
        {"effective", {{"agent", s.spec.value("agent", "")}, {"model", s.spec.value("model", "")}}},
        {"capabilities", {{"interruptsTurn", true}}}};
    d.Serve(Route::Exact("GET", pathOf(qm::localapi::AgentSessionResolvedConfiguration(
                                    kNamespace, s.name))),
            Response::Json(200, resolved.dump()));

    // The side views: an outline of the turns, one note, the people.
    json entries = json::array();
    for (const auto& turn : s.turns) {
      if (turn.first == "user") entries.push_back({{"title", turn.second}});
    }
    d.Serve(Route::Exact("GET", pathOf(qm::localapi::AgentSessionOutline(kNamespace, s.name, 0, 0))),
            Response::Json(200, json{{"session", {{"uid", s.uid}}}, {"entries", entries}}.dump()));
    d.Serve(Route::Exact("GET", pathOf(qm::localapi::AgentSessionNotes(kNamespace, s.name))),
            Response::Json(200, json{{"notes", {{{"text", "Check the staging logs first."}}}}}.dump()));
    d.Serve(Route::Exact("GET", pathOf(qm::localapi::AgentSessionPeople(kNamespace, s.name))),
            Response::Json(200, json{{"people",
                                      {{{"name", "sample"}, {"role", "owner"}},
                                       {{"name", "ben"}, {"role", "Write"}}}}}
                                    .dump()));
    d.Serve(Route::Exact("GET", pathOf(qm::localapi::AgentSessionBundle(kNamespace, s.name))),
            Response::Json(200, json{{"format", std::string(qm::api::APIGroupDomain()) +
                                                    "/agent-session-bundle/v1"},
                                     {"session", objectOf(s)},
                                     {"transcript", {{"turns", s.turns.size()}}},
                                     {"completeness", {{"transcript", {{"state", "complete"}}}}}}
                                    .dump()));

    std::vector<SseStep> live;
    const int last = static_cast<int>(s.turns.size());
    if (last >= 2) live.push_back(SseStep::Event(eventOf(s.turns[last - 2], last - 1).dump()));
    live.push_back(SseStep::Event(eventOf(s.turns[last - 1], last).dump()));
    d.ServeWatch(
        Route::Exact("GET", pathOf(qm::localapi::AgentSessionFollow(kNamespace, s.name, false,
                                                                    false, false))),
        WatchScript{.headers = {{std::string(kSessionUIDHeader), s.uid}},
                    .steps = std::move(live),
                    .keep_alive_every = std::chrono::milliseconds(15000)});
  }
}

void InstallSampleSessionWrites(FakeTool& tool) {
  for (const sampleSession& s : sessions()) {
    tool.On(Match::Glob("agentsession send -n " + std::string(kNamespace) + " * -- " + s.name + "*"),
            {.out = "agentsession " + std::string(kNamespace) + "/" + s.name + ": wrote input 1\n"});
  }
  tool.On(Match::Glob("agentsession create * --attach *"),
          {.out = "agentsession/with-files created\n"});
}

void ServeSampleSessionShares(FakeDaemon& d, const FakeDaemon::Handler& otherwise) {
  // fix-login is shared with ben for writing and the ops group for reading.
  const json grant = {
      {"apiVersion", qm::api::WorkstationsGroupVersion()},
      {"kind", "Grant"},
      {"metadata", {{"namespace", kNamespace}, {"name", "share-fix-login"}}},
      {"spec",
       {{"target", {{"kind", "AgentSession"}, {"matchName", "fix-login"}}},
        {"rights", {"attach", "transcript-read"}},
        {"subjects", {"user:ben@example.com"}}}}};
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
             if (r.QueryValue("fullAccess") != "true") return otherwise(r);
             Response answer = Response::Json(200, list);
             answer.headers.push_back({std::string(kListScopesHeader), "full-access"});
             return answer;
           });
  json presence = {{"sessions", {{"fix-login", {{{"subject", "user:ben@example.com"}}}}}}};
  d.Serve(Route::Prefix("GET", pathOf(qm::localapi::AgentSessionPresence(kNamespace, {"x"}))),
          Response::Json(200, presence.dump()));
}

}  // namespace qmtest
