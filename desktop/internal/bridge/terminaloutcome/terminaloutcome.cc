/*
 * Works out what to tell the user after a terminal pane ended: the wait before a reconnect, that
 * wait in words, and the reason and remedy when protocol versions differ. The wait comes from a
 * fixed table, and its result can be passed straight to Seconds, as milliseconds convert to
 * nanoseconds without loss. Nothing is remembered between calls, so the caller keeps the failure
 * count.
 */
#include "desktop/internal/bridge/terminaloutcome/terminaloutcome.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qm::terminaloutcome {
namespace {

using std::chrono::seconds;
// The last entry is the ceiling. Delay takes its upper bound from the array's size, so the steps
// can change here alone.
constexpr std::array<std::chrono::milliseconds, 5> delays{seconds(1), seconds(2), seconds(4),
                                                          seconds(8), seconds(15)};

}  // namespace

std::chrono::milliseconds Delay(int failures) {
  // Clamping keeps the index in range: 0 becomes 1 and reads entry 0 (1 s), 99 becomes 5 and reads
  // entry 4 (15 s).
  const int n = std::clamp(failures, 1, static_cast<int>(delays.size()));
  return delays[static_cast<std::size_t>(n - 1)];
}

std::string Seconds(std::chrono::nanoseconds d) {
  // The cast cuts off fractions, so 1500 ms reads "1 second" and 999 ms "0 seconds".
  const auto whole = std::chrono::duration_cast<seconds>(d).count();
  if (whole == 1) return "1 second";
  return fmt::format("{} seconds", whole);
}

std::string MismatchSentence(std::string_view ns, std::string_view session, bool local,
                             int server, int qmVersion) {
  // Equal versions are dealt with first, so the text further down can say that the two differ.
  if (server == PaneProtocol && qmVersion == 0) {
    return fmt::format(
        "This session's terminal server speaks protocol version {}, the version this app speaks, "
        "but the app's terminal client refused it, so nothing was drawn. Reinstall the Quarrymint "
        "desktop app.",
        PaneProtocol);
  }
  if (server == PaneProtocol) {
    return fmt::format(
        "The qm this app runs speaks terminal protocol version {} and this session's terminal "
        "server speaks version {}, so nothing was drawn. This app speaks version {} too, so the qm "
        "it found is not the one it ships with: reinstall the Quarrymint desktop app.",
        qmVersion, PaneProtocol, PaneProtocol);
  }
  std::string out = fmt::format(
      "This session's terminal server speaks protocol version {} and this app speaks version {}, "
      "so nothing was drawn.",
      server, PaneProtocol);
  // Tested before local: when the server is the newer side, rebuilding the session is no remedy,
  // wherever it runs.
  if (server > PaneProtocol) {
    out += " To attach, update the Quarrymint desktop app.";
  } else if (local) {
    out += fmt::format(
        " To attach, delete the session with `qm localterminalsession delete {} -n {}` and make it "
        "again, which starts it on the current build and ends every process in it.",
        session, ns);
  } else {
    out += fmt::format(
        " To attach, move the session to the current build with `qm terminalsession upgrade {} -n "
        "{}`, which starts its panes again.",
        session, ns);
  }
  return out;
}

}  // namespace qm::terminaloutcome
