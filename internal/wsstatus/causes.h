// The words for configuration failure causes that the in-workstation agent
// reports, and the sentences built from them.
//
// Each cause has what went wrong and the remedy; three sentence families
// put them in context (a pass that keeps failing, one that does not finish,
// updates that do not arrive):
//
//   const auto& messages = configFailedCauseMessages();
//   if (auto it = messages.find(cause); it != messages.end()) Show(it->second);
//
// Two patterns split identifiers in CamelCase into words: a lower-case
// letter or digit before a capital, and a run of capitals before a capital
// and a lower-case letter.
//
// The maps and patterns are built once, on first use, and never change.
// Package-internal vocabulary shared with the product's other screens.
//
// Thread-safety: the values are const after their thread-safe first build.
#ifndef INTERNAL_WSSTATUS_CAUSES_H_
#define INTERNAL_WSSTATUS_CAUSES_H_

#include <functional>
#include <map>
#include <string>

namespace re2 {
class RE2;
}  // namespace re2

namespace qm::wsstatus {

struct causeWords {
  std::string what{};
  std::string remedy{};
};

using causeMessages = std::map<std::string, std::string, std::less<>>;

const std::map<std::string, causeWords, std::less<>>& causeWordsFor();

// "the in-VM agent reports its configuration keeps failing because <what>;
// <remedy> (run qm troubleshoot for the failing step)".
const causeMessages& configFailedCauseMessages();
// The same for a pass that has not finished within the grace period.
const causeMessages& configNotCompletingCauseMessages();
// "configuration updates have not reached this workstation for some time
// because <what>; <remedy> (see status.configPull)".
const causeMessages& configNotWrittenCauseMessages();

// "([a-z0-9])([A-Z])" and "([A-Z]+)([A-Z][a-z])".
const re2::RE2& lowerBeforeCapitalPattern();
const re2::RE2& capitalRunPattern();

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_CAUSES_H_
