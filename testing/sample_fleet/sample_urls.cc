/*
 * Keeps a sample of URL-open requests, their history and the rule sets as three JSON documents,
 * and mirrors them to files. Install makes the fake tool answer its read commands by printing
 * those files. Act takes the arguments of a changing command, updates the documents under mu_ and
 * writes the files again, so the next read shows the result. The constructor writes the first
 * files, so they are there before Install points the tool at them.
 */
#include "testing/sample_fleet/sample_urls.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/gotext/rfc3339.h"

namespace qmtest {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A negative ago gives a time in the future, which request uses for its expiry.
std::string timeAgo(std::chrono::seconds ago) {
  return base::FormatRFC3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now() - ago));
}

json step(const char* event, const std::string& at, const char* by = nullptr) {
  json s = {{"event", event}, {"at", at}};
  if (by != nullptr) s["by"] = by;
  return s;
}

// A request expires 600 seconds after it was received: one that is 40 seconds old gets
// timeAgo(-560s), about 560 seconds from now.
json request(const std::string& id, const std::string& ws, const std::string& url,
             std::chrono::seconds ago, json caller) {
  const std::string at = timeAgo(ago);
  return {{"id", id},
          {"workstation", ws},
          {"url", url},
          {"received", at},
          {"expires", timeAgo(ago - 600s)},
          {"caller", std::move(caller)},
          {"ruleSet", "default"},
          {"rule", 0}};
}

// The stream is a temporary that closes at the end of the statement, so the text is written out
// before WriteLocked renames the file.
void writeFile(const std::string& path, const json& doc) {
  std::ofstream(path, std::ios::trunc) << doc.dump(2) << "\n";
}

json ruleSet(const std::string& name, json spec) {
  return {{"apiVersion", "core.quarrymint.dev/v1"},
          {"kind", "URLOpenRuleSet"},
          {"metadata", {{"name", name}}},
          {"spec", std::move(spec)}};
}

}  // namespace

SampleURLOpens::SampleURLOpens(std::string dir) : dir_(std::move(dir)) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  const json curl = {{"proc", "python3"}, {"user", "dev"}, {"uid", "1000"}, {"pid", "4121"},
                     {"chain", {"bash", "make"}}};
  pending_ = json::array({
      request("r-7f3a", "team/web", "https://accounts.example.test/device?code=WXYZ-1234", 40s, curl),
      request("r-81c2", "ada/notebook", "http://localhost:8888/lab?token=3c1e", 180s,
              {{"proc", "jupyter-lab"}, {"user", "ada"}}),
  });
  history_ = json::array();
  // Each pending request gets a history entry with the same id, which is how DecideLocked finds
  // both.
  for (const json& p : pending_) {
    history_.push_back({{"id", p["id"]},
                        {"received", p["received"]},
                        {"workstation", p["workstation"]},
                        {"url", p["url"]},
                        {"caller", p["caller"]},
                        {"action", "queue"},
                        {"ruleSet", "default"},
                        {"rule", 0},
                        {"status", "queued"},
                        {"events", {step("received", p["received"]), step("queued", p["received"])}}});
  }
  const std::string earlier = timeAgo(3600s);
  history_.insert(history_.begin(),
                  json{{"id", "r-5d10"},
                       {"received", earlier},
                       {"workstation", "team/web"},
                       {"url", "https://github.example.test/login/oauth/authorize?client_id=9"},
                       {"action", "open"},
                       {"ruleSet", "work"},
                       {"rule", 0},
                       {"status", "opened"},
                       {"events", {step("received", earlier), step("decided", earlier),
                                   step("opened", earlier)}}});
  // Also inserted at the front, so the history runs r-4b07, r-5d10, r-7f3a, r-81c2.
  history_.insert(history_.begin(),
                  json{{"id", "r-4b07"},
                       {"received", timeAgo(7200s)},
                       {"workstation", "lab/bench"},
                       {"url", "https://tracker.example.test/pixel"},
                       {"action", "ignore"},
                       {"decidedBy", "namespace"},
                       {"status", "ignored"},
                       {"events", {step("received", timeAgo(7200s)), step("decided", timeAgo(7200s))}}});
  // Act finds the set it may change by the name "default"; no command here changes "work".
  rules_ = json::array({
      ruleSet("default", {{"priority", 0}, {"rules", {{{"action", "queue"}}}}}),
      ruleSet("work", {{"priority", 50},
                       {"workstations", {{"namespaces", "team"}}},
                       {"rules", {{{"action", "open"},
                                   {"conditions", {{"hostname", {"github.example.test"}},
                                                   {"scheme", "https"}}}}}}}),
  });
  std::lock_guard lock(mu_);
  WriteLocked();
}

void SampleURLOpens::Install(FakeTool& tool) {
  // The reply names a file and not its text, so later changes need no second Install. The file
  // names must match those in WriteLocked.
  auto cat = [&](const char* file) { return Reply{.exec = {"/bin/cat", dir_ + "/" + file}}; };
  tool.On(Match::Exact({"urlopenrules", "history", "--pending", "-o", "json"}), cat("pending.json"));
  tool.On(Match::Exact({"urlopenrules", "history", "-o", "json"}), cat("history.json"));
  tool.On(Match::Exact({"get", "urlopenrules", "-o", "json"}), cat("rules.json"));
}

// The caller must hold mu_. The files are replaced one after another, so each is whole, but a
// reader may briefly see a new pending list beside the old history.
void SampleURLOpens::WriteLocked() {
  // Written beside and renamed, so that a read never sees half a document.
  for (const auto& [name, doc] : {std::pair{"pending.json", &pending_},
                                  std::pair{"history.json", &history_},
                                  std::pair{"rules.json", &rules_}}) {
    const std::string path = dir_ + "/" + name;
    writeFile(path + ".new", *doc);
    std::error_code ec;
    std::filesystem::rename(path + ".new", path, ec);
  }
}

// Updates history_ and pending_ in memory only; the caller holds mu_ and calls WriteLocked
// afterwards. An id found in neither changes nothing. "denied" adds one event, while "approved"
// adds that event and then "opened", with status "opened".
void SampleURLOpens::DecideLocked(const std::string& id, const std::string& event,
                                  const std::string& by) {
  const std::string at = timeAgo(0s);
  for (json& e : history_) {
    if (e.value("id", "") != id) continue;
    e["status"] = event == "denied" ? "denied" : "opened";
    e["events"].push_back(step(event.c_str(), at, by.empty() ? nullptr : by.c_str()));
    if (event != "denied") e["events"].push_back(step("opened", at));
  }
  json kept = json::array();
  for (json& p : pending_) {
    if (p.value("id", "") != id) kept.push_back(std::move(p));
  }
  // The kept requests were moved out of the old array, so it must be replaced as a whole.
  pending_ = std::move(kept);
}

void SampleURLOpens::Act(const std::vector<std::string>& a) {
  // Makes a[1] and a[2] valid for everything below; shorter or other commands are ignored.
  if (a.size() < 3 || a[0] != "urlopenrules") return;
  std::lock_guard lock(mu_);
  if (a[1] == "approve" || a[1] == "deny") {
    DecideLocked(a[2], a[1] == "approve" ? "approved" : "denied", "");
  } else if (a[1] == "open-all" && a.size() == 5 && a[3] == "-n") {
    // The arguments "urlopenrules open-all web -n team" give the label "team/web", the form that
    // pending requests carry.
    const std::string label = a[4] + "/" + a[2];
    // Ids are collected first because DecideLocked replaces pending_, which would break a loop
    // still running over it.
    std::vector<std::string> ids;
    for (const json& p : pending_) {
      if (p.value("workstation", "") == label) ids.push_back(p.value("id", ""));
    }
    for (const std::string& id : ids) DecideLocked(id, "approved", "open-all");
  } else if (a[1] == "default") {
    // Replaces the set's whole rule list, so earlier rules in "default" do not survive.
    for (json& set : rules_) {
      if (set["metadata"]["name"] == "default") set["spec"]["rules"] = {{{"action", a[2]}}};
    }
  } else {
    // An unknown command, or open-all in another form, leaves the files untouched.
    return;
  }
  // One write after all changes, so an open-all over several requests reaches the files in one
  // step.
  WriteLocked();
}

}  // namespace qmtest
