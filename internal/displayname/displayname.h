// The rule for display names that users give their sessions: short, one
// line, no invisible ends.
//
//   if (std::string why = displayname::Refusal(name); !why.empty()) return Refuse(why);
//
// Thread-safety: pure functions.
#ifndef INTERNAL_DISPLAYNAME_DISPLAYNAME_H_
#define INTERNAL_DISPLAYNAME_DISPLAYNAME_H_

#include <string>
#include <string_view>

namespace qm::displayname {

// The most characters (code points) a display name may hold.
inline constexpr int MaxRunes = 64;

// Empty when name is acceptable (an empty name is), else the one sentence
// shown for every refused name.
std::string Refusal(std::string_view name);

}  // namespace qm::displayname

#endif  // INTERNAL_DISPLAYNAME_DISPLAYNAME_H_
