/*
 * Builds the JSON lines sent back for control commands and carries out the balloon command.
 * balloonAnswer passes its argument through parseMiB, checks the range and then the state, and
 * changes the machine only when all three hold. Refusals go through errorAnswer; a bare command
 * skips straight to the report.
 */
#include "vmhelper/process/control_answers.h"

#include "base/json/quote.h"
#include "vmhelper/common/log.h"

namespace vz {

std::string okAnswer() { return "{\"ok\":true}\n"; }

std::string errorAnswer(std::string_view text) {
  std::string out = "{\"ok\":false,\"error\":";
  base::AppendQuoted(text, out);
  out += "}\n";
  return out;
}

std::optional<std::uint64_t> parseMiB(std::string_view text) {
  // Just one sign is dropped: "+" alone is then empty and "++5" fails at its second sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value cannot wrap. After 1844674407370955161, a final 5 gives
    // UINT64_MAX and passes; a final 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string balloonAnswer(std::string_view arg, GuestMachine& machine, std::uint64_t memoryMiB,
                          const std::string& vmState) {
  if (!machine.balloonTargetMiB()) return errorAnswer("this VM has no memory balloon");
  const std::uint64_t minimum = machine.balloonMinimumMiB();
  if (!arg.empty()) {
    std::optional<std::uint64_t> mib = parseMiB(arg);
    if (!mib) return errorAnswer("balloon takes a whole number of MiB");
    if (*mib < minimum || *mib > memoryMiB) {
      return errorAnswer("the size must be between " + std::to_string(minimum) + " and " +
                         std::to_string(memoryMiB) + " MiB");
    }
    if (vmState != "running") return errorAnswer("the VM is " + vmState);
    machine.setBalloonTarget(*mib);
    log("balloon: target " + std::to_string(*mib) + " MiB");
  }
  std::string out = "{\"ok\":true";
  if (std::optional<FreedReports> freed = machine.freedReports()) {
    out += ",\"reportedMiB\":" + std::to_string(freed->reportedMiB) +
           ",\"reports\":" + std::to_string(freed->reports) +
           ",\"reportFailedMiB\":" + std::to_string(freed->failedMiB);
  }
  // The target is read again here, so the report shows a size set just above.
  out += ",\"targetMiB\":" + std::to_string(machine.balloonTargetMiB().value_or(memoryMiB)) +
         ",\"memoryMiB\":" + std::to_string(memoryMiB) +
         ",\"minimumMiB\":" + std::to_string(minimum) + "}\n";
  return out;
}

}  // namespace vz
