/*
 * Asks SafeToolArgument about both parts and turns a no into one shared error; checkSessionName
 * adds no rule of its own, so both forms agree.
 */
#include "desktop/internal/qm/session_name_check.h"

#include "desktop/internal/qm/tool_argument.h"

namespace qm {

bool usableSessionName(std::string_view ns, std::string_view name) {
  return SafeToolArgument(ns) && SafeToolArgument(name);
}

base::Expected<> checkSessionName(std::string_view ns, std::string_view name) {
  if (usableSessionName(ns, name)) return {};
  return base::Fail(ErrUnusableSessionName);
}

}  // namespace qm
