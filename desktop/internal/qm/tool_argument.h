// The rule for a value that reaches the companion tool as one argument and
// has no format of its own here: a session's name or namespace from a
// listing, a URL request id, a control plane's name. What could change the
// command is refused: an empty value, one the tool would read as an option,
// and a control character (which would also break the log line it is
// written on). Everything else the daemon can list passes, capitals, dots,
// "_" and long names included.
//
//   if (!qm::SafeToolArgument(id)) return Refuse(id);
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_QM_TOOL_ARGUMENT_H_
#define DESKTOP_INTERNAL_QM_TOOL_ARGUMENT_H_

#include <string_view>

namespace qm {

// Not empty, no leading "-", no byte below 0x20 and no 0x7f.
bool SafeToolArgument(std::string_view value);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TOOL_ARGUMENT_H_
