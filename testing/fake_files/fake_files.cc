/*
 * Answers file requests for one mount from memory, with handle as the single entry point: it tries
 * scripted answers first, then uploads, then /info, then the tree under /fs/. The tree is a flat
 * map from absolute path to content, where an empty optional marks a folder, so parents and
 * children are found by comparing path strings. Uploaded bytes gather in uploads_ until
 * commitLocked moves them into the tree. One non-recursive mutex guards the tree, the uploads and
 * the scripts; the Locked helpers and handleUpload expect the caller to hold it.
 */
#include "testing/fake_files/fake_files.h"

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/crypto/encoding.h"

#include "base/gotext/url_escape.h"

namespace qmtest {

namespace {

// "/home/u" gives "/home", while "/home", "/" and a path without a slash all give "/". The root
// being its own parent is what lets a walk upwards come to an end.
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Segments are escaped one at a time and the slashes put back as they are, so they still separate
// folders. For the last segment slash is npos, and the oversized length makes substr take the
// rest.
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

// Working character by character keeps the ampersand of an inserted entity from being escaped
// again.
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
  // The handler holds a plain this pointer, so the object must stay alive for as long as the
  // daemon can call it. The slash ending the prefix keeps a mount for "w1" from catching requests
  // for "w10", and means that every route handle sees starts with a slash.
  daemon.Handle(Route::Prefix("", mount_ + "/"),
                [this](const RecordedRequest& r) { return handle(r); });
}

void FakeFiles::addParentsLocked(const std::string& path) {
  // The walk stops at the first ancestor already present, so existing entries are not overwritten.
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

// The quotes are part of the tag, as HTTP requires. std::hash is only stable within one run of a
// program, so tests should compare with Tag and not with a stored value.
std::string FakeFiles::Tag(const std::string& content) {
  return fmt::format("\"{:x}\"", std::hash<std::string>{}(content));
}

void FakeFiles::Script(std::string method, std::string routePrefix, Response r) {
  std::lock_guard lock(mu_);
  scripts_.push_back({std::move(method), std::move(routePrefix), std::move(r)});
}

void FakeFiles::HoldCommits(bool hold) {
  std::lock_guard lock(mu_);
  holdCommits_ = hold;
}

std::map<std::string, std::string> FakeFiles::Uploads() const {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> out;
  for (const auto& [id, u] : uploads_) out[id] = u.data;
  return out;
}

// An existing destination is replaced only when it is a file and etag is its current tag. A
// folder, or a missing, empty or outdated tag, answers "conflict" and leaves both the tree and the
// upload as they were, so the client can commit again with the tag it was given or another
// destination.
Response FakeFiles::commitLocked(const std::string& id, const std::string& destination,
                                 std::optional<std::string> etag) {
  auto it = entries_.find(destination);
  if (it != entries_.end()) {
    const bool folder = !it->second.has_value();
    const std::string tag = folder ? "" : Tag(*it->second);
    if (folder || !etag || etag->empty() || *etag != tag) {
      nlohmann::json doc{{"state", "conflict"}, {"etag", tag}, {"kind", folder ? "folder" : "file"}};
      return Response::Json(200, doc.dump());
    }
  }
  // Folders on the way are made, as a daemon putting a file in place does.
  addParentsLocked(destination);
  entries_[destination] = uploads_[id].data;
  // This must come last: when the commit was asked with GET, destination refers to a string inside
  // the record erased here.
  uploads_.erase(id);
  return Response::Json(200, R"({"state":"committed"})");
}

Response FakeFiles::handleUpload(const RecordedRequest& r, const std::string& route) {
  std::string rest = route.substr(std::string_view("/uploads/").size());
  if (r.method == "POST" && rest.empty()) {
    std::string folder, relative;
    // Kept in a variable because meta and pair are views into it throughout the loop.
    const std::string metaText = r.HeaderValue("Upload-Metadata").value_or("");
    std::string_view meta = metaText;
    while (!meta.empty()) {
      const auto comma = meta.find(',');
      std::string_view pair = meta.substr(0, comma);
      const auto blank = pair.find(' ');
      // Each pair is a key, a blank and a base64 value. A folder of "/home/u/" and a relative-path
      // of "a.txt" end up as the destination "/home/u/a.txt". A value that fails to decode is
      // skipped.
      auto value = base::Base64Decode(blank == std::string_view::npos ? "" : pair.substr(blank + 1));
      if (pair.starts_with("folder ") && value) folder = *value;
      if (pair.starts_with("relative-path ") && value) relative = *value;
      meta = comma == std::string_view::npos ? std::string_view() : meta.substr(comma + 1);
    }
    // Avoids a double slash in the join below. The folder "/" becomes empty, which still gives
    // "/a.txt".
    if (folder.ends_with('/')) folder.pop_back();
    // The counter only grows, so the first id is "up1" and an id is not given out again after its
    // upload is gone.
    const std::string id = fmt::format("up{}", ++nextUpload_);
    uploads_[id] = upload{std::stoll(r.HeaderValue("Upload-Length").value_or("0")),
                          folder + "/" + relative, ""};
    return Response{.status = 201, .headers = {{"Location", mount_ + "/uploads/" + id}}};
  }
  bool commit = false;
  if (rest.ends_with("/commit")) {
    rest.resize(rest.size() - 7);
    commit = true;
  }
  auto it = uploads_.find(rest);
  if (it == uploads_.end()) return Response::Text(404, "Not Found");
  upload& u = it->second;
  if (commit && r.method == "GET") {
    // With a length of 10 and 4 bytes received the state is pending; it can be decided once the
    // tenth byte is in and commits are not held.
    if (holdCommits_ || static_cast<std::int64_t>(u.data.size()) < u.length) {
      return Response::Json(200, R"({"state":"pending"})");
    }
    return commitLocked(rest, u.destination, std::nullopt);
  }
  if (commit && r.method == "POST") {
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so ends in the 400 below.
    auto doc = nlohmann::json::parse(r.body, nullptr, false);
    if (!doc.is_object()) return Response::Text(400, "bad commit");
    return commitLocked(rest, doc.value("destination", ""), doc.value("etag", ""));
  }
  // Reads the size at each call, so PATCH compares with the offset before appending and reports
  // the one after it.
  const auto offset = [&] { return std::to_string(u.data.size()); };
  if (r.method == "HEAD") {
    return Response{.status = 200,
                    .headers = {{"Upload-Offset", offset()},
                                {"Upload-Length", std::to_string(u.length)}}};
  }
  if (r.method == "PATCH") {
    if (r.HeaderValue("Upload-Offset").value_or("") != offset()) {
      return Response::Text(409, "offset mismatch");
    }
    u.data += r.body;
    return Response{.status = 204, .headers = {{"Upload-Offset", offset()}}};
  }
  if (r.method == "DELETE") {
    uploads_.erase(it);
    return Response{.status = 204};
  }
  return Response::Text(405, "Method Not Allowed");
}

Response FakeFiles::handle(const RecordedRequest& r) {
  const std::string route = r.path.substr(mount_.size());
  {
    // The block ends before the tree is touched because mu_ is locked again further down, and
    // locking it twice on one thread is not allowed.
    std::lock_guard lock(mu_);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      if (it->method == r.method && route.starts_with(it->prefix)) {
        // The answer is moved out first, since erasing destroys the element that holds it.
        Response answer = std::move(it->response);
        scripts_.erase(it);
        return answer;
      }
    }
    if (route.starts_with("/uploads/")) return handleUpload(r, route);
  }
  if (r.method == "GET" && route == "/info") {
    return Response::Json(200, fmt::format(R"({{"home":"{}"}})", home_));
  }
  if (!route.starts_with("/fs/")) return Response::Text(404, "no such route");
  // Dropping three characters removes "/fs" but keeps the slash: "/fs/home/u" becomes "/home/u".
  auto decoded = base::PathUnescape(route.substr(3));
  if (!decoded) return Response::Text(400, "bad path");
  std::string path = *decoded;
  // Listed folders carry a trailing slash but the map's keys do not, so it is removed here, except
  // for the root.
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();

  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (r.method == "PROPFIND") {
    if (it == entries_.end()) return Response::Text(404, "Not Found");
    std::vector<std::string> listed{path};
    if (r.HeaderValue("Depth").value_or("1") != "0" && !it->second) {
      const std::string prefix = path == "/" ? "/" : path + "/";
      for (const auto& [p, content] : entries_) {
        // Only direct children pass. For "/home" the prefix is "/home/": "/home/u" is listed,
        // "/home/u/docs" has a further slash, and "/homes" lacks the prefix.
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
    const std::string& content = *it->second;
    const std::string tag = Tag(content);
    auto range = r.HeaderValue("Range");
    if (!range) return Response{.status = 200, .headers = {{"ETag", tag}}, .body = content};
    // A missing If-Match defaults to the current tag and so passes. The header is looked at only
    // for range requests.
    if (r.HeaderValue("If-Match").value_or(tag) != tag) {
      return Response::Text(412, "Precondition Failed");
    }
    // Skips "bytes=" and reads digits up to the dash, so "bytes=4-" gives 4. The answer runs to
    // the end of the file whatever follows the dash; for 10 bytes that is "bytes 4-9/10".
    const std::size_t from = std::stoull(range->substr(6));
    // Also catches each range on an empty file, so size() - 1 below cannot wrap around.
    if (from >= content.size()) {
      return Response{.status = 416,
                      .headers = {{"Content-Range", fmt::format("bytes */{}", content.size())}}};
    }
    return Response{.status = 206,
                    .headers = {{"ETag", tag},
                                {"Content-Range", fmt::format("bytes {}-{}/{}", from,
                                                              content.size() - 1, content.size())}},
                    .body = content.substr(from)};
  }
  if (r.method == "MKCOL") {
    if (it != entries_.end()) return Response::Text(405, "Method Not Allowed");
    // Unlike AddFolder and a commit, MKCOL does not create missing parents.
    if (!entries_.contains(parentOf(path))) return Response::Text(409, "Conflict");
    entries_[path] = std::nullopt;
    return Response{.status = 201};
  }
  if (r.method == "DELETE") {
    if (it == entries_.end()) return Response::Text(404, "Not Found");
    // The added slash keeps a delete of "/a" from taking "/ab" with it.
    const std::string prefix = path + "/";
    std::erase_if(entries_,
                  [&](const auto& e) { return e.first == path || e.first.starts_with(prefix); });
    return Response{.status = 204};
  }
  if (r.method == "MOVE") {
    if (it == entries_.end()) return Response::Text(404, "Not Found");
    const std::string dest = r.HeaderValue("Destination").value_or("");
    // The header is compared as a bare path, so a full URL with scheme and host gets the 502 as
    // well.
    if (!dest.starts_with(mount_ + "/fs/")) return Response::Text(502, "Bad Gateway");
    auto to = base::PathUnescape(dest.substr(mount_.size() + 3));
    if (!to || !entries_.contains(parentOf(*to))) return Response::Text(409, "Conflict");
    // Noted before the move, because afterwards the target exists in either case and 201 could not
    // be told from 204.
    const bool existed = entries_.contains(*to);
    if (existed && r.HeaderValue("Overwrite").value_or("T") == "F") {
      return Response::Text(412, "Precondition Failed");
    }
    // Renamed entries are collected here and inserted only after the erase pass, so the map does
    // not gain keys while it is being walked. Moving "/a" to "/b" turns "/a/x" into "/b" plus
    // "/x".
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
