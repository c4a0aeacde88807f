/*
 * Answers list requests by cutting one scripted list into pages. A request's continue token is
 * looked up to find an offset and page index, the items from there are checked and joined, and a
 * token for the next position is issued if items remain. Tokens mean nothing by themselves: the
 * maps guarded by the mutex give them their position, while the script stays constant and is read
 * without locking. Broken scripts come back as 500 answers, not exceptions.
 */
#include "testing/fake_daemon/list_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <nlohmann/json.hpp>
#include <random>

namespace qmtest {
namespace {

using Json = nlohmann::ordered_json;

// Scrambles the issue counter so that tokens look as opaque as a daemon's and
// a client cannot get away with building them itself.
std::uint64_t Mix(std::uint64_t x) {
  // Each step can be undone, so different inputs give different results and two counter values
  // never share a token.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A random start per pager keeps tokens from repeating between runs, so a test cannot hard-code
// one.
std::uint64_t NewSalt() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// A scripted JSON text, or an answer saying which one is broken.
std::expected<Json, Response> ParseScripted(const std::string& text, const std::string& what) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Response::Status(
        500, "InternalError", fmt::format("fake daemon: {} is not JSON: {}", what, e.what())));
  }
}

}  // namespace

ListPager::ListPager(ListScript script) : script_(std::move(script)), salt_(NewSalt()) {}

// Asking again for the same position returns the same token, so a repeated request gets the same
// page. The key includes the page index: offset 6 reached as page 1 or as page 2 needs separate
// tokens, because page metadata and scripted answers go by index.
std::string ListPager::TokenFor(Position next) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(next.offset, next.page);
  if (auto it = known_.find(key); it != known_.end()) return it->second;
  std::string token = fmt::format("{:016x}{:08x}", Mix(salt_ + ++issued_), next.page);
  tokens_.emplace(token, next);
  known_.emplace(key, token);
  return token;
}

Response ListPager::Page(const RecordedRequest& request) {
  std::size_t limit = 0;
  if (auto text = request.QueryValue("limit"); text.has_value() && !text->empty()) {
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, limit);
    // The whole text must be a number that fits: "3x", "-1" and an overflowing value all get a
    // 400.
    if (ec != std::errc() || ptr != end) {
      return Response::Status(400, "BadRequest",
                              fmt::format("invalid limit {:?}: not a count of items", *text));
    }
  }

  Position at;
  if (auto token = request.QueryValue("continue"); token.has_value() && !token->empty()) {
    std::lock_guard lock(mu_);
    auto it = tokens_.find(*token);
    if (it == tokens_.end()) {
      return Response::Status(410, "Expired",
                              "the continue token is not valid or has expired; "
                              "start the list again without it");
    }
    at = it->second;
  }

  // Checked after the limit and token, so a malformed request is still refused on a page with a
  // scripted answer.
  if (auto it = script_.page_answers.find(at.page); it != script_.page_answers.end()) {
    return it->second;
  }

  // With a `max_limit` of 2, requests for 0 or 5 items become 2 and a request for 1 stays 1.
  if (script_.max_limit > 0 && (limit == 0 || limit > script_.max_limit)) limit = script_.max_limit;
  std::size_t begin = std::min(at.offset, script_.items.size());
  std::size_t end =
      limit == 0 ? script_.items.size() : std::min(script_.items.size(), begin + limit);

  // Items go out as scripted, byte for byte, as a daemon writes its objects:
  // a parse and dump would round every number a double cannot hold.
  std::string items = "[";
  for (std::size_t i = begin; i < end; ++i) {
    // The parse only checks the item; the original text is what gets appended.
    auto parsed = ParseScripted(script_.items[i], fmt::format("list item {}", i));
    if (!parsed) return parsed.error();
    if (i > begin) items.push_back(',');
    items.append(script_.items[i]);
  }
  items.push_back(']');

  auto metadata = ParseScripted(script_.metadata, "the list metadata");
  if (!metadata) return metadata.error();
  if (!metadata->is_object()) {
    return Response::Status(500, "InternalError", "fake daemon: the list metadata is no object");
  }
  // For 7 items and a limit of 3, the first page ends at 3 and issues a token for offset 3, page
  // 1; the third ends at 7 and issues none. The lock taken for the lookup is already released, as
  // TokenFor() takes it again.
  if (end < script_.items.size()) {
    (*metadata)["continue"] = TokenFor(Position{end, at.page + 1});
  }
  if (at.page < script_.page_metadata.size()) {
    auto extra = ParseScripted(script_.page_metadata[at.page],
                               fmt::format("the metadata of page {}", at.page));
    if (!extra) return extra.error();
    if (!extra->is_object()) {
      return Response::Status(
          500, "InternalError",
          fmt::format("fake daemon: the metadata of page {} is no object", at.page));
    }
    // update() overwrites equal keys, so merging last lets a page replace even "continue".
    metadata->update(*extra);
  }

  const Json head = {
      {"kind", script_.kind},
      {"apiVersion", script_.api_version},
      {"metadata", std::move(*metadata)},
  };
  // The head's closing brace gives way to the items.
  std::string page = head.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Dropping the final brace leaves the object open for the raw item text, and the last push_back
  // closes it again.
  page.pop_back();
  page.append(",\"items\":").append(items).push_back('}');
  Response answer = Response::Json(200, std::move(page));
  for (const auto& field : script_.headers) answer.headers.push_back(field);
  return answer;
}

}  // namespace qmtest
