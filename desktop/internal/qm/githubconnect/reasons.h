// The injection reasons document carried in the program.
#ifndef DESKTOP_INTERNAL_QM_GITHUBCONNECT_REASONS_H_
#define DESKTOP_INTERNAL_QM_GITHUBCONNECT_REASONS_H_

#include <string>
#include <vector>

namespace qm::githubconnect {

// The document's connectReasons, parsed on first use; a document that does
// not parse ends the program with its error.
const std::vector<std::string>& connectReasons();

}  // namespace qm::githubconnect

#endif  // DESKTOP_INTERNAL_QM_GITHUBCONNECT_REASONS_H_
