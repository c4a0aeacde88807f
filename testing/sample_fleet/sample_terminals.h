// The sample fleet's terminals: one terminal session of the sample user on
// the running workstation "web", with one pane, and the daemon's terminal
// tree that places it under that workstation, so the Terminals route shows
// rows and a pane that can be opened. The tool's `terminal attach` runs the
// fake attach child as a terminal server, which echoes what is typed.
//
//   std::vector<std::string> items = SampleTerminalObjects();   // the list
//   ServeSampleTerminals(daemon);   // the tree
//   tool.On(Match::Prefix({"terminal", "attach"}), SampleTerminalAttach());
//   tool.On(Match::Prefix({"terminal", "upload"}), SampleTerminalUpload());
//
// Test fixture, not product code. Thread-safety: call before the daemon
// serves.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_TERMINALS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_TERMINALS_H_

#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/rule.h"

namespace qmtest {

// The terminal session objects, as the fleet list carries them.
std::vector<std::string> SampleTerminalObjects();

// The terminal tree of both sections.
void ServeSampleTerminals(FakeDaemon& daemon);

// The tool's answer to `terminal attach`: a terminal server that greets each
// chosen pane and echoes its input.
Reply SampleTerminalAttach();

// The tool's answer to `terminal upload`: the files dropped on a pane, said
// to be uploaded to the workstation, with the text to paste.
Reply SampleTerminalUpload();

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_TERMINALS_H_
