/*
 * Runs the command that turns on local workstations, words its failure, and picks the card to show
 * next. EnableLocalWorkstations yields a platform word and the run's Result; EnableFailure turns a
 * failed Result into a sentence; FoldVMPlatform takes both strings, along with the state read
 * elsewhere, and returns a filled or an empty card. The functions keep no state between calls, so
 * the caller carries the word and the sentence from one to the next.
 */
#include "desktop/internal/qm/local_enable.h"

#include <cctype>

#include "base/json/parse.h"
#include "base/json/record.h"
#include "desktop/internal/qm/run.h"

namespace qm {

const base::FieldSet<VMPlatformStep>& VMPlatformStep::JSONFields() {
  using T = VMPlatformStep;
  constexpr auto omit = base::kOmitEmpty;
  static const base::FieldSet<T> fields{
      {"state", &T::State, omit}, {"title", &T::Title, omit},   {"text", &T::Text, omit},
      {"note", &T::Note, omit},   {"button", &T::Button, omit}, {"waiting", &T::Waiting, omit},
      {"skip", &T::Skip, omit},   {"error", &T::Error, omit},
  };
  return fields;
}

std::pair<std::string, Result> EnableLocalWorkstations(const base::Context& ctx,
                                                       const Launcher& launcher) {
  Result r = RunContext(ctx, enableLocalWait,
                        {"nodeinfo", "enable-local-workstations", "-o", "json"}, launcher);
  std::string platform;
  if (r.OK()) {
    // Output that does not parse, is not an object or has no string under vmPlatform leaves
    // platform empty while r still reports success.
    base::Expected<nlohmann::json> doc = base::ParseJSON(r.Output);
    if (doc && doc->is_object()) {
      auto it = doc->find("vmPlatform");
      if (it != doc->end() && it->is_string()) platform = it->get<std::string>();
    }
  }
  return {std::move(platform), std::move(r)};
}

std::string EnableFailure(const Result& r) {
  std::string reason = r.Reason();
  constexpr std::string_view prefix = "node enable-local-workstations: ";
  // The prefix is 32 characters long. "node enable-local-workstations: access denied" ends up as
  // "Access denied."; a reason that is the prefix alone becomes empty and is returned so.
  if (reason.size() >= 32 && reason.starts_with(prefix)) reason.erase(0, prefix.size());
  if (reason.empty()) return reason;
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast.
  reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  if (!reason.ends_with('.')) reason += '.';
  return reason;
}

VMPlatformStep FoldVMPlatform(std::string_view goos, std::string_view read,
                              std::string_view enabled, std::string_view lastErr) {
  if (goos != "windows") return {};
  // What the last enable returned outranks the state read: "off" read with "restartPending"
  // enabled shows the restart card.
  const std::string_view state = enabled.empty() ? read : enabled;
  if (state == "off") {
    return {.State = "off",
            .Title = "Turn on Virtual Machine Platform",
            .Text =
                "No local workstation can run on this PC until the Windows feature Virtual "
                "Machine Platform is on. Cloud workstations work either way.",
            .Note =
                "Windows asks for administrator permission next. Turning the feature on "
                "changes nothing else, and if you decline, nothing changes.",
            .Button = "Turn it on",
            .Waiting = "Waiting for you to answer the Windows administrator prompt",
            .Skip = "Skip, I'll only use cloud workstations",
            .Error = std::string(lastErr)};
  }
  if (state == "restartPending") {
    VMPlatformStep step{
        .State = "restartPending",
        .Title = "Restart Windows to finish",
        .Text = "Virtual Machine Platform is on. Local workstations can run once Windows restarts.",
        .Note =
            "Restarting stops every running workstation. When Windows starts again, open "
            "Quarrymint to carry on.",
        .Button = "Restart now",
        .Waiting = "Restarting Windows",
        .Error = std::string(lastErr)};
    // An empty enabled means the restart state came from read, not from an enable, so Windows may
    // have restarted already; the text therefore also names the firmware setting.
    if (enabled.empty()) {
      step.Title = "Windows runs no VMs yet";
      step.Text =
          "Virtual Machine Platform is on, but Windows runs no VMs yet. Restart Windows if you "
          "have not since the feature was turned on. If you have, turn on virtualization in the "
          "PC's firmware settings.";
    }
    return step;
  }
  // Any other state, the empty one included, needs no step; lastErr is then dropped with the card.
  return {};
}

}  // namespace qm
