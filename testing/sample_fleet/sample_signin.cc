/*
 * Answers a fake daemon's requests for single workstations and for terminal sessions held in
 * memory. Serve registers one handler per route; a session handler takes the namespace and name
 * from the path and calls the method that does the work. Sessions live in sessions_ and their
 * creation times in made_, under the same "namespace/name" key, and both maps change together
 * while mu_ is held. A search never looks at screen text: it answers from the time passed since
 * create stored the session.
 */
#include "testing/sample_fleet/sample_signin.h"

#include <re2/re2.h>

#include <string>
#include <utility>
#include <vector>

#include "pkg/api/domain.h"
#include "testing/fake_daemon/list_pages.h"

namespace qmtest {
namespace {

using namespace std::chrono_literals;

// Every request here names its control plane: /to/<origin>/ or, for the
// writes, /to-connection/<origin>/<connection>/.
std::string root() {
  // QuoteMeta makes the group version match literally, dots included. The origin and connection
  // sit in non-capturing groups, so the first capture of a full path stays the namespace.
  return RE2::QuoteMeta("/apis/" + qm::api::WorkstationsGroupVersion()) +
         "/(?:to/[^/]+|to-connection/[^/]+/[^/]+)";
}
// One capture that cannot cross a slash, so a session name never swallows a following "/search".
const std::string kName = "([a-z0-9-]+)";

// Captures come out as namespace, then name; the FullMatch calls in Serve pass their output
// strings in that order.
std::string workstationPath() { return root() + "/namespaces/" + kName + "/workstations/" + kName; }
std::string collectionPath() { return root() + "/namespaces/" + kName + "/terminalsessions"; }
std::string sessionPath() { return collectionPath() + "/" + kName; }
std::string searchPath() { return sessionPath() + "/search"; }
std::string deletePath() {
  return root() + "/conditional-delete/namespaces/" + kName + "/terminalsessions/" + kName;
}

Response notFound(const std::string& name) {
  return Response::Status(404, "NotFound", "terminalsessions \"" + name + "\" not found");
}

// How long the sample's login takes before its success shows on screen.
constexpr auto kLoginTakes = 10s;

}  // namespace

void SampleSignIn::Serve(FakeDaemon& d) {
  // The route only selects the handler, so the same pattern is matched again to fill ns and name.
  // The handlers keep this, so the SampleSignIn must outlive the daemon's serving.
  d.Handle(Route::Regex("GET", workstationPath()), [this](const RecordedRequest& r) {
    std::string ns, name;
    RE2::FullMatch(r.path, workstationPath(), &ns, &name);
    // The optional holds its own JSON value, so stamping kind and apiVersion changes this answer
    // and not the model.
    std::optional<nlohmann::json> obj = model_->Object(ns, name);
    if (!obj) return Response::Status(404, "NotFound", "workstations \"" + name + "\" not found");
    (*obj)["kind"] = "Workstation";
    (*obj)["apiVersion"] = qm::api::WorkstationsGroupVersion();
    return Response::Json(200, obj->dump());
  });
  d.Handle(Route::Regex("POST", collectionPath()), [this](const RecordedRequest& r) {
    std::string ns;
    RE2::FullMatch(r.path, collectionPath(), &ns);
    return create(ns, r.body);
  });
  d.Handle(Route::Regex("GET", collectionPath()), [this](const RecordedRequest& r) {
    std::string ns;
    RE2::FullMatch(r.path, collectionPath(), &ns);
    return list(ns, r);
  });
  d.Handle(Route::Regex("GET", sessionPath()), [this](const RecordedRequest& r) {
    std::string ns, name;
    RE2::FullMatch(r.path, sessionPath(), &ns, &name);
    return read(ns, name);
  });
  d.Handle(Route::Regex("POST", searchPath()), [this](const RecordedRequest& r) {
    std::string ns, name;
    RE2::FullMatch(r.path, searchPath(), &ns, &name);
    return search(ns, name, r.body);
  });
  d.Handle(Route::Regex("POST", deletePath()), [this](const RecordedRequest& r) {
    std::string ns, name;
    RE2::FullMatch(r.path, deletePath(), &ns, &name);
    return remove(ns, name, r.body);
  });
}

Response SampleSignIn::create(const std::string& ns, const std::string& body) {
  nlohmann::json o = nlohmann::json::parse(body, nullptr, false);
  // A body that does not parse becomes a discarded value, which is not an object. The tests run in
  // this order because [] throws on a non-object, while on an object it turns a missing key into
  // null, which then fails its type test.
  if (!o.is_object() || !o["metadata"].is_object() || !o["metadata"]["name"].is_string()) {
    return Response::Status(400, "BadRequest", "not a terminal session");
  }
  std::lock_guard lock(mu_);
  const std::string key = ns + "/" + o["metadata"]["name"].get<std::string>();
  // Tested before uids_ is raised, so a refused duplicate uses up no number.
  if (sessions_.contains(key)) return Response::Status(409, "AlreadyExists", "already exists");
  o["apiVersion"] = qm::api::WorkstationsGroupVersion();
  o["kind"] = "TerminalSession";
  o["metadata"]["namespace"] = ns;
  o["metadata"]["uid"] = "sample-terminal-" + std::to_string(++uids_);
  o["metadata"]["resourceVersion"] = "1";
  o["metadata"]["origin"] = std::string(kSampleOrigin);
  o["metadata"]["annotations"][std::string(qm::api::APIGroupDomain()) + "/subject"] =
      std::string(kSampleSubject);
  // Its server starts at once: the pane can be attached as soon as it is
  // listed.
  nlohmann::json panes = nlohmann::json::array();
  // Pane ids count from 1 in the order of the spec: panes "main" and "logs" get ids 1 and 2. A
  // pane without a name is called "main".
  if (o["spec"].is_object() && o["spec"]["panes"].is_array()) {
    int id = 0;
    for (const nlohmann::json& p : o["spec"]["panes"]) {
      panes.push_back({{"name", p.is_object() ? p.value("name", "main") : "main"}, {"id", ++id}});
    }
  }
  std::string workstation;
  if (o["spec"].is_object() && o["spec"]["workstationRef"].is_object()) {
    workstation = o["spec"]["workstationRef"].value("name", "");
  }
  // uids_ was raised above, so the first session has uid "sample-terminal-1" and pid 4301.
  o["status"] = {{"phase", "Running"},
                 {"workstation", workstation},
                 {"server", {{"pid", 4300 + uids_}}},
                 {"panes", panes}};
  sessions_[key] = o;
  // The start of the login wait. A steady clock keeps the wait unaffected by changes to the system
  // time.
  made_[key] = std::chrono::steady_clock::now();
  return Response::Json(201, o.dump());
}

std::vector<std::string> SampleSignIn::Objects() {
  std::vector<std::string> items;
  std::lock_guard lock(mu_);
  for (const auto& [key, o] : sessions_) items.push_back(o.dump());
  return items;
}

Response SampleSignIn::list(const std::string& ns, const RecordedRequest& r) {
  std::vector<std::string> items;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, o] : sessions_) {
      // The slash ends the namespace: "team/" does not match the key "team2/login".
      if (key.starts_with(ns + "/")) items.push_back(o.dump());
    }
  }
  ListPager pager(ListScript{.kind = "TerminalSessionList", .items = std::move(items)});
  return pager.Page(r);
}

Response SampleSignIn::read(const std::string& ns, const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(ns + "/" + name);
  if (it == sessions_.end()) return notFound(name);
  return Response::Json(200, it->second.dump());
}

Response SampleSignIn::search(const std::string& ns, const std::string& name,
                              const std::string& body) {
  (void)body;
  std::lock_guard lock(mu_);
  const std::string key = ns + "/" + name;
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return notFound(name);
  if (it->second["spec"].value("recording", "") != "box") {
    return Response::Status(409, "TerminalPaneNotRecorded", "this terminal does not record");
  }
  // At 9 seconds this is false and from exactly 10 seconds on it is true, whatever text the body
  // asks for. made_ has the key because create and remove change both maps under the lock.
  const bool found = std::chrono::steady_clock::now() - made_[key] >= kLoginTakes;
  return Response::Json(200, nlohmann::json{{"found", found}}.dump());
}

Response SampleSignIn::remove(const std::string& ns, const std::string& name,
                              const std::string& body) {
  const nlohmann::json want = nlohmann::json::parse(body, nullptr, false);
  std::lock_guard lock(mu_);
  const std::string key = ns + "/" + name;
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return notFound(name);
  // Sessions are stored at version "1" and nothing here raises it, so a body whose metadata names
  // "1" matches and one naming "2" gets the 409.
  const bool sameVersion = want.is_object() && want["metadata"].is_object() &&
                           want["metadata"].value("resourceVersion", "") ==
                               it->second["metadata"].value("resourceVersion", "");
  if (!sameVersion) {
    return Response::Status(409, "Conflict", "the object has been modified");
  }
  // Moved out before the erase, which destroys the entry, so that the reply can still carry the
  // deleted object.
  nlohmann::json gone = std::move(it->second);
  sessions_.erase(it);
  made_.erase(key);
  return Response::Json(200, gone.dump());
}

}  // namespace qmtest
