// Feeds raw bytes to the relays' and the file client's rules: the API
// relay's clean path, refusals, allow list and body rule; the file relay's
// path refusal and header rewriting; the lookup route rule, path escaping
// and the listing reader. For any bytes they must not crash, and what they
// let through must keep their promises: a clean path has clean segments,
// rewritten paths stay under the mount, escaping is undone by unescaping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/gotext/url_escape.h"
#include "desktop/internal/bridge/apirelay/rules.h"
#include "desktop/internal/files/engine.h"
#include "desktop/internal/files/relay_rules.h"

namespace {

const qm::files::RelayPlace here{"/local/v1/files/ns/w", "0123456789abcdef0123456789abcdef", 4321};

void apiRules(std::string_view bytes) {
  const auto cut = bytes.find('\n');
  const std::string_view target = bytes.substr(0, cut);
  const std::string_view body = cut == std::string_view::npos ? "" : bytes.substr(cut + 1);
  auto split = qm::apirelay::splitTarget(target);
  if (!split) return;
  for (const std::string& s : split->segments) {
    if (s.empty() || s == "." || s == ".." || s.find('%') != std::string::npos) std::abort();
  }
  (void)qm::apirelay::refusedRule(split->segments, false);
  for (std::string_view method : {"GET", "POST", "PUT", "DELETE"}) {
    if (const auto* row = qm::apirelay::match(method, split->segments)) {
      (void)qm::apirelay::bodyRule(*row, body);
    }
  }
  (void)qm::apirelay::bodyRule(qm::apirelay::Route{"POST", "/x", "Grant"}, bytes);
}

void fileRules(std::string_view bytes) {
  (void)qm::files::pathRefused(bytes);
  auto headers = qm::files::relayRequestHeaders(
      {{"Destination", std::string(bytes)}, {"If", std::string(bytes)}}, here);
  if (headers) {
    for (const auto& [name, value] : *headers) {
      if (name == "Destination" && !value.starts_with(here.mount + "/")) std::abort();
    }
  }
  if (auto location = qm::files::relayLocation(bytes, here)) {
    if (location->find(':') != std::string::npos && !bytes.starts_with(here.mount)) std::abort();
  }
  (void)qm::files::lookupEntry(bytes);
  const std::string escaped = qm::files::escapePath(bytes);
  auto back = base::PathUnescape(escaped);
  if (!back || *back != bytes) std::abort();
  std::size_t at = 0;
  auto names = qm::files::parseNames(
      [&](std::span<char> out) -> base::Expected<std::size_t> {
        const std::size_t n = std::min(out.size(), bytes.size() - at);
        std::copy_n(bytes.data() + at, n, out.data());
        at += n;
        return n;
      },
      1 << 20);
  (void)names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  apiRules(bytes);
  fileRules(bytes);
  return 0;
}
