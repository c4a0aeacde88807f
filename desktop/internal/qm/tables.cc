/*
 * Hands out fixed lookup tables and compiled RE2 patterns, each held in a function-local static.
 * The language runs such an initializer once even when threads race for the first call, so callers
 * need neither a lock nor a set-up step. The objects are allocated and not deleted, so a returned
 * reference stays valid until the process ends, static destructors included. IsPaletteID does its
 * own matching; the other functions leave the searching to the caller.
 */
#include "desktop/internal/qm/tables.h"

#include <re2/re2.h>

namespace qm {

const TextTable& modelPhaseLabels() {
  static const auto* const table = new TextTable{
      {"Pending", "Waiting to start"}, {"Downloading", "Downloading"}, {"Loading", "Loading"},
      {"Checking", "Checking"},        {"Serving", "Serving"},         {"Blocked", "Blocked"},
  };
  return *table;
}

const std::set<std::string, std::less<>>& modelFaultReasons() {
  static const auto* const reasons = new std::set<std::string, std::less<>>{
      "NoGPU",
      "InsufficientGPUMemory",
      "RuntimeUnsupported",
      "GPUBackendFailed",
      "ModelDoesNotFit",
      "EngineRefused",
      "RuntimeMissing",
      "DigestMismatch",
      "ConformanceFailed",
      "MTPHeadMissing",
      "PlatformUnsupported",
      "LicenseNotAccepted",
  };
  return *reasons;
}

const re2::RE2& paletteIDRe() {
  static const auto* const re = new re2::RE2("^[a-z][a-z0-9-]{0,31}$");
  return *re;
}

// PartialMatch alone would accept an identifier inside longer text; the ^ and $ in the pattern
// make this a check of the whole id.
bool IsPaletteID(std::string_view id) { return re2::RE2::PartialMatch(id, paletteIDRe()); }

const TextTable& runtimeShareHints() {
  static const auto* const table = new TextTable{
      {"users",
       "Every user's home folder, where projects usually live. It holds ~/.quarrymint and ~/.ssh "
       "too."},
      {"volumes", "External drives and network shares."},
      {"private", "System folders such as /private/etc and /private/tmp."},
      {"private-var-folders",
       "Temporary folders ($TMPDIR), at /var/folders in the VM. With this off, a docker run -v "
       "source under $TMPDIR is an empty folder in the container."},
  };
  return *table;
}

const re2::RE2& planHashLine() {
  // RE2 has no lookahead, so the last group uses up one non-hex character or meets the end of the
  // text. A thirteenth digit fits neither, so a longer hash fails instead of being cut to 12
  // digits.
  static const auto* const re = new re2::RE2("Plan hash: ([0-9a-f]{12})(?:[^0-9a-f]|$)");
  return *re;
}

const re2::RE2& terminalEndMismatchRE() {
  static const auto* const re =
      new re2::RE2(re2::RE2::QuoteMeta("this session's terminal server speaks protocol version ") +
                   R"((\d+) and this qm speaks version (\d+))");
  return *re;
}

const re2::RE2& terminalEndNotRunningRE() {
  // Anchored, unlike the mismatch pattern, so any words ahead of the sentence must be removed
  // before matching.
  static const auto* const re = new re2::RE2(
      R"(^this session is (\w+))" + re2::RE2::QuoteMeta(", and attaching needs it Running"));
  return *re;
}

const TextTable& markWhy() {
  static const auto* const table = new TextTable{
      {"cap", "Its record is full, so new output is not recorded."},
      {"write-failed", "A write to its record failed, so new output is not recorded."},
      {"crashed", "Its session's server stopped, so its record ends there."},
      {"older-build",
       "This session's build cannot record. Upgrade the session to record, which starts its "
       "panes again."},
      {"older-agent",
       "This workstation's agent cannot record. It records once the agent is updated."},
  };
  return *table;
}

}  // namespace qm
