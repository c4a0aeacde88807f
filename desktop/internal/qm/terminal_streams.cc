#include "desktop/internal/qm/terminal_streams.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <utility>

#include "base/gotext/quote.h"
#include "desktop/internal/qm/tool_argument.h"

namespace qm {

namespace {

// Room in the pipe of the child's output: a flood of output is taken many
// records per wake-up of the reader instead of one, and the child does not
// stall on every record. Past what the pool's buffers hold, this much more
// may wait in the kernel.
constexpr int terminalOutputPipeBytes = 1 << 20;

// The session's name and namespace come from daemon listings and the name
// stands before the tool's flags, where no "--" can go: anything the
// listing carries passes, as long as it cannot read as an option.
base::Expected<> checkAttachName(std::string_view what, std::string_view value) {
  if (SafeToolArgument(value)) return {};
  return base::Fail(fmt::format("{} is not a terminal session {}", base::Quote(value), what));
}

}  // namespace

base::Expected<std::vector<std::string>> terminalAttachArgs(const TerminalKey& s,
                                                            const TerminalFence& fence) {
  if (auto ok = checkAttachName("name", s.Name); !ok) return base::Fail(ok.error());
  std::vector<std::string> args = {"terminal", "attach", s.Name};
  if (s.Local) {
    args.push_back("--local");
  } else {
    if (auto ok = checkAttachName("namespace", s.Namespace); !ok) return base::Fail(ok.error());
    args.insert(args.end(), {"-n", s.Namespace});
  }
  args.push_back("--streams");
  if (!fence.UID.empty()) {
    args.insert(args.end(), {"--session-uid", fence.UID, "--session-origin", fence.Origin,
                             "--workstation-uid", fence.WorkstationUID});
  }
  return args;
}

base::Expected<std::unique_ptr<TerminalStreams>> StartTerminalStreamsFenced(
    const base::Context& ctx, const TerminalKey& s, const TerminalFence& fence,
    const Launcher& launcher) {
  auto args = terminalAttachArgs(s, fence);
  if (!args) return base::Fail(args.error());
  auto [child_ctx, cancel] = base::WithCancel(ctx);
  base::Command cmd{
      .program = Path(launcher),
      .args = std::move(*args),
      .env = childEnv({}, launcher),
      .stdin_from = base::InputFrom::Pipe(),
      .stdout_to = base::OutputTo::Pipe(),
      .stderr_to = base::OutputTo::CollectFirst(terminalStderrBytes),
      .wait_delay = terminalWaitDelay,
  };
  auto process = base::Process::Start(child_ctx, cmd);
  if (!process) {
    cancel();
    return base::Fail(process.error());
  }
  std::optional<base::PipeWriter> in = process->TakeStdin();
  std::optional<base::PipeReader> out = process->TakeStdout();
  if (!in || !out) {
    cancel();
    return base::Fail("start the attach child: its pipes are missing");
  }
  // Best effort: a system that caps pipes lower keeps its own size.
  (void)::fcntl(out->fd(), F_SETPIPE_SZ, terminalOutputPipeBytes);
  return std::unique_ptr<TerminalStreams>(new TerminalStreams(
      std::move(*process), std::move(child_ctx), std::move(cancel), std::move(*in),
      std::move(*out)));
}

TerminalStreams::TerminalStreams(base::Process cmd, base::Context ctx, base::CancelFunc cancel,
                                 base::PipeWriter in, base::PipeReader out)
    : cmd_(std::move(cmd)),
      ctx_(std::move(ctx)),
      cancel_(std::move(cancel)),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      records_([this](std::span<char> buf) { return stdout_.Read(ctx_, buf); }) {}

TerminalStreams::~TerminalStreams() {
  Close();
  Wait();
}

base::Expected<attachrecord::Record> TerminalStreams::Next() {
  std::lock_guard read_lock(read_mu_);
  if (!stdout_.IsOpen()) return base::Fail(base::ErrCanceled);
  return records_.Next();
}

base::Expected<> TerminalStreams::Send(const attachrecord::Record& r) {
  std::lock_guard write_lock(write_mu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(base::ErrCanceled);
  }
  std::string wire;
  attachrecord::Append(wire, r);
  return stdin_.WriteAll(ctx_, wire);
}

void TerminalStreams::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  // Cancelling breaks off a Send waiting for room in the pipe and a Next
  // waiting for output, and kills the child; the pipes are closed once no
  // call uses them.
  cancel_();
  {
    std::lock_guard write_lock(write_mu_);
    stdin_.Close();
  }
  std::lock_guard read_lock(read_mu_);
  stdout_.Close();
}

Result TerminalStreams::Wait() {
  std::call_once(wait_once_, [this] {
    base::RunResult end = cmd_.Wait(base::Context());
    cancel_();
    wait_res_.Stderr = std::move(end.stderr_text);
    if (!end.status) {
      wait_res_.Err = end.status.error();
      wait_res_.ExitCode = 0;
    } else {
      wait_res_.ExitCode = end.status->Exited() ? end.status->Code() : -1;
    }
  });
  return wait_res_;
}

}  // namespace qm
