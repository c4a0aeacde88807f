/*
 * Serves two list routes of the fake daemon, cloud identities and workstation events, as JSON
 * texts built afresh for each request. Both handlers read the namespace from the request path,
 * collect the matching items and let a pager made for that request cut the page. The identities
 * are fixed here, while the events follow whatever the workstations function returns at that
 * moment.
 */
#include "testing/sample_fleet/sample_cloud.h"

#include <re2/re2.h>

#include <string>
#include <utility>

#include "pkg/api/domain.h"
#include "testing/fake_daemon/list_pages.h"
#include "testing/sample_fleet/fleet_model.h"

namespace qmtest {
namespace {

std::string coreRoot() { return "/apis/" + qm::api::CoreGroupVersion(); }

// The namespace of a namespaced list path: /apis/<gv>/namespaces/<ns>/<resource>.
std::string namespaceOf(const std::string& path) {
  // 12 is the length of "/namespaces/". A path ending in "/namespaces/team/events" leaves
  // "team/events" here and "team" after the next line. The path must hold that marker, which both
  // route patterns below require.
  std::string ns = path.substr(path.find("/namespaces/") + 12);
  return ns.substr(0, ns.find('/'));
}

std::string identity(std::string name, std::string provider, nlohmann::json labels, int priority) {
  return nlohmann::json{
      {"apiVersion", qm::api::CoreGroupVersion()},
      {"kind", "CloudIdentity"},
      {"metadata",
       {{"name", std::move(name)}, {"namespace", "team"}, {"origin", std::string(kSampleOrigin)}}},
      {"spec",
       {{"provider", std::move(provider)},
        {"priority", priority},
        {"selector", {{"matchLabels", std::move(labels)}}}}}}
      .dump();
}

// n keeps the names of one workstation's events apart: number 3 of "api" is named "api.3".
std::string event(const std::string& ns, const std::string& workstation, int n,
                  const std::string& type, const std::string& reason, const std::string& message,
                  const std::string& at) {
  return nlohmann::json{
      {"apiVersion", qm::api::CoreGroupVersion()},
      {"kind", "Event"},
      {"metadata",
       {{"name", workstation + "." + std::to_string(n)},
        {"namespace", ns},
        {"origin", std::string(kSampleOrigin)}}},
      {"involvedObject", {{"kind", "Workstation"}, {"namespace", ns}, {"name", workstation}}},
      {"type", type},
      {"reason", reason},
      {"message", message},
      {"lastTimestamp", at}}
      .dump();
}

// What the daemon tells of each workstation; team/api failed its setup.
std::vector<std::string> eventsOf(const std::string& ns, const std::string& name) {
  std::vector<std::string> out{
      event(ns, name, 1, "Normal", "Scheduled", "Placed on a machine that fits its size",
            "2026-12-01T09:12:40Z"),
      event(ns, name, 2, "Normal", "Started", "The machine booted and its agent answered",
            "2026-12-01T09:13:50Z")};
  // These go on from the numbers and times above. The exit code 100 and the time 09:14:02 also
  // stand in the troubleshoot report of sample_fleet.cc, so change them together.
  if (ns == "team" && name == "api") {
    out.push_back(event(ns, name, 3, "Warning", "SetupFailed",
                        "The install step toolchain exited with code 100", "2026-12-01T09:14:02Z"));
    out.push_back(event(ns, name, 4, "Normal", "Stopped",
                        "Stopped because a required setup step failed", "2026-12-01T09:14:05Z"));
  }
  return out;
}

}  // namespace

void ServeSampleCloud(FakeDaemon& d, std::function<std::vector<nlohmann::json>()> workstations) {
  // QuoteMeta makes the dots of a group version match only dots. The handler doesn't get the
  // captured namespace, so it reads it from the path again.
  d.Handle(Route::Regex("GET", RE2::QuoteMeta(coreRoot()) + "/namespaces/([^/]+)/cloudidentities"),
           [](const RecordedRequest& r) {
             std::vector<std::string> items;
             // Any other namespace answers an empty list, not an error.
             if (namespaceOf(r.path) == "team") {
               items = {identity("gcp-europe", "gcp", {{"region", "europe"}, {"tier", "gpu"}}, 10),
                        identity("gcp-europe-spot", "gcp", {{"region", "europe"}}, 5),
                        identity("aws-builders", "aws", {{"pool", "builders"}}, 0)};
             }
             ListPager pager(ListScript{.kind = "List", .items = std::move(items)});
             return pager.Page(r);
           });
  // The route keeps the workstations function, so whatever that function points to must live as
  // long as the daemon serves.
  d.Handle(Route::Regex("GET", RE2::QuoteMeta(coreRoot()) + "/namespaces/([^/]+)/events"),
           [workstations = std::move(workstations)](const RecordedRequest& r) {
             const std::string ns = namespaceOf(r.path);
             std::vector<std::string> items;
             for (const nlohmann::json& w : workstations()) {
               // Reading a const object with [] needs the key to exist, so every workstation must
               // carry metadata. A missing namespace reads as empty and matches no path.
               if (w["metadata"].value("namespace", "") != ns) continue;
               for (std::string& e : eventsOf(ns, w["metadata"].value("name", ""))) {
                 items.push_back(std::move(e));
               }
             }
             ListPager pager(ListScript{.kind = "EventList", .items = std::move(items)});
             return pager.Page(r);
           });
}

}  // namespace qmtest
