/*
 * Puts the namespace and the name through the same test and returns one shared error, whichever of
 * them fails.
 */
#include "desktop/internal/qm/session_name.h"

namespace qm {
namespace {

// The empty test must come first, since front() on an empty view is undefined.
bool usable(std::string_view part) { return !part.empty() && part.front() != '-'; }

}  // namespace

base::Expected<> CheckSessionName(std::string_view ns, std::string_view name) {
  if (!usable(ns) || !usable(name)) return base::Fail(ErrSessionNameUnusable);
  return {};
}

}  // namespace qm
