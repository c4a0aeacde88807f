/*
 * Keeps a few LocalBinding documents in memory and shows the same state in two places: as list
 * pages from a FakeDaemon and as YAML files that a FakeTool prints. Serve and Install connect the
 * two fakes. Act then takes a tool invocation, edits bindings_ and, once a tool is installed,
 * rewrites the files, so the next list and the next get agree. After construction, bindings_ and
 * answered_ are used with mu_ held, while the tool's answers are registered after it is released.
 * Host accesses are fixed text that Act does not touch.
 */
#include "testing/sample_fleet/sample_bindings.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/cli/localapi/lists.h"

namespace qmtest {
namespace {

using json = nlohmann::json;

// Cuts the query off, so "/x?limit=500" gives "/x". Without a '?' find returns npos, and substr
// then keeps the whole target.
std::string pathOf(const qm::localapi::Request& r) {
  return r.Target.substr(0, r.Target.find('?'));
}

// A JSON value as block YAML: maps and lists indented, scalars as JSON
// writes them (a JSON scalar is a YAML one).
void yamlOf(const json& v, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (v.is_object()) {
    for (const auto& [k, e] : v.items()) {
      out += pad + k + ":";
      // Empty maps and lists go on the key's own line as {} or []. With nothing below it, a bare
      // key would read back as null.
      if ((e.is_object() || e.is_array()) && !e.empty()) {
        out += "\n";
        yamlOf(e, indent + 2, out);
      } else {
        out += " " + e.dump() + "\n";
      }
    }
  } else if (v.is_array()) {
    for (const json& e : v) {
      if ((e.is_object() || e.is_array()) && !e.empty()) {
        std::string inner;
        yamlOf(e, indent + 2, inner);
        // The item is rendered at indent + 2 and its first line loses that padding to make room
        // for the dash. At indent 2, {"a":1,"b":2} renders as "    a: 1" and "    b: 2", then
        // becomes "  - a: 1" with "    b: 2" lined up under the a.
        out += pad + "- " + inner.substr(static_cast<std::size_t>(indent) + 2);
      } else {
        out += pad + "- " + e.dump() + "\n";
      }
    }
  }
}

// The outer braces are the array's element list, so this is an array holding one condition object.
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
  // Old static entries are thrown out first, so settling twice does not double them. Entries of
  // another origin, such as "auto", are kept. value() returns a copy, which makes it fine to move
  // entries out of it, and both lists exist as arrays afterwards for the push_back and empty calls
  // below.
  for (const char* list : {"bindings", "dropped"}) {
    json kept = json::array();
    for (json& e : status.value(list, json::array())) {
      if (e.value("origin", "") != "static") kept.push_back(std::move(e));
    }
    status[list] = std::move(kept);
  }
  // A disabled binding ends up with no static entries and keeps the conditions it had.
  if (!spec.value("enabled", true)) return;
  for (const json& port : spec.value("ports", json::array())) {
    if (!port.is_object() || !port.value("enabled", true)) continue;
    const int remote = port.value("remotePort", 0);
    // The local port defaults to the remote one. {"remotePort":3000} therefore asks for the taken
    // port and is dropped, while {"remotePort":3000,"localPort":3001} is bound.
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
  // A binding that forwards nothing yet is not ready, and says why, as the
  // daemon's is.
  const bool none = status["bindings"].empty() && status["dropped"].empty();
  status["conditions"] = none ? json::array({{{"type", "Ready"},
                                              {"status", "False"},
                                              {"reason", "NoForwards"},
                                              {"message", "nothing to forward yet"}}})
                              : ready();
}

}  // namespace

// Two contrasting bindings. "web" has fixed ports, and its status is written out to match what
// settleStaticForwards would make of them: 8080 bound, 3000 dropped. home is used only for the
// local socket path.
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
  // Has no fixed ports. Its one forward wanted 5173 locally and got 5174, and its origin "auto"
  // lets it survive settleStaticForwards.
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

// The forward here has origin "seeded" and sits in the host access's own status; no LocalBinding
// in the sample stands for it.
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

// Only fills memory; the folder and its files come with the first WriteLocked.
SampleBindings::SampleBindings(const std::string& home) : dir_(home + "/sample-bindings") {
  for (const std::string& text : SampleLocalBindings(home)) bindings_.push_back(json::parse(text));
}

// The routes take their paths from the requests the localapi helpers build, so they follow those
// helpers if a path changes. The handler captures this, so the object must outlive the daemon's
// use of it.
void SampleBindings::Serve(FakeDaemon& daemon) {
  daemon.Handle(Route::Exact("GET", pathOf(qm::localapi::LocalBindings(500, ""))),
                [this](const RecordedRequest& r) {
                  // A new pager over the current items for each request, so an edit made by Act
                  // shows in the next list. The host accesses below do not change and need only a
                  // fixed script.
                  ListPager pager(ListScript{.items = Items()});
                  return pager.Page(r);
                });
  daemon.ServeList(Route::Exact("GET", pathOf(qm::localapi::HostAccesses(500, ""))),
                   ListScript{.items = SampleHostAccesses()});
}

// Keeps a pointer to the tool, which must therefore outlive this object's calls to Act. Edits made
// by Act before this point are in bindings_ and are written out now.
void SampleBindings::Install(FakeTool& tool) {
  std::vector<std::pair<std::string, std::string>> fresh;
  {
    std::lock_guard lock(mu_);
    tool_ = &tool;
    fresh = WriteLocked();
  }
  for (const auto& b : fresh) Answer(b);
}

// The caller holds mu_. Rewrites the file of each binding but returns only the keys not seen
// before, which still need an answer from the tool.
std::vector<std::pair<std::string, std::string>> SampleBindings::WriteLocked() {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  std::vector<std::pair<std::string, std::string>> fresh;
  for (const json& b : bindings_) {
    const std::pair<std::string, std::string> key{b["metadata"].value("namespace", ""),
                                                  b["metadata"].value("name", "")};
    std::string text;
    yamlOf(b, 0, text);
    // Written beside and renamed, so that a read never sees half a document.
    const std::string path = dir_ + "/" + key.first + "." + key.second + ".yaml";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the rename.
    std::ofstream(path + ".new") << text;
    std::filesystem::rename(path + ".new", path, ec);
    // A binding deleted and applied again under the same name is not returned a second time; its
    // path is the same, so the earlier answer still fits.
    if (answered_.insert(key).second) fresh.push_back(key);
  }
  return fresh;
}

// The answer runs cat on the file instead of holding its text, so one registration keeps serving
// the latest contents.
void SampleBindings::Answer(const std::pair<std::string, std::string>& b) {
  if (tool_ == nullptr) return;
  tool_->On(Match::Exact({"binding", "get", b.second, "-n", b.first, "-o", "yaml"}),
            {.exec = {"/bin/cat", dir_ + "/" + b.first + "." + b.second + ".yaml"}});
}

// Returns serialized copies, so the caller can page through them without holding mu_.
std::vector<std::string> SampleBindings::Items() {
  std::lock_guard lock(mu_);
  std::vector<std::string> items;
  for (const json& b : bindings_) items.push_back(b.dump());
  return items;
}

void SampleBindings::Act(const Invocation& run) {
  std::vector<std::pair<std::string, std::string>> fresh;
  {
    std::lock_guard lock(mu_);
    ActLocked(run);
    if (tool_ != nullptr) fresh = WriteLocked();
  }
  for (const auto& b : fresh) Answer(b);
}

// The caller holds mu_. Runs that are neither an apply of a LocalBinding nor a known binding verb
// leave the state alone.
void SampleBindings::ActLocked(const Invocation& run) {
  const std::vector<std::string>& a = run.args;
  if (!a.empty() && a[0] == "apply" && run.file) {
    // Content that is not JSON becomes a discarded value, fails is_object and is ignored.
    json applied = json::parse(run.file->content, nullptr, /*allow_exceptions=*/false);
    if (!applied.is_object() || applied.value("kind", "") != "LocalBinding") return;
    const json& meta = applied["metadata"];
    for (json& b : bindings_) {
      if (b["metadata"]["name"] != meta.value("name", "") ||
          b["metadata"]["namespace"] != meta.value("namespace", "")) {
        continue;
      }
      // The spec is replaced whole, so fields left out of the applied document disappear. The
      // status stays, apart from what settling recomputes.
      b["spec"] = applied.value("spec", json::object());
      settleStaticForwards(b);
      return;
    }
    // Status has to be an object before settling, because value() throws on a null. Any status
    // sent with the document is overwritten.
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
      // erase invalidates the iterator, so the return below must come before the loop could
      // advance it.
      bindings_.erase(it);
    } else if (a[1] == "enable" || a[1] == "disable") {
      (*it)["spec"]["enabled"] = a[1] == "enable";
      settleStaticForwards(*it);
    }
    return;
  }
}

}  // namespace qmtest
