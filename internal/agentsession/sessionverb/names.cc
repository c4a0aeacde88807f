// Generated session names: a workstation or pool name with a random suffix.
#include <string>

#include "base/crypto/random.h"
#include "internal/agentsession/sessionverb/sessionverb.h"

namespace qm::sessionverb {

// A failed read of randomness is returned with its cause, never replaced by a weaker suffix.
base::Expected<std::string> NameSuffix() {
  auto hex = base::RandomHex(NameSuffixBytes);
  if (!hex) {
    return base::Fail("could not read the randomness a generated session name needs",
                      hex.error());
  }
  return *hex;
}

std::string GeneratedName(std::string_view anchor, std::string_view suffix) {
  // Room for the stem within NameMaxLen, less the "-" between.
  constexpr std::ptrdiff_t kStemRoom = static_cast<std::ptrdiff_t>(NameMaxLen) - 1;
  // Signed on purpose, since a long suffix can push this below zero. With a limit of 20 and a
  // suffix of 6, 13 characters remain for the stem.
  std::ptrdiff_t keep = kStemRoom - static_cast<std::ptrdiff_t>(suffix.size());
  std::string_view stem = keep < 0 ? std::string_view() : anchor.substr(0, static_cast<std::size_t>(keep));
  while (!stem.empty() && (stem.back() == '-' || stem.back() == '.')) stem.remove_suffix(1);
  // With no stem left the suffix stands alone, so the name does not start with a dash.
  if (stem.empty()) return std::string(suffix);
  return std::string(stem) + "-" + std::string(suffix);
}

bool Collided(std::string_view reason) {
  return reason == "AlreadyExists" || reason == "BeingDeleted";
}

// Only a name collision sets a flag: the first below NameAttempts, the second from there on.
RedrawDecision Redraw(int attempt, std::string_view reason) {
  if (!Collided(reason)) return {};
  return attempt < NameAttempts ? RedrawDecision{true, false} : RedrawDecision{false, true};
}

}  // namespace qm::sessionverb
