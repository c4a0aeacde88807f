#include "testing/sample_fleet/sample_terminals.h"

#include <nlohmann/json.hpp>

#include "internal/cli/localapi/objects.h"
#include "pkg/api/domain.h"
#include "testing/fake_attach/fake_attach.h"
#include "testing/sample_fleet/fleet_model.h"

namespace qmtest {
namespace {

using json = nlohmann::json;

// The pane protocol version the page's terminal client speaks.
constexpr int kPaneProtocol = 45;

std::string pathOf(const qm::localapi::Request& r) { return r.Target.substr(0, r.Target.find('?')); }

json shellSession() {
  return {{"apiVersion", qm::api::WorkstationsGroupVersion()},
          {"kind", "TerminalSession"},
          {"metadata",
           {{"namespace", "team"},
            {"name", "shell"},
            {"uid", "3f0c1a52-sample-terminal-shell"},
            {"origin", std::string(kSampleOrigin)}}},
          {"spec",
           {{"workstationRef", {{"name", "web"}}},
            {"panes", json::array({{{"name", "main"}, {"title", "Shell"}}})}}},
          {"status",
           {{"phase", "Running"},
            {"workstation", "web"},
            {"server", {{"pid", 4242}, {"startedAt", "2026-01-05T09:00:00Z"}}},
            {"panes", json::array({{{"name", "main"}, {"id", 1}}})}}}};
}

json tree() {
  return {{"rows", json::array({
                       {{"id", "workstation/team/web"},
                        {"kind", "workstation"},
                        {"level", 0},
                        {"label", "web"},
                        {"origin", std::string(kSampleOrigin)},
                        {"namespace", "team"},
                        {"name", "web"}},
                       {{"id", "session/team/shell"},
                        {"kind", "session"},
                        {"level", 1},
                        {"label", "shell"},
                        {"origin", std::string(kSampleOrigin)},
                        {"namespace", "team"},
                        {"name", "shell"}},
                   })},
          {"localSessions", false}};
}

}  // namespace

std::vector<std::string> SampleTerminalObjects() { return {shellSession().dump()}; }

void ServeSampleTerminals(FakeDaemon& d) {
  d.Handle(Route::Exact("GET", pathOf(qm::localapi::TerminalTreeSection(""))),
           [](const RecordedRequest&) { return Response::Json(200, tree().dump()); });
}

Reply SampleTerminalAttach() { return FakeAttachReply({.panes = kPaneProtocol}); }

Reply SampleTerminalUpload() {
  // The fake tool answers the same whatever was dropped: one folder of
  // uploads on the workstation, ready to paste.
  return {.out = R"({"paths":["/home/sample/uploads/dropped"],)"
                 R"("paste":"/home/sample/uploads/dropped "})"
                 "\n"};
}

}  // namespace qmtest
