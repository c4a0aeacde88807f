#include "testing/sample_fleet/sample_terminals.h"

#include <nlohmann/json.hpp>

#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"
#include "testing/fake_attach/fake_attach.h"
#include "testing/sample_fleet/fleet_model.h"

namespace qmtest {
namespace {

using json = nlohmann::json;

// The pane protocol version the page's terminal client speaks.
constexpr int kPaneProtocol = 45;

std::string pathOf(const qm::localapi::Request& r) {
  return r.Target.substr(0, r.Target.find('?'));
}

json sessionObject(std::string_view name, std::string_view uid, std::string_view title) {
  return {{"apiVersion", qm::api::WorkstationsGroupVersion()},
          {"kind", "TerminalSession"},
          {"metadata",
           {{"namespace", "team"},
            {"name", name},
            {"uid", uid},
            {"origin", std::string(kSampleOrigin)}}},
          {"spec",
           {{"workstationRef", {{"name", "web"}}},
            {"panes", json::array({{{"name", "main"}, {"title", title}}})}}},
          {"status",
           {{"phase", "Running"},
            {"workstation", "web"},
            {"server", {{"pid", 4242}, {"startedAt", "2026-01-05T09:00:00Z"}}},
            {"panes", json::array({{{"name", "main"}, {"id", 1}}})}}}};
}

json sessionRow(std::string_view name, bool shared) {
  json row = {{"id", "session/team/" + std::string(name)},
              {"kind", "session"},
              {"level", 1},
              {"label", name},
              {"origin", std::string(kSampleOrigin)},
              {"namespace", "team"},
              {"name", name}};
  if (shared) row["shared"] = true;
  return row;
}

json tree(bool pairShared) {
  json rows = json::array({
      {{"id", "workstation/team/web"},
       {"kind", "workstation"},
       {"level", 0},
       {"label", "web"},
       {"origin", std::string(kSampleOrigin)},
       {"namespace", "team"},
       {"name", "web"}},
      sessionRow("shell", false),
  });
  if (pairShared) rows.push_back(sessionRow("pair", true));
  return {{"rows", rows}, {"localSessions", false}};
}

}  // namespace

SampleTerminals::SampleTerminals(std::chrono::steady_clock::duration pairAfter)
    : pairDue_(std::chrono::steady_clock::now() + pairAfter) {}

bool SampleTerminals::pairShared() const { return std::chrono::steady_clock::now() >= pairDue_; }

std::vector<std::string> SampleTerminals::Objects() const {
  return {sessionObject("shell", "3f0c1a52-sample-terminal-shell", "Shell").dump()};
}

void SampleTerminals::Serve(FakeDaemon& d) const {
  d.Handle(
      Route::Exact("GET", pathOf(qm::localapi::TerminalTreeSection(""))),
      [this](const RecordedRequest&) { return Response::Json(200, tree(pairShared()).dump()); });
  // The sample's tree is fixed: an action on it is refused in words, as a
  // daemon refuses what it will not do, rather than looking like a daemon
  // too old to have the route.
  d.Serve(Route::Exact("POST", pathOf(qm::localapi::TerminalTreeActions())),
          Response::Status(409, "Conflict",
                           "The sample fleet's terminal layout is fixed, so it takes no new "
                           "panes, sessions or moves."));
  // Another person's session is not in the user's list: the app reads it
  // from its control plane once the tree marks it shared.
  const qm::localapi::Request pairRead = qm::localapi::ReadAt(
      kSampleOrigin, qm::api::WorkstationsGroupVersion(), "terminalsessions", "team", "pair");
  d.Handle(Route::Exact("GET", pathOf(pairRead)), [this](const RecordedRequest&) {
    if (!pairShared()) {
      return Response::Status(404, "NotFound", "terminalsessions \"pair\" not found");
    }
    return Response::Json(200,
                          sessionObject("pair", "7d2e9b14-sample-terminal-pair", "Pairing").dump());
  });
}

Reply SampleTerminalAttach() {
  // Every sample workstation's files hold this one, so the link opens in Files.
  return FakeAttachReply(
      {.greet = "$ echo file://$PWD/project/main.go\r\nfile:///home/dev/project/main.go\r\n",
       .panes = kPaneProtocol});
}

Reply SampleTerminalUpload() {
  // The fake tool answers the same whatever was dropped: one folder of
  // uploads on the workstation, ready to paste.
  return {.out = R"({"paths":["/home/sample/uploads/dropped"],)"
                 R"("paste":"/home/sample/uploads/dropped "})"
                 "\n"};
}

}  // namespace qmtest
