// The fake attach child for tests: speaks the attach record stream on its
// standard input and output like the tool's "terminal attach ... --streams".
//
//   qmtest::FakeTool tool;
//   tool.On(Match::Prefix({"terminal", "attach"}),
//           qmtest::FakeAttachReply({.greet = "$ ", .stderr_text = "bye\n", .exit_code = 3}));
//
// What the child does:
//   - an Open record of a client is answered with a Data record carrying
//     `greet` (when not empty) to that client;
//   - a Data record is echoed back to the same client, except for the
//     commands "!end <line>" (an End record, status 0, with that line),
//     "!fail <line>" (status 1), "!bad" (a record of an unknown kind),
//     "!flood <n>" (n bytes of text to every open client, in records of
//     64 KiB) and "!exit <n>" (the child ends with status n);
//   - a Close record ends nothing: the client is simply no longer served;
//   - when its input ends, or at "!exit", it writes `stderr_text` and then
//     `stderr_bytes` bytes of "e" to standard error and exits with
//     `exit_code` (or n);
//   - with `no_read` it never reads its input and sleeps until killed;
//   - with `panes` (a version) it is instead a terminal server of the pane
//     protocol (desktop/ui/webpane/PROTOCOL.md) to every client: hello
//     answered with that version, a chosen pane greeted with
//     "pane <id> ready\r\n" and then `greet` (when not empty) in an output
//     frame of its own, input echoed to its pane, and input
//     "!gone <reason>" answered with the pane's gone frame.
//
// Thread-safety: plain values and pure functions.
#ifndef TESTING_FAKE_ATTACH_FAKE_ATTACH_H_
#define TESTING_FAKE_ATTACH_FAKE_ATTACH_H_

#include <cstddef>
#include <string>
#include <vector>

#include "testing/fake_tool/rule.h"

namespace qmtest {

struct FakeAttach {
  std::string greet{};
  std::string stderr_text{};
  std::size_t stderr_bytes = 0;
  int exit_code = 0;
  bool no_read = false;
  int panes = 0;
};

// Where the fake attach child was built.
std::string FakeAttachChildPath();

// The fake child's own command line for script.
std::vector<std::string> FakeAttachArgs(const FakeAttach& script);

// A fake-tool reply that hands the run to the fake attach child.
Reply FakeAttachReply(const FakeAttach& script);

}  // namespace qmtest

#endif  // TESTING_FAKE_ATTACH_FAKE_ATTACH_H_
