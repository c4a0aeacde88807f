// Feeds arbitrary bytes to the drop plan as a manifest (the page's JSON)
// and to CheckPath and PathIn as paths. Nothing may crash, and no path that
// the plan accepts, nor any that PathIn answers, may lie outside the drop's
// folder: every accepted place begins with the folder and a "/", and holds
// no "." or ".." part after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/record.h"
#include "desktop/internal/bridge/terminaldrop/terminaldrop.h"

namespace {

const std::string kFolder = "/tmp/qm-drop-fuzz/1";

void mustStayInside(std::string_view rel) {
  auto at = qm::terminaldrop::PathIn(kFolder, rel);
  if (!at) return;
  const std::string& p = *at;
  if (!p.starts_with(kFolder + "/") || p.size() <= kFolder.size() + 1) std::abort();
  std::string_view rest = std::string_view(p).substr(kFolder.size() + 1);
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") std::abort();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  mustStayInside(bytes);
  if (qm::terminaldrop::CheckPath(bytes)) {
    // A path the check passes always has a place inside the folder.
    if (!qm::terminaldrop::PathIn(kFolder, bytes)) std::abort();
  }

  auto m = base::DecodeJSON<qm::terminaldrop::Manifest>(bytes);
  if (!m) return 0;
  auto items = qm::terminaldrop::Plan(*m);
  (void)qm::terminaldrop::Sentence(items ? base::Error("none") : items.error());
  if (!items) return 0;
  if (items->empty()) std::abort();
  std::int64_t total = 0;
  for (const auto& f : m->Files) {
    if (!qm::terminaldrop::CheckPath(f.Path) || f.Size < 0) std::abort();
    total += f.Size;
    if (total > qm::terminaldrop::MaxBytes) std::abort();
    mustStayInside(f.Path);
  }
  for (const auto& folder : m->Folders) {
    if (!qm::terminaldrop::CheckPath(folder)) std::abort();
    mustStayInside(folder);
  }
  for (const auto& item : *items) {
    if (item.empty() || item.find('/') != std::string::npos || item == "." || item == "..") {
      std::abort();
    }
  }
  return 0;
}
