// Words shared by the row and rule-set folds of this package.
#ifndef DESKTOP_INTERNAL_QM_URLOPENS_WORDS_H_
#define DESKTOP_INTERNAL_QM_URLOPENS_WORDS_H_

#include <string>
#include <string_view>
#include <vector>

namespace qm::urlopens {

// "Open", "Queue" or "Ignore" for the action words; empty for any other.
inline std::string actionWord(std::string_view action) {
  if (action == "open") return "Open";
  if (action == "queue") return "Queue";
  if (action == "ignore") return "Ignore";
  return "";
}

inline std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace qm::urlopens

#endif  // DESKTOP_INTERNAL_QM_URLOPENS_WORDS_H_
