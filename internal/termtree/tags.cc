/*
 * Extracts project names from a session's labels and decides which names are acceptable. Tags
 * walks the run of keys under the project prefix and passes the rest of each key to
 * ProjectNameFault, which applies componentFault first and then a narrower ASCII alphabet. The
 * fault functions return true for a bad name.
 */
#include "internal/termtree/tags.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/gotext/space.h"
#include "base/gotext/utf8.h"
#include "internal/termtree/label_domain.h"

namespace qm::termtree {
namespace {

// C0 and C1 controls, the control characters of the Latin-1 range.
bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7f && r <= 0x9f); }

// Explicit ranges keep the answer independent of the locale and refuse each byte of a multi-byte
// UTF-8 character.
bool isProjectByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool componentFault(std::string_view name) {
  if (name.empty() || name == "@") return true;
  // White space and controls beyond ASCII take several bytes, so the name is decoded rune by rune
  // instead of being scanned by byte.
  for (std::string_view rest = name; !rest.empty();) {
    const base::DecodedRune r = base::DecodeRune(rest);
    if (base::IsSpace(r.rune) || isControl(r.rune)) return true;
    rest.remove_prefix(r.width);
  }
  if (name.find_first_of("/\\~^:?*[") != std::string_view::npos) return true;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) {
    return true;
  }
  return name.starts_with('.') || name.starts_with('-') || name.ends_with('.') ||
         name.ends_with(".lock");
}

bool ProjectNameFault(std::string_view name) {
  // For names made only of project bytes, this check adds two refusals the loop below would miss:
  // the empty name and a leading "-".
  if (componentFault(name)) return true;
  for (char c : name) {
    if (!isProjectByte(c)) return true;
  }
  return false;
}

std::vector<std::string> Tags(const std::map<std::string, std::string>& labels) {
  const std::string& prefix = ProjectLabelPrefix();
  std::vector<std::string> projects;
  // std::map keeps its keys in byte order (char_traits compares as unsigned
  // char), and the keys under one prefix are contiguous.
  for (auto it = labels.lower_bound(prefix); it != labels.end(); ++it) {
    const std::string& key = it->first;
    // Matching keys are contiguous, so the first key without the prefix ends the search.
    if (!key.starts_with(prefix)) break;
    std::string_view project = std::string_view(key).substr(prefix.size());
    // The value must be exactly "true"; a refused label is skipped without ending the walk.
    if (it->second != "true" || ProjectNameFault(project)) continue;
    projects.emplace_back(project);
  }
  return projects;
}

}  // namespace qm::termtree
