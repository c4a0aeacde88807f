// The command record: what to start and how its standard streams are wired.
//
// A Command is plain data handed to base::Run or base::Process::Start:
//
//   base::Command cmd;
//   cmd.program = "qm";                       // looked up on PATH
//   cmd.args = {"status", "-o", "json"};
//   cmd.env = base::Environ();
//   cmd.env->push_back("NO_COLOR=1");         // later entries win
//   cmd.stdin_from = base::InputFrom::String("yes\n");
//   cmd.stderr_to = base::OutputTo::Discard();
//   base::RunResult r = base::Run(ctx, cmd);
//
// Standard input is empty (/dev/null) unless set; standard output and
// standard error are collected in memory unless set (up to kMaxCollectedStdout
// and kMaxCollectedStderr).
//
// Thread-safety: a Command is a plain value. A line callback runs on the
// thread that services the stream (see process.h).
#ifndef BASE_PROCESS_COMMAND_H_
#define BASE_PROCESS_COMMAND_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

// A line stream met a line longer than its limit and stopped delivering.
inline const Error ErrLineTooLong{"output line too long"};
// A collected stream passed its cap: the child was ended and the text kept
// stops at the cap.
inline const Error ErrOutputTooLarge{"output larger than the collected limit"};

// The caps of collected streams: a tool that prints without end must not
// fill the application's memory.
inline constexpr std::size_t kMaxCollectedStdout = std::size_t{64} << 20;
inline constexpr std::size_t kMaxCollectedStderr = std::size_t{1} << 20;

// Where a child's standard input comes from.
class InputFrom {
 public:
  enum class Mode { kEmpty, kString, kPipe, kInherit };

  // /dev/null: the child reads end of file at once.
  static InputFrom Empty() { return InputFrom(Mode::kEmpty); }
  // The bytes of data, then end of file.
  static InputFrom String(std::string data);
  // A pipe whose write end the caller takes from the started Process.
  static InputFrom Pipe() { return InputFrom(Mode::kPipe); }
  // The application's own standard input.
  static InputFrom Inherit() { return InputFrom(Mode::kInherit); }

  Mode mode() const { return mode_; }
  const std::string& data() const { return data_; }

 private:
  explicit InputFrom(Mode mode) : mode_(mode) {}
  Mode mode_ = Mode::kEmpty;
  std::string data_;
};

// Receives one line of output; the bytes are valid only during the call.
using LineFunc = std::function<void(std::string_view line)>;

struct LineLimits {
  // The room a partial line starts with; it grows up to max as needed.
  std::size_t initial = 64 << 10;
  // The longest line accepted (its "\n" and a "\r" before it not counted).
  // A longer line ends the line stream with ErrLineTooLong.
  std::size_t max = 1 << 20;
};

// Where a child's standard output or standard error goes.
class OutputTo {
 public:
  enum class Mode { kCollect, kDiscard, kInherit, kPipe, kLines };

  // Kept in memory and returned by Wait or Run. Past max_bytes the child's
  // group is killed and the stream fails with ErrOutputTooLarge.
  static OutputTo Collect(std::size_t max_bytes = kMaxCollectedStdout) {
    OutputTo to(Mode::kCollect);
    to.max_bytes_ = max_bytes;
    return to;
  }
  // Kept in memory up to its first cap bytes; the rest is read and dropped
  // so the child never blocks on it, and the run does not fail for it.
  static OutputTo CollectFirst(std::size_t cap) {
    OutputTo to(Mode::kCollect);
    to.cap_ = cap;
    return to;
  }
  static constexpr std::size_t kNoCap = static_cast<std::size_t>(-1);
  // /dev/null.
  static OutputTo Discard() { return OutputTo(Mode::kDiscard); }
  // The application's own stream.
  static OutputTo Inherit() { return OutputTo(Mode::kInherit); }
  // A pipe whose read end the caller takes from the started Process.
  static OutputTo Pipe() { return OutputTo(Mode::kPipe); }
  // Split into lines as it arrives: a line ends at "\n", one "\r" before it
  // is dropped, the last line needs no ending. Each line goes to on_line at
  // once. After an over-long line the rest of the stream is read and thrown
  // away, so the child never blocks on a full pipe.
  static OutputTo Lines(LineFunc on_line, LineLimits limits = {});

  Mode mode() const { return mode_; }
  const LineFunc& on_line() const { return on_line_; }
  const LineLimits& limits() const { return limits_; }
  // How much of a CollectFirst stream is kept.
  std::size_t cap() const { return cap_; }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  explicit OutputTo(Mode mode) : mode_(mode) {}
  Mode mode_ = Mode::kCollect;
  LineFunc on_line_;
  LineLimits limits_;
  std::size_t cap_ = kNoCap;
  std::size_t max_bytes_ = kMaxCollectedStdout;
};

struct Command {
  // A path (relative paths count from `dir` when it is set), or a bare name
  // looked up the way execvp does on `search_path`.
  std::string program{};
  // The arguments after the program name; the child's argv[0] is `program`.
  std::vector<std::string> args{};
  // The child's whole environment; absent: the application's own. Where a
  // key occurs twice the later entry wins.
  std::optional<std::vector<std::string>> env{};
  // The PATH a bare program name is looked up on; absent: the application's
  // own PATH (or the system's default when it has none).
  std::optional<std::string> search_path{};
  // The child's working folder; empty: the application's.
  std::string dir{};
  // Start the child in a session (and process group) of its own, so that it
  // and everything it starts can be killed together and it leaves the
  // application's terminal.
  bool new_session = true;

  InputFrom stdin_from = InputFrom::Empty();
  OutputTo stdout_to = OutputTo::Collect();
  OutputTo stderr_to = OutputTo::Collect(kMaxCollectedStderr);

  // Once the child has exited, how long to keep reading collected and line
  // streams before closing them: a grandchild that inherited the pipes and
  // keeps them open must not hold the run up.
  std::chrono::nanoseconds wait_delay = std::chrono::seconds(1);
};

}  // namespace base

#endif  // BASE_PROCESS_COMMAND_H_
