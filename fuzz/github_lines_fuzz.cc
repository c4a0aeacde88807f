// Feeds arbitrary bytes, as one output line of the connection tool, to both
// line folds and to the address check, checking what must hold for any
// input: no crash, every address an event carries is one the check keeps,
// and the check keeps only the text it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/internal/qm/githubconnect/fold.h"
#include "desktop/internal/qm/githubconnect/githubconnect.h"

namespace {

namespace githubconnect = qm::githubconnect;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckEvent(const std::optional<githubconnect::Event>& e) {
  if (!e) return;
  Check(!e->Phase.empty());
  if (!e->URL.empty()) Check(githubconnect::safeWebURL(e->URL) == e->URL);
  if (e->InstalledOn) Check(e->InstalledOn->size() <= githubconnect::maxInstalledOn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckEvent(githubconnect::foldInstall(line));
  CheckEvent(githubconnect::foldConnect(line));
  std::string url = githubconnect::safeWebURL(line);
  Check(url.empty() || url == line);
  if (!url.empty()) {
    Check(url.find_first_of(" \t\r\n") == std::string::npos);
  }
  return 0;
}
