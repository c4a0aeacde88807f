// The resource-name rule for names that come from the daemon or the page and
// reach the tool as single arguments: a value that breaks it is refused
// before any argv is built, so it can never be read as one of the tool's
// options ("-x", "--help").
//
//   if (!qm::ValidResourceName(id)) return Refuse(id);
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_QM_RESOURCE_NAME_H_
#define DESKTOP_INTERNAL_QM_RESOURCE_NAME_H_

#include <string_view>

namespace qm {

// 1 to 253 bytes of lower-case ASCII letters, digits, "." and "-", with a
// letter or digit at both ends.
bool ValidResourceName(std::string_view name);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_RESOURCE_NAME_H_
