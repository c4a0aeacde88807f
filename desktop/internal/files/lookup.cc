/*
 * Makes single, bounded queries to a workstation: a PROPFIND on one entry under "/fs/", or a GET
 * of "/info". Engine::Lookup checks the target's names and then the method and route before it
 * sends anything, and gathers the body up to a byte limit. The status is passed on as it came, so
 * an error status is still an answer.
 */
#include <vector>

#include "base/gotext/url_escape.h"
#include "desktop/internal/files/engine.h"
#include "desktop/internal/files/errors.h"
#include "desktop/internal/files/relay_rules.h"

namespace qm::files {

bool lookupEntry(std::string_view route) {
  // The root needs its own case, since the empty element after "/fs/" would be refused below.
  if (route == "/fs/") return true;
  if (!route.starts_with("/fs/")) return false;
  for (char c : route) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes of multi-byte characters are never below 0x80, so a byte test
    // is a character test.
    if (c == '?' || c == '#' || c == '\\' || b < 33 || b == 127) return false;
  }
  std::string_view rest = route.substr(4);
  while (true) {
    const auto slash = rest.find('/');
    // Each element is decoded before it is judged, so "%2e%2e" is refused like ".." and "%2F" like
    // a slash. "/fs/a/" is refused for its empty last element.
    auto element = base::PathUnescape(rest.substr(0, slash));
    if (!element || element->empty() || *element == "." || *element == ".." ||
        element->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

base::Expected<LookupAnswer> Engine::Lookup(const base::Context& ctx, const Target& target,
                                            std::string_view method, std::string_view route) {
  if (!ValidName(target.Namespace) || !ValidName(target.Workstation)) {
    return base::Fail(errBadName);
  }
  std::vector<relaywire::Field> headers;
  if (method == "PROPFIND" && lookupEntry(route)) {
    headers = {{"Depth", "0"}, {"X-Quarrymint-File-Lookup", "1"}};
  } else if (method == "GET" && route == "/info") {
    headers = {{"Accept", "application/json"}};
  } else {
    return base::Fail(errLookupRefused);
  }
  auto [bounded, cancel] = base::WithTimeout(ctx, lookupBound);
  base::Defer end(cancel);
  auto ex = doRequest(bounded, target, method, route, headers);
  if (!ex) return base::Fail(errLookupUnanswered);
  LookupAnswer answer{(*ex)->Status(), (*ex)->Header("Content-Type"), ""};
  std::vector<char> buf(16384);
  while (answer.body.size() <= lookupBytes) {
    auto n = (*ex)->Read(buf);
    if (!n) return base::Fail(errLookupUnanswered);
    if (*n == 0) return answer;
    // At most one byte past lookupBytes is kept, just enough to end the loop and tell a body that
    // is too long from one that fits exactly.
    answer.body.append(buf.data(), std::min(*n, lookupBytes + 1 - answer.body.size()));
  }
  return base::Fail(errLookupTooLong);
}

}  // namespace qm::files
