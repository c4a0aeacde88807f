// The sample fleet's terminals: one terminal session of the sample user on
// the running workstation "web", with one pane, and the daemon's terminal
// tree that places it under that workstation, so the Terminals route shows
// rows and a pane that can be opened; a while after the start, Ben's session
// "pair" on the same workstation is shared with the user, so the app's Join
// notice can be seen. The tool's `terminal attach` runs the fake attach child
// as a terminal server, which echoes what is typed.
//
//   SampleTerminals terminals(std::chrono::seconds(20));
//   std::vector<std::string> items = terminals.Objects();   // the list
//   terminals.Serve(daemon);   // the tree
//   tool.On(Match::Prefix({"terminal", "attach"}), SampleTerminalAttach());
//   tool.On(Match::Prefix({"terminal", "upload"}), SampleTerminalUpload());
//
// Test fixture, not product code. Thread-safety: Serve before the daemon
// serves; Objects from any thread. The daemon must stop serving before the
// SampleTerminals goes.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_TERMINALS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_TERMINALS_H_

#include <chrono>
#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/rule.h"

namespace qmtest {

class SampleTerminals {
 public:
  // "pair" is shared pairAfter from now.
  explicit SampleTerminals(std::chrono::steady_clock::duration pairAfter);

  // The terminal session objects, as the fleet list carries them.
  std::vector<std::string> Objects() const;

  // The terminal tree of both sections.
  void Serve(FakeDaemon& daemon) const;

 private:
  bool pairShared() const;

  const std::chrono::steady_clock::time_point pairDue_;
};

// The tool's answer to `terminal attach`: a terminal server that greets each
// chosen pane, prints a file link of the workstation's files, and echoes
// its input.
Reply SampleTerminalAttach();

// The tool's answer to `terminal upload`: the files dropped on a pane, said
// to be uploaded to the workstation, with the text to paste.
Reply SampleTerminalUpload();

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_TERMINALS_H_
