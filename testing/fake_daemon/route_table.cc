/*
 * Keeps routes in the order they were added and searches them from the back, so that the latest
 * match wins. Add compiles a pattern once, and the finished entry is const and shared from then
 * on. The mutex guards the list and the id counter alone: Find copies the pointers and matches
 * without the lock, so a route removed meanwhile may still answer that request.
 */
#include "testing/fake_daemon/route_table.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>

namespace qmtest {

struct RouteTable::Entry {
  Id id = 0;
  Route route;
  std::unique_ptr<const re2::RE2> pattern;  // for PathMatch::kRegex
  std::shared_ptr<const Responder> responder;

  bool PathMatches(std::string_view path) const {
    switch (route.match) {
      case PathMatch::kExact:
        return path == route.path;
      case PathMatch::kPrefix:
        return path.starts_with(route.path);
      case PathMatch::kRegex:
        // The pattern is null when it did not compile; such a route stays in the table and can be
        // removed by id, but matches nothing.
        return pattern != nullptr && re2::RE2::FullMatch(path, *pattern);
    }
    return false;
  }
};

RouteTable::RouteTable() = default;
RouteTable::~RouteTable() = default;

RouteTable::Id RouteTable::Add(Route route, Responder responder) {
  auto entry = std::make_shared<Entry>();
  if (route.match == PathMatch::kRegex) {
    // Quiet keeps RE2 from logging the error itself, as it is reported below.
    auto pattern = std::make_unique<re2::RE2>(route.path, re2::RE2::Quiet);
    if (pattern->ok()) {
      entry->pattern = std::move(pattern);
    } else {
      std::fprintf(stderr, "fake daemon: route pattern %s does not compile: %s\n",
                   route.path.c_str(), pattern->error().c_str());
    }
  }
  entry->route = std::move(route);
  entry->responder = std::make_shared<const Responder>(std::move(responder));
  std::lock_guard lock(mu_);
  // The counter only goes up, even across Clear, so an old id cannot remove a newer route.
  entry->id = next_id_++;
  entries_.push_back(std::move(entry));
  // entry was moved from above, so the id is read from the list, still under the lock.
  return entries_.back()->id;
}

bool RouteTable::Remove(Id id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [id](const auto& entry) { return entry->id == id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

void RouteTable::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

RouteTable::Found RouteTable::Find(std::string_view method, std::string_view path) const {
  std::vector<std::shared_ptr<const Entry>> entries;
  {
    std::lock_guard lock(mu_);
    entries = entries_;
  }
  Found found;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const Entry& entry = **it;
    if (!entry.PathMatches(path)) continue;
    if (entry.route.method.empty() || entry.route.method == method) {
      found.responder = entry.responder;
      // Methods noted from newer routes no longer matter once an older one serves the request.
      found.allowed.clear();
      return found;
    }
    // Several routes may share a method and path; each method is listed once. With GET and POST at
    // "/a", a PUT finds no responder and gets {"GET", "POST"}.
    if (std::find(found.allowed.begin(), found.allowed.end(), entry.route.method) ==
        found.allowed.end()) {
      found.allowed.push_back(entry.route.method);
    }
  }
  // Makes the result independent of the order in which routes were added.
  std::sort(found.allowed.begin(), found.allowed.end());
  return found;
}

}  // namespace qmtest
