// The shell side of FakeTool (testing/fake_tool/fake_tool.h): the script
// itself and the rules file it reads.
//
//   std::string script = qmtest::FakeToolScript(state);
//   std::string rules = "pick() {\n" + PickCode(match, "0") + "  rule=\n}\n" +
//                       AnswerCode(reply, "0", state + "/replies/0").code;
//
// Process starts are slow on some machines, so the script does its work with
// shell built-ins: rules are shell code (quoted literals compared with test,
// globs with case) in one file sourced per run, and answers without NUL bytes
// are printed with printf. Only the environment copy and outputs with NUL
// bytes or of some size run cat.
//
// State folder layout:
//   calls/<n>.claim  taken exclusively by a run to number itself; then
//                    <n>.argv (NUL-terminated arguments), <n>.environ (a copy
//                    of /proc/<pid>/environ), <n>.program, <n>.cwd, <n>.pid
//                    with <n>.file and <n>.filemode for a run given a
//                    --filename= argument, and the marker <n>.ready; later
//                    <n>.stdin with <n>.stdin_done, and <n>.finished
//   rules.sh         defines pick (sets rule from "$@", empty for none) and
//                    answer_<rule> for each rule
//   replies/<rule>/  output bytes too awkward for the rules file
#ifndef TESTING_FAKE_TOOL_SCRIPT_H_
#define TESTING_FAKE_TOOL_SCRIPT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fake_tool/rule.h"

namespace qmtest {

// The script for a fake whose state folder is state (an absolute path).
std::string FakeToolScript(const std::string& state);


// One line for the body of pick: sets rule and returns when match matches.
std::string PickCode(const Match& match, std::string_view rule);

struct AnswerCode {
  // The function answer_<rule>.
  std::string code;
  // Files the code reads: (path, bytes) to write before the code is used.
  std::vector<std::pair<std::string, std::string>> side_files;
};
// The answer function for rule; side files go under side_dir.
AnswerCode MakeAnswerCode(const Reply& reply, std::string_view rule, const std::string& side_dir);

}  // namespace qmtest

#endif  // TESTING_FAKE_TOOL_SCRIPT_H_
