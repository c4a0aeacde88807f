// The check every session name from the page passes before it reaches the
// daemon or the tool: a namespace or name that is empty, or that begins
// with "-" (which the tool would read as one of its options), is refused.
//
//   if (auto usable = qm::CheckSessionName(ns, name); !usable) return Refuse(usable.error());
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_QM_SESSION_NAME_H_
#define DESKTOP_INTERNAL_QM_SESSION_NAME_H_

#include <string_view>

#include "base/error.h"

namespace qm {

inline const base::Error ErrSessionNameUnusable{"the session has no usable namespace and name"};

// Nothing when both are usable; else ErrSessionNameUnusable.
base::Expected<> CheckSessionName(std::string_view ns, std::string_view name);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_NAME_H_
