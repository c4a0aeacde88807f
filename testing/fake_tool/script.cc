/*
 * Builds the shell code of the fake tool: the script itself, the test that picks a rule and the
 * function that answers for it. The script records its run first, then sources rules.sh from the
 * state folder and calls pick with its own arguments. Lines from PickCode belong inside pick and
 * set the variable rule; the script then calls the function answer_<rule>, which MakeAnswerCode
 * writes. Both must therefore be given the same rule word for one rule, and the side files must be
 * in place before a run needs them.
 */
#include "testing/fake_tool/script.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/process/shell_quote.h"

namespace qmtest {
namespace {

// Everything after the state assignment. PATH may be empty or name only the
// fake's own folder, so the script sets its own for the helpers it runs; the
// record is unaffected, as /proc/<pid>/environ keeps the environment the run
// was started with.
constexpr std::string_view kBody = R"SH(
PATH=/usr/local/bin:/usr/bin:/bin
LC_ALL=C
export PATH LC_ALL
IFS=' '
calls="$state/calls"

# Claim the next record number. Under set -C a redirection creates its file
# exclusively, so overlapping runs each get their own; counting the claims
# first means the first try usually wins.
count() { n=0; [ -e "$1" ] && n=$#; }
count "$calls"/*.claim
set -C
until true 2>/dev/null >"$calls/$n.claim"; do
  [ -d "$calls" ] || exit 125
  n=$((n + 1))
done
set +C
rec="$calls/$n"
for arg in "$@"; do printf '%s\000' "$arg"; done >"$rec.argv"
cat "/proc/$$/environ" >"$rec.environ"
printf '%s' "$0" >"$rec.program"
pwd -P >"$rec.cwd"
echo "$$" >"$rec.pid"
# The file the first --filename= argument names, as the run found it: the
# caller may remove it as soon as the run ends.
for arg in "$@"; do
  case "$arg" in
    --filename=*)
      named=${arg#--filename=}
      if [ -f "$named" ]; then
        cat "$named" >"$rec.file" && stat -c %a "$named" >"$rec.filemode"
      fi
      break ;;
  esac
done
true >"$rec.ready"

# A wait that a signal ends: sleep runs apart from our output streams (so an
# orphaned sleep never holds a reader's pipe open), and a trapped signal
# breaks off the shell's wait at once, ends the sleep and kills the script
# with that same signal. The trap reads $! rather than a variable set after
# the fork, as the shell may run it between the fork and the next command;
# and it sends SIGKILL, as a child that has not yet reached exec still runs
# the shell's own handler, which would swallow a catchable signal.
die() {
  trap - TERM INT HUP
  [ -n "$!" ] && kill -9 "$!" 2>/dev/null
  kill -s "$1" "$$"
  exit 1
}
nap() {
  trap 'die TERM' TERM
  trap 'die INT' INT
  trap 'die HUP' HUP
  sleep "$1" </dev/null >/dev/null 2>&1 &
  wait "$!"
  trap - TERM INT HUP
}
take_input() {
  cat >"$rec.stdin"
  true >"$rec.stdin_done"
}
# Answers each line of standard input as it arrives: $1 is a printf format
# whose every %s stands for the line's ordinal.
answer_lines() {
  fake_n=0
  : >"$rec.stdin"
  while IFS= read -r fake_line || [ -n "$fake_line" ]; do
    fake_n=$((fake_n + 1))
    printf '%s\n' "$fake_line" >>"$rec.stdin"
    fake_args=
    fake_rest=$1
    while :; do
      case "$fake_rest" in
        *%s*) fake_args="$fake_args $fake_n"; fake_rest=${fake_rest#*%s} ;;
        *) break ;;
      esac
    done
    # shellcheck disable=SC2086
    printf "$1\n" $fake_args
  done
  true >"$rec.stdin_done"
}
finish() {
  true >"$rec.finished"
  [ -n "$2" ] && kill -"$2" "$$"
  exit "$1"
}

rule=
if [ -f "$state/rules.sh" ]; then
  . "$state/rules.sh"
  pick "$@"
fi
[ -n "$rule" ] || finish 0
"answer_$rule"
)SH";

// Outputs longer than this go to a side file: the rules file is read by
// every run, and a long literal costs more to parse than cat costs to start.
constexpr std::size_t kInlineLimit = 4096;

// A shell word cannot hold a NUL, so text with one goes to a side file however short it is. 4096
// bytes still stay inline, 4097 do not.
bool Inlinable(std::string_view s) {
  return s.size() <= kInlineLimit && s.find('\0') == std::string_view::npos;
}

// Formats a duration for sleep. The three-digit padding matters: 1050 ms gives 1.050 and 20 ms
// gives 0.020, which would otherwise read 0.20. Negative durations become 0.000.
std::string Seconds(std::chrono::milliseconds d) {
  long long ms = std::max<long long>(d.count(), 0);
  return fmt::format("{}.{:03d}", ms / 1000, ms % 1000);
}

}  // namespace

std::string FakeToolScript(const std::string& state) {
  std::string text =
      "#!/bin/sh\n"
      "# Fake companion tool for tests (qmtest::FakeTool): records each run\n"
      "# and answers by the first rule that matches its arguments.\n"
      "state=";
  // Quoted so that a path with spaces or quotes stays one word. The newline that kBody begins with
  // ends the assignment.
  text += base::ShellQuote(state);
  text += kBody;
  return text;
}

// Gives one line for the body of pick. It returns on a match, so the order of the lines decides
// which rule wins.
std::string PickCode(const Match& match, std::string_view rule) {
  // "$*" joins the arguments with the first character of IFS, which the script sets to a space, so
  // "two" "words" and "two words" look the same to a glob.
  if (match.kind() == Match::Kind::kGlob) {
    // Unquoted, the variable's value is a pattern.
    return fmt::format("  fake_p={}; case \"$*\" in $fake_p) rule={}; return ;; esac\n",
                       base::ShellQuote(match.pattern()), rule);
  }
  const std::vector<std::string>& args = match.args();
  // The count is tested first, so the parameters compared after it exist. An empty prefix gives [
  // $# -ge 0 ], which holds for every run.
  std::string cond =
      fmt::format("[ $# -{} {} ]", match.kind() == Match::Kind::kExact ? "eq" : "ge", args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Doubled braces print one literal brace and the inner pair takes the number, so i = 0
    // compares "${1}".
    cond += fmt::format(" && [ \"${{{}}}\" = {} ]", i + 1, base::ShellQuote(args[i]));
  }
  return fmt::format("  if {}; then rule={}; return; fi\n", cond, rule);
}

// Only builds text: side files are returned as path and content for the caller to write.
AnswerCode MakeAnswerCode(const Reply& reply, std::string_view rule, const std::string& side_dir) {
  AnswerCode a;
  // The text is an argument of printf, not its format, so percent signs and backslashes stay as
  // they are. Each name must be unique within the answer, or two side files would share a path.
  auto emit = [&](std::string_view bytes, std::string_view name, std::string_view redirect) {
    if (bytes.empty()) return;
    if (Inlinable(bytes)) {
      a.code += fmt::format("  printf '%s' {}{}\n", base::ShellQuote(bytes), redirect);
    } else {
      std::string path = side_dir + "/" + std::string(name);
      a.code += fmt::format("  cat {}{}\n", base::ShellQuote(path), redirect);
      a.side_files.emplace_back(path, std::string(bytes));
    }
  };

  a.code = fmt::format("answer_{}() {{\n", rule);
  // A successful exec does not return, so no finish call follows and the other fields are left
  // out.
  if (!reply.exec.empty()) {
    a.code += "  exec";
    for (const std::string& arg : reply.exec) a.code += " " + base::ShellQuote(arg);
    a.code += "\n}\n";
    return a;
  }
  if (reply.read_input) a.code += "  take_input\n";
  if (reply.delay.count() > 0) a.code += fmt::format("  nap {}\n", Seconds(reply.delay));
  emit(reply.out, "out", "");
  for (std::size_t i = 0; i < reply.lines.size(); ++i) {
    // The pause stands before every line but the first: three lines make two pauses.
    if (i > 0 && reply.line_pause.count() > 0) {
      a.code += fmt::format("  nap {}\n", Seconds(reply.line_pause));
    }
    // With its newline added, even an empty line is not empty and so is still written.
    emit(reply.lines[i] + "\n", fmt::format("line{}", i), "");
  }
  if (!reply.answer_each_line.empty()) {
    // A printf format: literal percent signs doubled, the ordinal as %s.
    std::string format;
    for (std::size_t i = 0; i < reply.answer_each_line.size(); ++i) {
      // Near the end of the text fewer than three characters are left, which simply compare
      // unequal.
      if (reply.answer_each_line.compare(i, 3, "{n}") == 0) {
        format += "%s";
        i += 2;
      } else if (reply.answer_each_line[i] == '%') {
        format += "%%";
      } else if (reply.answer_each_line[i] == '\\') {
        // printf also reads escapes in its format, so a backslash is doubled to come out once.
        format += "\\\\";
      } else {
        format += reply.answer_each_line[i];
      }
    }
    a.code += fmt::format("  answer_lines {}\n", base::ShellQuote(format));
  }
  emit(reply.err, "err", " >&2");
  if (reply.kill_signal != 0) {
    // The exit code is passed too, and is used if the signal does not end the script.
    a.code += fmt::format("  finish {} {}\n", reply.exit_code, reply.kill_signal);
  } else {
    a.code += fmt::format("  finish {}\n", reply.exit_code);
  }
  a.code += "}\n";
  return a;
}

}  // namespace qmtest
