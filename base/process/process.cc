#include "base/process/process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/process/fd.h"
#include "base/process/pump.h"
#include "base/process/spawn.h"

namespace base {

using process_internal::ContextWaker;
using process_internal::PollFor;
using process_internal::Pump;
using process_internal::UniqueFd;
using process_internal::Until;

namespace {

// Polling waitpid without a pidfd: fast for short children, cheap for long
// ones.
constexpr std::chrono::nanoseconds kFirstPoll = std::chrono::milliseconds(1);
constexpr std::chrono::nanoseconds kLongestPoll = std::chrono::milliseconds(50);

UniqueFd OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Close-on-exec by nature. Kernels before 5.3 (or a sandbox) refuse it,
  // and the waits fall back to polling waitpid.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#else
  (void)pid;
#endif
  return UniqueFd();
}

}  // namespace

struct Process::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  // Reaps the child if it has exited; never blocks.
  void TryReap();
  bool Reaped() {
    std::lock_guard lock(mu);
    return reaped;
  }
  // The context of a Start or a Wait ended.
  void KillForContext();
  void SendKillLocked();
  void StartHelper();
  void HelperLoop();

  pid_t pid = -1;
  bool own_group = false;
  std::chrono::nanoseconds wait_delay{0};
  UniqueFd pidfd;
  std::chrono::nanoseconds next_poll = kFirstPoll;

  std::optional<PipeWriter> stdin_pipe;
  std::optional<PipeReader> stdout_pipe;
  std::optional<PipeReader> stderr_pipe;

  // Served by Wait itself, or by the helper thread when it runs.
  Pump pump;
  std::optional<ContextWaker> helper_stop;
  std::optional<ContextWaker> helper_done;
  std::thread helper;
  std::optional<ContextWaker> wait_waker;

  std::mutex mu;
  bool reaped = false;                         // guarded by mu
  bool finished = false;                       // guarded by mu: Wait has returned
  bool killed = false;                         // guarded by mu
  std::optional<Expected<ExitStatus>> status;  // guarded by mu
  SteadyTime reaped_at;                        // guarded by mu

  // Last, so that it goes first: its callback uses the fields above.
  DoneRegistration kill_on_done;
};

Process::State::~State() {
  kill_on_done.Release();
  if (helper.joinable()) {
    helper_stop->Wake();
    helper.join();
  }
}

void Process::State::TryReap() {
  std::lock_guard lock(mu);
  if (reaped) return;
  int wait_status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &wait_status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return;
  reaped = true;
  reaped_at = std::chrono::steady_clock::now();
  if (r == pid) {
    status = ExitStatus::FromWaitStatus(wait_status);
  } else {
    // ECHILD: something else reaped it, e.g. SIGCHLD set to SIG_IGN.
    status = Fail(Error::FromErrno("wait for child", errno));
  }
}

void Process::State::SendKillLocked() {
  if (finished) return;
  // The group outlives a reaped leader while grandchildren hold on to it,
  // and its number stays reserved as long as they do.
  if (own_group) {
    ::kill(-pid, SIGKILL);
  } else if (!reaped) {
    ::kill(pid, SIGKILL);
  }
}

void Process::State::KillForContext() {
  std::lock_guard lock(mu);
  if (finished) return;
  killed = true;
  SendKillLocked();
}

void Process::State::HelperLoop() {
  std::vector<pollfd> fds;
  while (!pump.Finished()) {
    fds.clear();
    pump.Fill(fds);
    const std::size_t served = fds.size();
    fds.push_back({helper_stop->fd(), POLLIN, 0});
    auto ready = PollFor(fds, std::nullopt);
    if (!ready || fds.back().revents != 0) break;
    pump.Handle(std::span(fds.data(), served));
  }
  helper_done->Wake();
}

void Process::State::StartHelper() {
  auto stop = ContextWaker::Create();
  auto done = ContextWaker::Create();
  // Without them Wait serves the streams itself, which is only slower to
  // start draining.
  if (!stop || !done) return;
  helper_stop.emplace(std::move(*stop));
  helper_done.emplace(std::move(*done));
  try {
    helper = std::thread([this] { HelperLoop(); });
  } catch (const std::system_error&) {
    helper_stop.reset();
    helper_done.reset();
  }
}

namespace process_internal {

Expected<Process> Start(const Context& ctx, const Command& cmd, const StartOptions& options) {
  if (auto err = ctx.Err()) return Fail(*err);
  auto child = SpawnChild(cmd);
  if (!child) return Fail(child.error());

  // From here on, dropping the Process kills and reaps the child.
  Process process(std::make_unique<Process::State>());
  Process::State& s = *process.state_;
  s.pid = child->pid;
  s.own_group = child->own_group;
  s.wait_delay = std::max(cmd.wait_delay, std::chrono::nanoseconds(0));
  if (options.use_pidfd) s.pidfd = OpenPidfd(s.pid);

  switch (cmd.stdin_from.mode()) {
    case InputFrom::Mode::kString:
      s.pump.SetInput(std::move(child->stdin_write), cmd.stdin_from.data());
      break;
    case InputFrom::Mode::kPipe:
      s.stdin_pipe.emplace(child->stdin_write.Release());
      break;
    default:
      break;
  }
  auto wire = [&](Pump::Stream stream, const OutputTo& to, UniqueFd& fd,
                  std::optional<PipeReader>& pipe) {
    switch (to.mode()) {
      case OutputTo::Mode::kCollect:
      case OutputTo::Mode::kLines:
        s.pump.SetOutput(stream, std::move(fd), to);
        break;
      case OutputTo::Mode::kPipe:
        pipe.emplace(fd.Release());
        break;
      default:
        break;
    }
  };
  wire(Pump::kStdout, cmd.stdout_to, child->stdout_read, s.stdout_pipe);
  wire(Pump::kStderr, cmd.stderr_to, child->stderr_read, s.stderr_pipe);
  // A collected stream past its cap ends the child: the run has failed, and
  // a child left writing into a closed pipe might ignore SIGPIPE.
  s.pump.SetOnOverflow([&s] {
    std::lock_guard lock(s.mu);
    s.SendKillLocked();
  });

  if (options.helper_thread && !s.pump.Finished()) s.StartHelper();
  if (options.kill_on_done) s.kill_on_done = ctx.OnDone([&s] { s.KillForContext(); });
  return process;
}

}  // namespace process_internal

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}

Process::Process(Process&& other) noexcept = default;

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Process old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Process::~Process() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    if (state_->finished) return;
    state_->SendKillLocked();
  }
  Wait(Context());
}

Expected<Process> Process::Start(const Context& ctx, const Command& cmd) {
  return process_internal::Start(ctx, cmd, {});
}

pid_t Process::Pid() const { return state_->pid; }

bool Process::OwnGroup() const { return state_->own_group; }

std::optional<PipeWriter> Process::TakeStdin() { return std::exchange(state_->stdin_pipe, {}); }

std::optional<PipeReader> Process::TakeStdout() { return std::exchange(state_->stdout_pipe, {}); }

std::optional<PipeReader> Process::TakeStderr() { return std::exchange(state_->stderr_pipe, {}); }

RunResult Process::Wait(const Context& ctx) {
  State& s = *state_;
  RunResult result;
  result.pid = s.pid;
  {
    std::lock_guard lock(s.mu);
    if (s.finished) {
      result.status = *s.status;
      result.killed = s.killed;
      return result;
    }
  }

  if (!s.wait_waker) {
    if (auto waker = ContextWaker::Create()) s.wait_waker.emplace(std::move(*waker));
  }
  DoneRegistration wake_on_done;
  if (s.wait_waker) {
    s.wait_waker->Clear();
    wake_on_done = s.wait_waker->Arm(ctx);
  }
  // Without a waker (no descriptors left) the end of ctx is noticed at the
  // next poll round instead of at once.
  bool ctx_ended = false;
  auto watch_ctx = [&](std::vector<pollfd>& fds) -> std::optional<std::size_t> {
    if (ctx_ended || !s.wait_waker) return std::nullopt;
    fds.push_back({s.wait_waker->fd(), POLLIN, 0});
    return fds.size() - 1;
  };
  auto check_ctx = [&](const std::vector<pollfd>& fds, std::optional<std::size_t> at) {
    if (ctx_ended) return;
    if ((at && fds[*at].revents != 0) || (!s.wait_waker && ctx.Done())) {
      ctx_ended = true;
      s.KillForContext();
    }
  };
  const bool serve_inline = !s.helper.joinable();

  std::vector<pollfd> fds;
  while (!s.Reaped()) {
    fds.clear();
    if (serve_inline) s.pump.Fill(fds);
    const std::size_t served = fds.size();
    const auto ctx_at = watch_ctx(fds);
    std::optional<std::size_t> pidfd_at;
    std::optional<std::chrono::nanoseconds> timeout;
    if (s.pidfd.valid()) {
      fds.push_back({s.pidfd.get(), POLLIN, 0});
      pidfd_at = fds.size() - 1;
    } else {
      timeout = s.next_poll;
      s.next_poll = std::min(s.next_poll * 2, kLongestPoll);
    }
    if (!s.wait_waker && !ctx_ended)
      timeout = std::min(timeout.value_or(kLongestPoll), kLongestPoll);
    auto ready = PollFor(fds, timeout);
    if (!ready) {
      // poll() itself failing leaves nothing to wait with: end the child
      // rather than leave it unreaped.
      {
        std::lock_guard lock(s.mu);
        s.SendKillLocked();
      }
      int ignored;
      while (::waitpid(s.pid, &ignored, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(s.mu);
      s.reaped = true;
      s.reaped_at = std::chrono::steady_clock::now();
      s.status = Fail(ready.error());
      break;
    }
    if (serve_inline) s.pump.Handle(std::span(fds.data(), served));
    check_ctx(fds, ctx_at);
    if (!pidfd_at || fds[*pidfd_at].revents != 0) s.TryReap();
  }

  // The child is gone; its streams get wait_delay more to reach their end.
  SteadyTime drain_until;
  {
    std::lock_guard lock(s.mu);
    drain_until = s.reaped_at + s.wait_delay;
  }
  if (serve_inline) {
    while (!s.pump.Finished() && Until(drain_until).count() > 0) {
      fds.clear();
      s.pump.Fill(fds);
      const std::size_t served = fds.size();
      const auto ctx_at = watch_ctx(fds);
      if (!PollFor(fds, Until(drain_until))) break;
      s.pump.Handle(std::span(fds.data(), served));
      check_ctx(fds, ctx_at);
    }
  } else {
    while (Until(drain_until).count() > 0) {
      fds.clear();
      fds.push_back({s.helper_done->fd(), POLLIN, 0});
      const auto ctx_at = watch_ctx(fds);
      if (!PollFor(fds, Until(drain_until)) || fds[0].revents != 0) break;
      check_ctx(fds, ctx_at);
    }
    s.helper_stop->Wake();
    s.helper.join();
  }
  s.pump.CloseAll();

  result.stdout_text = s.pump.TakeText(Pump::kStdout);
  result.stderr_text = s.pump.TakeText(Pump::kStderr);
  result.stream_error = s.pump.StreamError();
  {
    std::lock_guard lock(s.mu);
    s.finished = true;
    result.status = *s.status;
    result.killed = s.killed;
  }
  // Nothing is left to kill; let go of the start context.
  s.kill_on_done.Release();
  return result;
}

Expected<> Process::Signal(int sig) {
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return Fail(ErrProcessFinished);
  if (::kill(state_->pid, sig) != 0) return Fail(Error::FromErrno("signal child", errno));
  return {};
}

Expected<> Process::Kill() {
  std::lock_guard lock(state_->mu);
  if (state_->finished || (state_->reaped && !state_->own_group)) return Fail(ErrProcessFinished);
  const pid_t target = state_->own_group ? -state_->pid : state_->pid;
  if (::kill(target, SIGKILL) != 0) {
    if (errno == ESRCH) return Fail(ErrProcessFinished);
    return Fail(Error::FromErrno("kill child", errno));
  }
  return {};
}

void Process::Release() {
  if (!state_) return;
  state_->kill_on_done.Release();
  try {
    std::thread([state = std::move(state_)]() mutable {
      Process process(std::move(state));
      process.Wait(Context());
    }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the child stays a zombie until the application
    // ends, which beats blocking the caller until it exits.
  }
}

RunResult Run(const Context& ctx, const Command& cmd) {
  auto process = process_internal::Start(ctx, cmd, {.helper_thread = false, .kill_on_done = false});
  if (!process) {
    RunResult result;
    result.status = Fail(process.error());
    return result;
  }
  // Nobody would serve pipe ends here; closing them gives the child end of
  // file or a broken pipe instead of a hang.
  process->TakeStdin();
  process->TakeStdout();
  process->TakeStderr();
  return process->Wait(ctx);
}

}  // namespace base
