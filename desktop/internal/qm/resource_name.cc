/*
 * Checks a name byte by byte against fixed ASCII ranges, independent of the locale.
 */
#include "desktop/internal/qm/resource_name.h"

#include <algorithm>

namespace qm {

namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool ValidResourceName(std::string_view name) {
  // The empty test must come before front and back, which need at least one byte.
  if (name.empty() || name.size() > 253) return false;
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  return std::ranges::all_of(name, [](char c) { return alnum(c) || c == '.' || c == '-'; });
}

}  // namespace qm
