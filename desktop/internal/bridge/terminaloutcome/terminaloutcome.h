// What the page is told about an ended terminal pane: how long before it
// tries again, that delay as words, and why a pane protocol mismatch drew
// nothing.
//
//   auto d = terminaloutcome::Delay(chain.failures);       // 1s, 2s, 4s, 8s, 15s
//   label = fmt::format(lostLabel, terminaloutcome::Seconds(d));  // "2 seconds"
//   sentence = terminaloutcome::MismatchSentence("team", "build", false, 44, 0);
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALOUTCOME_TERMINALOUTCOME_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALOUTCOME_TERMINALOUTCOME_H_

#include <chrono>
#include <string>
#include <string_view>

namespace qm::terminaloutcome {

// The pane protocol version this application speaks.
inline constexpr int PaneProtocol = 45;

// The wait before the next automatic reconnect after failures counted ends
// since output last flowed; failures below 1 count as 1, the wait stops
// growing at 15 s.
std::chrono::milliseconds Delay(int failures);

// "1 second" or "N seconds", in whole seconds.
std::string Seconds(std::chrono::nanoseconds d);

// Why nothing was drawn when the session's terminal server speaks protocol
// server and the tool speaks qmVersion (0: the page's client refused it).
std::string MismatchSentence(std::string_view ns, std::string_view session, bool local,
                             int server, int qmVersion);

}  // namespace qm::terminaloutcome

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALOUTCOME_TERMINALOUTCOME_H_
