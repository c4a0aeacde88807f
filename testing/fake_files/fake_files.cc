#include "testing/fake_files/fake_files.h"

#include <fmt/format.h>

#include <vector>

#include "base/gotext/url_escape.h"

namespace qmtest {

namespace {

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string escaped(const std::string& path) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    out += base::PathEscape(path.substr(start, slash - start));
    if (slash == std::string::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

std::string xmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

FakeFiles::FakeFiles(FakeDaemon& daemon, std::string ns, std::string ws, std::string home)
    : mount_("/local/v1/files/" + ns + "/" + ws), home_(std::move(home)) {
  entries_["/"] = std::nullopt;
  AddFolder(home_);
  daemon.Handle(Route::Prefix("", mount_ + "/"),
                [this](const RecordedRequest& r) { return handle(r); });
}

void FakeFiles::addParentsLocked(const std::string& path) {
  for (std::string p = parentOf(path); !entries_.contains(p); p = parentOf(p)) {
    entries_[p] = std::nullopt;
  }
}

void FakeFiles::AddFile(const std::string& path, std::string content) {
  std::lock_guard lock(mu_);
  addParentsLocked(path);
  entries_[path] = std::move(content);
}

void FakeFiles::AddFolder(const std::string& path) {
  std::lock_guard lock(mu_);
  addParentsLocked(path);
  entries_[path] = std::nullopt;
}

std::optional<std::string> FakeFiles::File(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  return it == entries_.end() ? std::nullopt : it->second;
}

bool FakeFiles::Exists(const std::string& path) const {
  std::lock_guard lock(mu_);
  return entries_.contains(path);
}

Response FakeFiles::handle(const RecordedRequest& r) {
  const std::string route = r.path.substr(mount_.size());
  if (r.method == "GET" && route == "/info") {
    return Response::Json(200, fmt::format(R"({{"home":"{}"}})", home_));
  }
  if (!route.starts_with("/fs/")) return Response::Text(404, "no such route");
  auto decoded = base::PathUnescape(route.substr(3));
  if (!decoded) return Response::Text(400, "bad path");
  std::string path = *decoded;
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();

  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (r.method == "PROPFIND") {
    if (it == entries_.end()) return Response::Text(404, "Not Found");
    std::vector<std::string> listed{path};
    if (r.HeaderValue("Depth").value_or("1") != "0" && !it->second) {
      const std::string prefix = path == "/" ? "/" : path + "/";
      for (const auto& [p, content] : entries_) {
        if (p != path && p.starts_with(prefix) && p.find('/', prefix.size()) == std::string::npos) {
          listed.push_back(p);
        }
      }
    }
    std::string body = R"(<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">)";
    for (const std::string& p : listed) {
      const bool folder = !entries_.at(p).has_value();
      body += fmt::format("<D:response><D:href>{}{}</D:href></D:response>", xmlText(escaped(p)),
                          folder && p != "/" ? "/" : "");
    }
    body += "</D:multistatus>";
    return Response{.status = 207,
                    .headers = {{"Content-Type", "application/xml; charset=utf-8"}},
                    .body = std::move(body)};
  }
  if (r.method == "GET") {
    if (it == entries_.end() || !it->second) return Response::Text(404, "Not Found");
    return Response{.status = 200, .body = *it->second};
  }
  if (r.method == "MKCOL") {
    if (it != entries_.end()) return Response::Text(405, "Method Not Allowed");
    if (!entries_.contains(parentOf(path))) return Response::Text(409, "Conflict");
    entries_[path] = std::nullopt;
    return Response{.status = 201};
  }
  if (r.method == "DELETE") {
    if (it == entries_.end()) return Response::Text(404, "Not Found");
    const std::string prefix = path + "/";
    std::erase_if(entries_,
                  [&](const auto& e) { return e.first == path || e.first.starts_with(prefix); });
    return Response{.status = 204};
  }
  if (r.method == "MOVE") {
    if (it == entries_.end()) return Response::Text(404, "Not Found");
    const std::string dest = r.HeaderValue("Destination").value_or("");
    if (!dest.starts_with(mount_ + "/fs/")) return Response::Text(502, "Bad Gateway");
    auto to = base::PathUnescape(dest.substr(mount_.size() + 3));
    if (!to || !entries_.contains(parentOf(*to))) return Response::Text(409, "Conflict");
    const bool existed = entries_.contains(*to);
    if (existed && r.HeaderValue("Overwrite").value_or("T") == "F") {
      return Response::Text(412, "Precondition Failed");
    }
    std::map<std::string, std::optional<std::string>> moved;
    const std::string prefix = path + "/";
    std::erase_if(entries_, [&](const auto& e) {
      if (e.first != path && !e.first.starts_with(prefix)) return false;
      moved[*to + e.first.substr(path.size())] = e.second;
      return true;
    });
    for (auto& [p, c] : moved) entries_[p] = std::move(c);
    return Response{.status = existed ? 204 : 201};
  }
  return Response::Text(405, "Method Not Allowed");
}

}  // namespace qmtest
