// What the programs that show local bindings say about them, shared so that
// they all word them alike.
//
//   std::string machine = qm::bindingstatus::MachineWord("linux");  // "This PC"
//
// Thread-safety: pure functions.
#ifndef INTERNAL_BINDINGSTATUS_BINDINGSTATUS_H_
#define INTERNAL_BINDINGSTATUS_BINDINGSTATUS_H_

#include <string>
#include <string_view>

namespace qm::bindingstatus {

// How this computer is named where a binding's far end is this computer:
// "This Mac" for the platform word "darwin", "This PC" for any other.
std::string MachineWord(std::string_view goos);

}  // namespace qm::bindingstatus

#endif  // INTERNAL_BINDINGSTATUS_BINDINGSTATUS_H_
