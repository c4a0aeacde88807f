// The words a write's result carries when the daemon took the request in but
// its answer never came back. The write may have taken effect, so it is
// neither sent again nor handed to the tool; the user is told to look at
// the next refresh instead.
//
//   if (r.AnswerLost()) ShowHint(r.Reason());  // the sentence, without "\n"
//
// Thread-safety: a constant.
#ifndef DESKTOP_INTERNAL_QM_LOST_ANSWER_H_
#define DESKTOP_INTERNAL_QM_LOST_ANSWER_H_

#include <string_view>

namespace qm {

inline constexpr std::string_view lostAnswerText =
    "The daemon received this request but its answer was lost, so the next refresh shows "
    "whether it took effect.\n";
static_assert(lostAnswerText.size() == 108);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_LOST_ANSWER_H_
