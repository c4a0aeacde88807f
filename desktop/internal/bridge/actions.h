// The vocabulary of the workstation actions the page asks for: the power
// verbs a box action runs, how a notice on a clean run is shown, and the
// few fixed numbers of the action error slot.
//
//   app->boxAction("team", "web", startVerb(), noticeIsFailure);
//   // "team/web" is busy until the verb ends; its outcome lands in the
//   // action error slot as an error, a notice, or a cleared message.
//
// The App's methods that run the actions live in actions_*.cc; the slot's
// rules in action_error.cc.
//
// Thread-safety: constants and stateless function values.
#ifndef DESKTOP_INTERNAL_BRIDGE_ACTIONS_H_
#define DESKTOP_INTERNAL_BRIDGE_ACTIONS_H_

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::bridge {

// How the first line a clean run wrote to its standard error is shown.
enum zeroExitNotice : int {
  // As an error, unless it says the device is away (then as information).
  noticeIsFailure = 0,
  // As information.
  noticeIsInformation = 1,
};

// A notice younger than this is never retired because its row left the
// fleet: a row may vanish for one read while its object is being replaced.
inline constexpr std::chrono::seconds actionNoticeDwell{5};

// The exit code with which the tool says ssh cannot resolve the
// workstation's host alias.
inline constexpr int editorAliasUnresolvedExit = 3;

// One box verb: Start, Stop, Restart or DeleteWorkstation of package qm.
using boxVerb = std::function<qm::Result(const base::Context& ctx, const qm::WriteFacts& facts,
                                         std::string_view ns, std::string_view name)>;

boxVerb startVerb();
boxVerb stopVerb();
boxVerb restartVerb();
boxVerb deleteVerb();

// The answer of a workstation-file action: its keys and texts.
using fileActionAnswer = std::map<std::string, std::string>;

// The error of an action asked for without a namespace or a name.
base::Error missingWorkstation();

// Both present ("missing workstation" otherwise) and both following the
// object-name rule (qm::notWorkstationName otherwise).
base::Expected<> checkWorkstation(std::string_view ns, std::string_view name);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_ACTIONS_H_
