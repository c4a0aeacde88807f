/*
 * Finds a name outside a set of taken ones by putting a counter before the extension, so a taken
 * "a.tar.gz" becomes "a (2).tar.gz".
 */
#include <fmt/format.h>

#include "desktop/internal/files/engine.h"

namespace qm::files {

std::size_t extensionStart(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading or trailing dot starts no extension: ".profile" becomes ".profile (2)".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return name.size();
  const auto tar = name.rfind(".tar.");
  if (tar != std::string_view::npos && tar > 0) return tar;
  return dot;
}

std::string FreeName(std::string_view name, const std::set<std::string>& taken) {
  if (!taken.contains(std::string(name))) return std::string(name);
  const std::size_t at = extensionStart(name);
  const std::string_view stem = name.substr(0, at);
  const std::string_view ext = name.substr(at);
  // Ends because the set is finite.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    if (!taken.contains(candidate)) return candidate;
  }
}

}  // namespace qm::files
