// The answers of the control socket: one line of JSON each.
//
//   okAnswer()                      {"ok":true}
//   errorAnswer("unknown command")  {"ok":false,"error":"unknown command"}
//   balloonAnswer("2048", machine, cfg.memoryMiB, vmState)  the balloon report or an error
//
// Every answer ends with one newline.
//
// Thread-safety: balloonAnswer uses the machine, so it runs on the main queue;
// the others are pure.
#ifndef VMHELPER_PROCESS_CONTROL_ANSWERS_H_
#define VMHELPER_PROCESS_CONTROL_ANSWERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vmhelper/common/guest_machine.h"

namespace vz {

std::string okAnswer();
// The text as a JSON string, escaped as JSON requires.
std::string errorAnswer(std::string_view text);

// A whole number of MiB: decimal digits with an optional leading plus sign,
// within 64 bits.
std::optional<std::uint64_t> parseMiB(std::string_view text);

// The "balloon" commands: arg is what follows "balloon " with blanks and tabs
// trimmed (empty for the bare command). A valid size sets the target (and
// logs it) while the state is "running"; the answer is the report, members
// in the order ok, [reportedMiB, reports, reportFailedMiB,] targetMiB,
// memoryMiB, minimumMiB.
std::string balloonAnswer(std::string_view arg, GuestMachine& machine, std::uint64_t memoryMiB,
                          const std::string& vmState);

}  // namespace vz

#endif  // VMHELPER_PROCESS_CONTROL_ANSWERS_H_
