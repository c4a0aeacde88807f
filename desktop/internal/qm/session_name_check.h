// The check every session command makes before it asks the daemon or runs
// the tool: the namespace and name go into request paths and into the
// tool's arguments (before "-n"), so one that breaks SafeToolArgument (empty,
// read as an option, or holding a control character) is refused first.
//
//   if (auto bad = qm::checkSessionName(ns, name); !bad) return Fail(bad.error());
//   if (!qm::usableSessionName(ns, name)) return RefusedResult();
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_SESSION_NAME_CHECK_H_
#define DESKTOP_INTERNAL_QM_SESSION_NAME_CHECK_H_

#include <string_view>

#include "base/error.h"

namespace qm {

// The refusal of a session whose namespace or name cannot be used.
inline const base::Error ErrUnusableSessionName{"the session has no usable namespace and name"};

// Both the namespace and the name pass SafeToolArgument.
bool usableSessionName(std::string_view ns, std::string_view name);

// Nothing when usableSessionName holds; ErrUnusableSessionName otherwise.
base::Expected<> checkSessionName(std::string_view ns, std::string_view name);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_NAME_CHECK_H_
