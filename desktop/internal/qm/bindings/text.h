// The small text rules of the Ports page: how this computer, workstations,
// owners, providers, counts and paths are worded in the document.
//
//   const std::string machine = MachineWord("linux");   // "This PC"
//   const std::string h = here(machine);                 // "this PC"
//   plural(3, "forward");                                // "3 forwards"
//   shortPath("/home/me/.quarrymint/dev/docker.sock");   // "~/…/dev/docker.sock"
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_TEXT_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/internal/qm/bindings/workstation.h"

namespace qm::bindings {

// "This Mac" for "darwin", else "This PC".
std::string MachineWord(std::string_view goos);
// The machine word mid-sentence: "this" and the word without its leading
// "This" ("this PC"), or "this " and the whole word when it has none.
std::string here(std::string_view machine);

// "1 forward", "0 forwards", "2 forwards".
std::string plural(std::int64_t n, std::string_view word);
// The name of a workstation key: what follows the first "/", or the whole
// key when it has none.
std::string shortName(std::string_view key);
// A local path for a narrow column: "\" as "/", and what lies before the
// application's folder in the home folder as "~/…".
std::string shortPath(std::string_view path);
// Where this computer offers a workstation's Docker socket:
// home/.quarrymint/<name>/docker.sock, cleaned; empty without a home folder.
std::string socketPath(std::string_view home, std::string_view workstation);
// "AWS", "GCP", "Azure" whatever their case; any other word as it is.
std::string providerWord(std::string_view provider);
// The short form of an owner's subject: "user:ann@example.com" is "ann";
// an empty one is "someone".
std::string ownerWord(std::string_view subject);
// Where a workstation runs, and for a shared one whose it is.
std::string whereWords(const Workstation& w, std::string_view machine);
// A sentence trimmed, with a capital first letter and a final ".", or ""
// when only blanks were given. Only an ASCII first letter is raised.
std::string capitalSentence(std::string_view sentence);

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_TEXT_H_
