// The rules of the fake companion tool (testing/fake_tool/fake_tool.h): which
// runs a rule answers (Match) and how (Reply).
//
//   tool.On(Match::Prefix({"fleet", "ls"}), {.out = "[]\n"});
//   tool.On(Match::Glob("* --force*"), {.err = "refused\n", .exit_code = 3});
//
// Thread-safety: plain values.
#ifndef TESTING_FAKE_TOOL_RULE_H_
#define TESTING_FAKE_TOOL_RULE_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

// Which runs a rule answers.
class Match {
 public:
  enum class Kind { kExact, kPrefix, kGlob };

  // The arguments (after the program name) are exactly args.
  static Match Exact(std::vector<std::string> args) {
    return Match(Kind::kExact, std::move(args), {});
  }
  // The arguments begin with args, whole arguments each (an empty prefix
  // matches every run).
  static Match Prefix(std::vector<std::string> args) {
    return Match(Kind::kPrefix, std::move(args), {});
  }
  // The arguments joined with single spaces match pattern, a shell glob:
  // "*", "?", "[...]", a backslash quoting the next character; "*" also
  // matches spaces and newlines.
  static Match Glob(std::string pattern) { return Match(Kind::kGlob, {}, std::move(pattern)); }

  Kind kind() const { return kind_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::string& pattern() const { return pattern_; }

 private:
  Match(Kind kind, std::vector<std::string> args, std::string pattern)
      : kind_(kind), args_(std::move(args)), pattern_(std::move(pattern)) {}
  Kind kind_;
  std::vector<std::string> args_;
  std::string pattern_;
};

// How the tool answers a matched run; the fields in the order they act.
// A reply with `exec` set hands the run over instead (see there).
struct Reply {
  // Read standard input to its end and keep it in the record first.
  bool read_input = false;
  // Wait this long before any output.
  std::chrono::milliseconds delay{0};
  // Written to standard output as is.
  std::string out{};
  // Then written to standard output one by one, each followed by "\n", with
  // line_pause between two lines: a stream of JSON lines, say.
  std::vector<std::string> lines{};
  std::chrono::milliseconds line_pause{0};
  // When not empty, then (instead of read_input) standard input is read
  // line by line and, as each line arrives, this text is written to
  // standard output with every "{n}" replaced by the line's ordinal (from
  // 1) and a "\n" after it: a child that answers each input line at once.
  // The lines read are kept in the record's input once standard input ends.
  std::string answer_each_line{};
  // Written to standard error as is.
  std::string err{};
  // REQUIRES: 0..255.
  int exit_code = 0;
  // When not 0, the tool kills itself with this signal after its output
  // instead of exiting. Prefer signals that leave no core file (SIGKILL,
  // SIGTERM, SIGINT).
  int kill_signal = 0;
  // When not empty, the run (once recorded) becomes this program with these
  // arguments, keeping the tool's standard streams, environment and
  // process: a fake of another kind (an attach child, say) behind the
  // tool's command line. The other fields are not used, and the record is
  // never marked finished.
  std::vector<std::string> exec{};
};

}  // namespace qmtest

#endif  // TESTING_FAKE_TOOL_RULE_H_
