// The messages the shell itself sends the core. They carry no "id", so the
// core answers none of them.
//
//   on_message(std::string(kQuitAppEnvelope));
//   on_message(NoticeChosenEnvelope(id));  // {"fn":"noticeChosen","args":["<id>"]}
//
// Thread-safety: pure.
#ifndef DESKTOP_INTERNAL_SHELL_ENVELOPE_H_
#define DESKTOP_INTERNAL_SHELL_ENVELOPE_H_

#include <string>
#include <string_view>

namespace qm::shell {

inline constexpr char kQuitAppEnvelope[] = R"({"fn":"quitApp"})";
inline constexpr char kCheckForUpdatesEnvelope[] = R"({"fn":"checkForUpdatesFromMenu"})";

// {"fn":"noticeChosen","args":[id]} with the standard JSON escaping of id.
// An id that is not valid UTF-8 has its bad bytes replaced.
std::string NoticeChosenEnvelope(std::string_view id);

}  // namespace qm::shell

#endif  // DESKTOP_INTERNAL_SHELL_ENVELOPE_H_
