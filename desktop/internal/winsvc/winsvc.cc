/*
 * Decides whether a state word is one of six fixed spellings by exact, case-sensitive comparison,
 * so an empty word is rejected.
 */
#include "desktop/internal/winsvc/winsvc.h"

#include <array>
#include <string_view>

namespace qm::winsvc {

bool State::Valid() const {
  static constexpr std::array<std::string_view, 6> kWords = {"missing", "running",  "stopped",
                                                             "unknown", "starting", "stopping"};
  for (std::string_view w : kWords) {
    if (Word == w) return true;
  }
  return false;
}

}  // namespace qm::winsvc
