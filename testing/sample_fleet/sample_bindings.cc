#include "testing/sample_fleet/sample_bindings.h"

#include <nlohmann/json.hpp>

#include "internal/cli/localapi/lists.h"

namespace qmtest {
namespace {

using json = nlohmann::json;

std::string pathOf(const qm::localapi::Request& r) {
  return r.Target.substr(0, r.Target.find('?'));
}

json ready() { return json::array({{{"type", "Ready"}, {"status", "True"}}}); }

}  // namespace

std::vector<std::string> SampleLocalBindings(const std::string& home) {
  const json web = {
      {"apiVersion", "core.quarrymint.dev/v1"},
      {"kind", "LocalBinding"},
      {"metadata", {{"name", "web"}, {"namespace", "team"}}},
      {"spec",
       {{"workstationSelector", {{"matchName", "web"}}},
        {"ports", json::array({{{"remotePort", 8080}, {"localPort", 8080}},
                               {{"remotePort", 3000}, {"localPort", 3000}}})},
        {"sockets", json::array({{{"remotePath", "/var/run/docker.sock"},
                                  {"localPath", home + "/.quarrymint/web/docker.sock"}}})}}},
      {"status",
       {{"conditions", ready()},
        {"bindings", json::array({{{"kind", "tcp"},
                                   {"workstation", "team/web"},
                                   {"remotePort", 8080},
                                   {"localPort", 8080},
                                   {"origin", "static"},
                                   {"active", true}}})},
        {"dropped", json::array({{{"kind", "tcp"},
                                  {"workstation", "team/web"},
                                  {"remotePort", 3000},
                                  {"wantedLocalPort", 3000},
                                  {"origin", "static"},
                                  {"reason", "address already in use"},
                                  {"taken", true}}})}}},
  };
  const json api = {
      {"apiVersion", "core.quarrymint.dev/v1"},
      {"kind", "LocalBinding"},
      {"metadata", {{"name", "api"}, {"namespace", "team"}}},
      {"spec",
       {{"workstationSelector", {{"matchName", "api"}}},
        {"autoForward", {{"forwardAll", true}}},
        {"urlForward", {{"enabled", true}}}}},
      {"status",
       {{"conditions", ready()},
        {"bindings", json::array({{{"kind", "tcp"},
                                   {"workstation", "team/api"},
                                   {"remotePort", 5173},
                                   {"localPort", 5174},
                                   {"wantedLocalPort", 5173},
                                   {"origin", "auto"},
                                   {"active", true}}})}}},
  };
  return {web.dump(), api.dump()};
}

std::vector<std::string> SampleHostAccesses() {
  const json access = {
      {"apiVersion", "workstations.quarrymint.dev/v1"},
      {"kind", "HostAccess"},
      {"metadata", {{"name", "local-runtime"}, {"namespace", "local"}}},
      {"spec",
       {{"workstationName", "local-runtime"},
        {"fields",
         {{"defaultLocalBinding",
           {{"ports", json::array({{{"remotePort", 5432}, {"localPort", 5432}}})}}}}}}},
      {"status",
       {{"seededForwards",
         {{"bindingKey", "local/local-runtime"},
          {"bindings", json::array({{{"kind", "tcp"},
                                     {"workstation", "local/local-runtime"},
                                     {"remotePort", 5432},
                                     {"localPort", 5432},
                                     {"origin", "seeded"},
                                     {"active", true}}})}}}}},
  };
  return {access.dump()};
}

void ServeSampleBindings(FakeDaemon& daemon, const std::string& home) {
  daemon.ServeList(Route::Exact("GET", pathOf(qm::localapi::LocalBindings(500, ""))),
                   ListScript{.items = SampleLocalBindings(home)});
  daemon.ServeList(Route::Exact("GET", pathOf(qm::localapi::HostAccesses(500, ""))),
                   ListScript{.items = SampleHostAccesses()});
}

}  // namespace qmtest
