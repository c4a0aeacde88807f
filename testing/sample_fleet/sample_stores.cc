/*
 * Serves a small set of stored objects as a daemon would, from one map keyed by resource, origin,
 * namespace and name. Serve sends list requests to List, reads of one object to Object, and POST,
 * PUT and DELETE to Write. Objects enter the map through PutLocked, called by the constructor for
 * the seeds and by Write for requests, which stamps each with the next revision. The map and the
 * revision counter are shared by all handlers under mu_; workstation lists come from a callback
 * instead.
 */
#include "testing/sample_fleet/sample_stores.h"

#include <re2/re2.h>

#include <utility>

#include "pkg/api/domain.h"
#include "testing/fake_daemon/list_pages.h"
#include "testing/sample_fleet/fleet_model.h"

namespace qmtest {

namespace {

// The origin whose objects belong to "user:local", both in the seed below and in what Write
// stamps.
constexpr std::string_view kSelf = "self";

// Serve builds its list paths from this, so a resource not named here is listed under the core
// group.
std::string groupOf(std::string_view resource) {
  return resource == "integrations" || resource == "workstationconfigs" ||
                 resource == "workstations" || resource == "workstationpools"
             ? qm::api::WorkstationsGroupVersion()
             : qm::api::CoreGroupVersion();
}

// Names not matched above the last line become "Group", so seeding another resource needs a line
// of its own here.
std::string kindOf(std::string_view resource) {
  if (resource == "secrets") return "Secret";
  if (resource == "integrations") return "Integration";
  if (resource == "workstationconfigs") return "WorkstationConfig";
  if (resource == "grants") return "Grant";
  if (resource == "workstationpools") return "WorkstationPool";
  return "Group";
}

// Leaves out origin, uid and resourceVersion, which PutLocked fills in when the object is stored.
nlohmann::json object(std::string_view resource, std::string_view ns, std::string_view name,
                      nlohmann::json spec, std::string_view owner = kSampleSubject) {
  return {{"apiVersion", groupOf(resource)},
          {"kind", kindOf(resource)},
          {"metadata",
           {{"name", name},
            {"namespace", ns},
            {"annotations", {{qm::api::DomainKey("subject"), owner}}}}},
          {"spec", std::move(spec)}};
}

// The parentheses are part of the pattern: they make the resource the sixth capture of
// targetedPattern.
const char* kResources = "(secrets|integrations|workstationconfigs|grants|groups)";

// /apis/<group>/v1/to[-connection]/<origin>[/<connection>][/<variant>]/namespaces/<ns>/<resource>[/<name>[/<sub>]]
const RE2& targetedPattern() {
  // Eight captures, in order: origin, pinned origin, connection, variant, namespace, resource,
  // name and sub. Optional groups that match nothing leave their strings empty. Variant, name and
  // sub keep their leading slash: "/to/hub/namespaces/team/secrets/npm-token" after the version
  // gives origin "hub" and name "/npm-token". The pattern is compiled once, on first use.
  static const RE2 re(
      std::string(R"(/apis/[^/]+/v1/(?:to/([^/]+)|to-connection/([^/]+)/([^/]+)))") +
      R"((/dry-run|/conditional-delete)?/namespaces/([^/]+)/)" + kResources +
      R"((/[^/]+)?(/references|/access-review)?)");
  return re;
}

}  // namespace

SampleStores::SampleStores() {
  std::lock_guard lock(mu_);
  const std::string hub(kSampleOrigin);
  // revision_ starts at 100, so this first seed gets version "101" and uid "uid-101". The eight
  // seeds end at 108, and the first stored write gets 109.
  PutLocked(object("secrets", "team", "github-token", {{"data", {{"value", "sample"}}}}), "secrets",
            hub);
  PutLocked(object("secrets", "team", "npm-token", {{"data", {{"value", "sample"}}}}), "secrets",
            hub);
  PutLocked(object("integrations", "team", "github", {{"provider", "github"}}), "integrations",
            hub);
  PutLocked(object("workstationconfigs", "team", "base-image",
                   {{"selector", nlohmann::json::object()}, {"image", "ubuntu:24.04"}}),
            "workstationconfigs", hub);
  PutLocked(object("workstationconfigs", "platform", "gpu-drivers",
                   {{"selector", {{"matchLabels", {{"gpu", "true"}}}}}}),
            "workstationconfigs", hub);
  PutLocked(object("grants", "team", "team-readers", {{"role", "reader"}}), "grants", hub);
  // A pool a new agent session can run on.
  PutLocked(object("workstationpools", "team", "builders", {{"replicas", 2}}), "workstationpools",
            hub);
  PutLocked(
      object("secrets", "local", "openai-key", {{"data", {{"value", "sample"}}}}, "user:local"),
      "secrets", std::string(kSelf));
}

// The caller must hold mu_. An object under the same key is replaced whole and always gets a new
// version. A uid already in the metadata is kept; otherwise one is made from the new revision.
void SampleStores::PutLocked(nlohmann::json obj, const std::string& resource,
                             const std::string& origin) {
  nlohmann::json& meta = obj["metadata"];
  meta["origin"] = origin;
  meta["resourceVersion"] = std::to_string(++revision_);
  if (!meta.contains("uid")) meta["uid"] = "uid-" + std::to_string(revision_);
  objects_[{resource, origin, meta.value("namespace", ""), meta.value("name", "")}] =
      std::move(obj);
}

// Origins are not filtered, so the list merges objects from all of them. An empty ns means every
// namespace. With the seeds alone, "secrets" in "team" gives github-token and npm-token.
Response SampleStores::List(const RecordedRequest& r, const std::string& resource,
                            const std::string& ns) {
  std::vector<std::string> items;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, obj] : objects_) {
      if (std::get<0>(key) != resource) continue;
      if (!ns.empty() && std::get<2>(key) != ns) continue;
      items.push_back(obj.dump());
    }
  }
  // The pager works on a copy taken under the lock, so paging runs without holding mu_.
  ListPager pager(ListScript{.kind = "List", .items = std::move(items)});
  return pager.Page(r);
}

Response SampleStores::Object(const RecordedRequest& r) {
  std::string origin, pinned, connection, variant, ns, resource, name, sub;
  if (!RE2::FullMatch(r.path, targetedPattern(), &origin, &pinned, &connection, &variant, &ns,
                      &resource, &name, &sub) ||
      name.empty()) {
    return Response::Text(404, "404 page not found");
  }
  // The capture includes the slash before the name, while the map's keys do not.
  name = name.substr(1);
  // Answered before the lookup, so a secret that is not stored also gets an empty reference list
  // and not a 404.
  if (sub == "/references") {
    return Response::Json(
        200, nlohmann::json{{"secret", name}, {"references", nlohmann::json::array()}}.dump());
  }
  std::lock_guard lock(mu_);
  auto it = objects_.find({resource, origin, ns, name});
  if (it == objects_.end()) {
    return Response::Status(404, "NotFound", resource + " \"" + name + "\" not found");
  }
  return Response::Json(200, it->second.dump());
}

// Handles the special cases first: access review, then deletes, then the checks on a new body,
// then the dry run. Only what passes all of these is stored.
Response SampleStores::Write(const RecordedRequest& r) {
  std::string origin, pinned, connection, variant, ns, resource, name, sub;
  if (!RE2::FullMatch(r.path, targetedPattern(), &origin, &pinned, &connection, &variant, &ns,
                      &resource, &name, &sub)) {
    return Response::Text(404, "404 page not found");
  }
  // A path with /to-connection/ fills pinned instead of origin. Folding them gives the same key
  // for both forms, so an object written through a connection can be read through /to/.
  if (origin.empty()) origin = pinned;
  if (!name.empty()) name = name.substr(1);
  if (sub == "/access-review") {
    return Response::Json(200, R"({"allowed":["user:ada"],"denied":[]})");
  }
  std::lock_guard lock(mu_);
  const Key key{resource, origin, ns, name};
  // The variant is tested beside the method because a conditional delete need not arrive as a
  // DELETE.
  if (r.method == "DELETE" || variant == "/conditional-delete") {
    auto it = objects_.find(key);
    if (it == objects_.end()) {
      return Response::Status(404, "NotFound", resource + " \"" + name + "\" not found");
    }
    if (variant == "/conditional-delete") {
      // Removed only while it is still at the version the writer names.
      const nlohmann::json want = nlohmann::json::parse(r.body, nullptr, false);
      // want is const, where [] may be used only on keys that exist, hence the contains tests. An
      // unreadable body or a missing version ends as "", which matches no stored object, since
      // PutLocked stamps them all. For a secret at "101", a body naming "101" removes it and "100"
      // gets the 409.
      const nlohmann::json* meta =
          want.is_object() && want.contains("metadata") ? &want["metadata"] : nullptr;
      const std::string version = meta && meta->is_object() && meta->contains("resourceVersion") &&
                                          (*meta)["resourceVersion"].is_string()
                                      ? (*meta)["resourceVersion"].get<std::string>()
                                      : "";
      if (version != it->second["metadata"].value("resourceVersion", "")) {
        return Response::Status(409, "Conflict",
                                resource + " \"" + name + "\" changed since it was created");
      }
    }
    objects_.erase(it);
    return Response::Json(200, "{}");
  }
  nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
  // A missing metadata reads as null through the non-const [], so it is refused here along with
  // bodies that did not parse.
  if (!body.is_object() || !body["metadata"].is_object()) {
    return Response::Status(400, "BadRequest", "the body is not an object");
  }
  const std::string objName = body["metadata"].value("name", "");
  // The path decides the namespace, whatever the body says. This also keeps the stored key equal
  // to target below.
  body["metadata"]["namespace"] = ns;
  // The daemon stamps the writer as the owner.
  if (!body["metadata"]["annotations"].is_object()) {
    body["metadata"]["annotations"] = nlohmann::json::object();
  }
  // Overwrites an owner sent in the body but keeps its other annotations.
  body["metadata"]["annotations"][qm::api::DomainKey("subject")] =
      origin == kSelf ? std::string("user:local") : std::string(kSampleSubject);
  // Uses the name in the body, since a create's path may have none, whereas deletes above go by
  // the name in the path.
  const Key target{resource, origin, ns, objName};
  // As the control plane does, an Integration must name its provider; a
  // new agent Integration without one shows its Secret rolled back.
  if (resource == "integrations" && variant != "/dry-run" && r.method == "POST" &&
      !(body.contains("spec") && body["spec"].is_object() && body["spec"].contains("provider") &&
        body["spec"]["provider"].is_string() && body["spec"]["provider"] != "")) {
    return Response::Status(
        422, "Invalid", "Integration \"" + objName + "\" is invalid: spec.provider is required");
  }
  // Only a plain POST can collide. A PUT replaces what is there without comparing versions, or
  // stores the object if it is new.
  if (r.method == "POST" && variant.empty() && objects_.contains(target)) {
    return Response::Status(409, "AlreadyExists", resource + " \"" + objName + "\" already exists");
  }
  // Returns the stamped body before PutLocked, so a dry run stores nothing, uses no revision and
  // shows no new uid or version.
  if (variant == "/dry-run") {
    body["metadata"]["origin"] = origin;
    return Response::Json(200, body.dump());
  }
  PutLocked(body, resource, origin);
  // Read back from the map because PutLocked stamps its own copy; body itself lacks the new
  // version.
  return Response::Json(r.method == "POST" ? 201 : 200, objects_[target].dump());
}

void SampleStores::Serve(FakeDaemon& daemon, Workstations workstations) {
  for (const char* resource : {"secrets", "integrations", "workstationconfigs", "grants"}) {
    const std::string res(resource);
    // res is captured by value because the handler runs long after this loop has ended.
    daemon.Handle(Route::Regex("GET", "/apis/" + groupOf(res) + "/namespaces/([^/]+)/" + res),
                  [this, res](const RecordedRequest& r) {
                    // 12 is the length of "/namespaces/". A path ending in
                    // "/namespaces/team/secrets" leaves "team/secrets", and the next line cuts it
                    // to "team".
                    std::string ns = r.path.substr(r.path.find("/namespaces/") + 12);
                    ns = ns.substr(0, ns.find('/'));
                    return List(r, res, ns);
                  });
  }
  daemon.Handle(
      Route::Exact("GET", "/apis/" + groupOf("workstationconfigs") + "/workstationconfigs"),
      [this](const RecordedRequest& r) { return List(r, "workstationconfigs", ""); });
  // No group is seeded, so this list stays empty until one is written.
  daemon.Handle(Route::Exact("GET", "/apis/" + groupOf("groups") + "/groups"),
                [this](const RecordedRequest& r) { return List(r, "groups", ""); });
  daemon.Handle(
      Route::Exact("GET", "/apis/" + groupOf("workstationpools") + "/workstationpools"),
      [this](const RecordedRequest& r) { return List(r, "workstationpools", ""); });
  // The sample's prompts are inline, so a prompt search finds nothing more.
  daemon.Handle(
      Route::Regex("GET",
                   "/apis/" + groupOf("workstations") + "/namespaces/([^/]+)/agentsessionprompts"),
      [](const RecordedRequest& r) {
        ListPager pager(ListScript{.kind = "List", .items = {}});
        return pager.Page(r);
      });
  daemon.Handle(
      Route::Regex("GET", "/apis/" + groupOf("workstations") + "/namespaces/([^/]+)/workstations"),
      [workstations](const RecordedRequest& r) {
        std::string ns = r.path.substr(r.path.find("/namespaces/") + 12);
        ns = ns.substr(0, ns.find('/'));  // the segment, not the rest of the path
        std::vector<std::string> items;
        // The callback runs on each request, so the list follows its current answer. Every object
        // it returns must have metadata, because w is const and [] does not add missing keys.
        for (const nlohmann::json& w : workstations()) {
          if (w["metadata"].value("namespace", "") == ns) items.push_back(w.dump());
        }
        ListPager pager(ListScript{.kind = "WorkstationList", .items = std::move(items)});
        return pager.Page(r);
      });
  // Registered ahead of the wider /to/ pattern, which also matches this path and whose handler
  // would answer it with a 404.
  daemon.Handle(
      Route::Regex("GET", R"(/apis/[^/]+/v1/to/[^/]+/access)"), [](const RecordedRequest& r) {
        (void)r;
        return Response::Json(200, R"({"subject":"user:ada","namespaces":{"team":{"rules":[]}}})");
      });
  daemon.Handle(Route::Regex("GET", R"(/apis/[^/]+/v1/to/.*)"),
                [this](const RecordedRequest& r) { return Object(r); });
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    daemon.Handle(Route::Regex(method, R"(/apis/[^/]+/v1/to(-connection)?/.*)"),
                  [this](const RecordedRequest& r) { return Write(r); });
  }
}

}  // namespace qmtest
