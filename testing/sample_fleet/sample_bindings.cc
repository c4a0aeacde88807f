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

// Another program holds this port on the sample computer.
constexpr int kTakenPort = 3000;

// The status entries of a binding's fixed ports, as the daemon would report
// them for its spec now; what it forwards on its own is left as it was.
void settleStaticForwards(json& binding) {
  const json& spec = binding["spec"];
  const std::string workstation = binding["metadata"].value("namespace", "") + "/" +
                                  spec.value("workstationSelector", json::object()).value("matchName", "");
  json& status = binding["status"];
  for (const char* list : {"bindings", "dropped"}) {
    json kept = json::array();
    for (json& e : status.value(list, json::array())) {
      if (e.value("origin", "") != "static") kept.push_back(std::move(e));
    }
    status[list] = std::move(kept);
  }
  if (!spec.value("enabled", true)) return;
  for (const json& port : spec.value("ports", json::array())) {
    if (!port.is_object() || !port.value("enabled", true)) continue;
    const int remote = port.value("remotePort", 0);
    const int local = port.value("localPort", remote);
    if (local == kTakenPort) {
      status["dropped"].push_back({{"kind", "tcp"},
                                   {"workstation", workstation},
                                   {"remotePort", remote},
                                   {"wantedLocalPort", local},
                                   {"origin", "static"},
                                   {"reason", "address already in use"},
                                   {"taken", true}});
    } else {
      status["bindings"].push_back({{"kind", "tcp"},
                                    {"workstation", workstation},
                                    {"remotePort", remote},
                                    {"localPort", local},
                                    {"origin", "static"},
                                    {"active", true}});
    }
  }
}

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

SampleBindings::SampleBindings(const std::string& home) {
  for (const std::string& text : SampleLocalBindings(home)) bindings_.push_back(json::parse(text));
}

void SampleBindings::Serve(FakeDaemon& daemon) {
  daemon.Handle(Route::Exact("GET", pathOf(qm::localapi::LocalBindings(500, ""))),
                [this](const RecordedRequest& r) {
                  ListPager pager(ListScript{.items = Items()});
                  return pager.Page(r);
                });
  daemon.ServeList(Route::Exact("GET", pathOf(qm::localapi::HostAccesses(500, ""))),
                   ListScript{.items = SampleHostAccesses()});
}

std::vector<std::string> SampleBindings::Items() {
  std::lock_guard lock(mu_);
  std::vector<std::string> items;
  for (const json& b : bindings_) items.push_back(b.dump());
  return items;
}

void SampleBindings::Act(const Invocation& run) {
  const std::vector<std::string>& a = run.args;
  std::lock_guard lock(mu_);
  if (!a.empty() && a[0] == "apply" && run.file) {
    json applied = json::parse(run.file->content, nullptr, /*allow_exceptions=*/false);
    if (!applied.is_object() || applied.value("kind", "") != "LocalBinding") return;
    const json& meta = applied["metadata"];
    for (json& b : bindings_) {
      if (b["metadata"]["name"] != meta.value("name", "") ||
          b["metadata"]["namespace"] != meta.value("namespace", "")) {
        continue;
      }
      b["spec"] = applied.value("spec", json::object());
      settleStaticForwards(b);
      return;
    }
    applied["status"] = {{"conditions", ready()}};
    settleStaticForwards(applied);
    bindings_.push_back(std::move(applied));
    return;
  }
  // binding enable|disable|delete NAME -n NS
  if (a.size() < 5 || a[0] != "binding" || a[3] != "-n") return;
  for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
    if ((*it)["metadata"]["name"] != a[2] || (*it)["metadata"]["namespace"] != a[4]) continue;
    if (a[1] == "delete") {
      bindings_.erase(it);
    } else if (a[1] == "enable" || a[1] == "disable") {
      (*it)["spec"]["enabled"] = a[1] == "enable";
      settleStaticForwards(*it);
    }
    return;
  }
}

}  // namespace qmtest
