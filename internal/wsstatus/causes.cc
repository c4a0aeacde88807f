/*
 * Joins a fixed table of failure causes with three pairs of opening and closing text, giving three
 * maps from cause to finished sentence. causeWordsFor() holds the words, and sentences() walks it
 * once for each family, so a cause added there appears in all three maps. Each map and pattern is
 * a function-local static, built on the first call and handed out by reference.
 */
#include "internal/wsstatus/causes.h"

#include <re2/re2.h>

#include <map>
#include <string>
#include <string_view>

namespace qm::wsstatus {
namespace {

// Only the "; " between the two parts is added here, so prefix must end with a space and suffix
// must begin with one. For "disk-full" the middle reads "the workstation's disk is full; free
// space on the workstation, or give it a larger disk".
causeMessages sentences(std::string_view prefix, std::string_view suffix) {
  causeMessages out;
  for (const auto& [cause, words] : causeWordsFor()) {
    std::string sentence(prefix);
    sentence += words.what;
    sentence += "; ";
    sentence += words.remedy;
    sentence += suffix;
    out.emplace(cause, std::move(sentence));
  }
  return out;
}

constexpr std::string_view kTroubleshoot = " (run qm troubleshoot for the failing step)";

}  // namespace

// std::less<> lets callers look up a string_view without building a std::string. A cause that is
// not listed has no entry, so use find() and handle end().
const std::map<std::string, causeWords, std::less<>>& causeWordsFor() {
  static const std::map<std::string, causeWords, std::less<>> words = {
      {"disk-full",
       {"the workstation's disk is full",
        "free space on the workstation, or give it a larger disk"}},
      {"permission-denied",
       {"a configuration step was denied permission",
        "check the file and user permissions the step needs"}},
      {"read-only-filesystem",
       {"a configuration step tried to write to a read-only filesystem",
        "check how the workstation's filesystems are mounted"}},
      {"network-unreachable",
       {"a configuration step could not reach the network",
        "check the workstation's DNS and outbound network access"}},
      {"step-timeout",
       {"a configuration step ran past its time limit",
        "raise the step's timeout, or make the step finish sooner"}},
      {"quarrymint-only-secret",
       {"the configuration names a Secret that is Quarrymint-only, so it is never delivered to a "
        "workstation",
        "take the reference out of the configuration"}},
  };
  return words;
}

const causeMessages& configFailedCauseMessages() {
  // Building this calls causeWordsFor(), which completes the word table first, whichever accessor
  // a caller reaches first.
  static const causeMessages messages =
      sentences("the in-VM agent reports its configuration keeps failing because ", kTroubleshoot);
  return messages;
}

const causeMessages& configNotCompletingCauseMessages() {
  static const causeMessages messages = sentences(
      "the in-VM agent reports a configuration pass that has not finished within the "
      "grace period, and its last attempt failed because ",
      kTroubleshoot);
  return messages;
}

const causeMessages& configNotWrittenCauseMessages() {
  static const causeMessages messages =
      sentences("configuration updates have not reached this workstation for some time because ",
                " (see status.configPull)");
  return messages;
}

const re2::RE2& lowerBeforeCapitalPattern() {
  // In "diskFull" this matches "kF" with "k" and "F" as separate groups, so a replacement can put
  // a separator between them.
  static const re2::RE2 pattern("([a-z0-9])([A-Z])");
  return pattern;
}

const re2::RE2& capitalRunPattern() {
  // The greedy run gives back its last capital to the second group: "DNSError" matches as "DNS"
  // and "Er", a boundary the other pattern cannot see because both letters there are capitals.
  static const re2::RE2 pattern("([A-Z]+)([A-Z][a-z])");
  return pattern;
}

}  // namespace qm::wsstatus
