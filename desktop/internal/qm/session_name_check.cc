#include "desktop/internal/qm/session_name_check.h"

namespace qm {
namespace {

bool usablePart(std::string_view part) { return !part.empty() && part.front() != '-'; }

}  // namespace

bool usableSessionName(std::string_view ns, std::string_view name) {
  return usablePart(ns) && usablePart(name);
}

base::Expected<> checkSessionName(std::string_view ns, std::string_view name) {
  if (usableSessionName(ns, name)) return {};
  return base::Fail(ErrUnusableSessionName);
}

}  // namespace qm
