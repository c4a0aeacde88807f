/*
 * Plays a string of event letters into a fresh QuitProtocol for each case and checks the step
 * returned after every letter, so the order of answers is tested and not just the last one.
 */
#include "desktop/internal/shell/quit_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::shell {
namespace {

// Events: 'q' quit request without a panel, 'Q' with a panel open,
// 'p' the panel closed, 'c' the core closed.
struct Case {
  std::string name;
  std::string events;
  std::vector<QuitStep> steps;
};

TEST(QuitProtocolTest, OneQuitAppAndTheLoopEndsOnlyAfterTheCore) {
  using enum QuitStep;
  // In "QpQpc" the first p clears the pending quit and sends quitApp. The second Q still cancels
  // its panel, but the next p gives kNothing because the core was already asked to close.
  const std::vector<Case> cases = {
      {"menu quit then core", "qc", {kSendQuitApp, kEndLoop}},
      {"quit twice sends once", "qqc", {kSendQuitApp, kNothing, kEndLoop}},
      {"core quit first (signal, page call)", "c", {kEndLoop}},
      {"quit after the core closed ends at once", "cq", {kEndLoop, kEndLoop}},
      {"panel first, then quit", "Qpc", {kCancelPanel, kSendQuitApp, kEndLoop}},
      {"panel closed without a pending quit", "p", {kNothing}},
      {"panel quit twice, one message",
       "QpQpc",
       {kCancelPanel, kSendQuitApp, kCancelPanel, kNothing, kEndLoop}},
  };
  for (const auto& c : cases) {
    QuitProtocol quit;
    // The loop indexes steps by event position, so a shorter list would be read past its end.
    ASSERT_EQ(c.events.size(), c.steps.size()) << c.name;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      QuitStep got = kNothing;
      switch (c.events[i]) {
        case 'q':
          got = quit.RequestQuit(false);
          break;
        case 'Q':
          got = quit.RequestQuit(true);
          break;
        case 'p':
          got = quit.PanelClosed();
          break;
        case 'c':
          got = quit.CoreClosed();
          break;
      }
      EXPECT_EQ(got, c.steps[i]) << c.name << " event " << i;
    }
  }
}

}  // namespace
}  // namespace qm::shell
