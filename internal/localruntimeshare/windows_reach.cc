// What a Windows runtime reaches of the PC, in the words the settings
// panel shows.
#include <string>

#include "base/json/record.h"
#include "internal/localruntimeshare/localruntimeshare.h"

namespace qm::localruntimeshare {

namespace {

// Begins with a comma and brings its own full stop, so the sentence it is joined to must end
// without one.
constexpr std::string_view kAsYouPrograms = ", and can start Windows programs as you.";

// A runtime that is not running is worded from the organisation's rule
// alone: WSL applies it only at boot.
std::string notRunningReach(const localruntimeshare::OrgLimit& limit) {
  // Tested before the single rules because it satisfies both of them: with Drives and Programs
  // set, the next branch would wrongly say the runtime can start Windows programs.
  if (limit.Drives && limit.Programs) {
    return "Your organization's host-access rule turns off this PC's drives and Windows programs "
           "in the runtime. WSL applies the rule when the runtime boots, so the first run after it "
           "arrived may still have them. Anything that runs as root in the runtime can still mount "
           "a drive by hand and change every file on it as you.";
  }
  // Programs is false from here on, which is why the text may say that the runtime can start
  // Windows programs.
  if (limit.Drives) {
    return "Your organization's host-access rule turns off this PC's drives in the runtime, and it "
           "can start Windows programs as you. WSL applies the rule when the runtime boots, so the "
           "first run after it arrived may still have the drives. Anything that runs as root in "
           "the runtime can still mount a drive by hand and change every file on it as you.";
  }
  if (limit.Programs) {
    return "While the runtime runs, WSL mounts this PC's drives in it, writable, and anything that "
           "runs as root in it can read and change every file on them as you. Your "
           "organization's host-access rule turns off Windows programs in the runtime. WSL applies "
           "the rule when the runtime boots, so the first run after it arrived may still start "
           "them.";
  }
  return "While the runtime runs, WSL mounts this PC's drives in it, writable, and lets it start "
         "Windows programs. Anything that runs as root in the runtime can read and change every "
         "file on them as you.";
}

}  // namespace

const base::FieldSet<Drive>& Drive::JSONFields() {
  // The member Drive hides the type of the same name inside this scope, so the word struct is
  // needed to name the type.
  static const base::FieldSet<struct Drive> fields{
      {"drive", &Drive::Drive},
      {"path", &Drive::Path},
  };
  return fields;
}

// For a provider other than hcs and wsl2 the result is a default-built Reach: neither Sentence nor
// OK is set here.
Reach WindowsReach(std::string_view provider, const DriveRead& read) {
  if (provider == "hcs") {
    return {.Sentence = "A runtime on hcs shares no folder or drive from this PC.", .OK = true};
  }
  if (provider != "wsl2") return {};
  // Comes before Interop and Drives are looked at, so for a stopped runtime those two play no part
  // and the organisation's rule alone picks the words.
  if (!read.Running) return {.Sentence = notRunningReach(read.OrgLimit), .OK = true};
  // With Interop the sentence ends "as you, and can start Windows programs as you."; without it,
  // "as you."
  const std::string ending = read.Interop ? std::string(kAsYouPrograms) : ".";
  if (read.Drives.empty()) {
    return {.Sentence =
                "WSL mounts no drive from this PC in the runtime now. Anything that runs "
                "as root in the runtime can still mount one and change every file on it "
                "as you" +
                ending,
            .OK = true};
  }
  return {.Sentence =
              "WSL mounts these drives from this PC in the runtime, writable, so docker "
              "run -v can give a container any folder on them. Anything that runs as root "
              "in the runtime can read and change every file on them as you" +
              ending,
          .Drives = read.Drives,
          .OK = true};
}

}  // namespace qm::localruntimeshare
