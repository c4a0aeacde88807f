/*
 * Runs an Xvfb process for as long as an object lives. Start launches the program and blocks until
 * the output callback has stored the display number; the destructor asks the server to stop and
 * then ends the context it was started under. Callback and Start share their state through a
 * shared_ptr, so the callback may still run after Start has returned.
 */
#include "testing/xvfb/xvfb.h"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

namespace qmtest {
namespace {

// What the server writes on its display descriptor.
struct DisplayLine {
  std::mutex mu;
  std::condition_variable cv;
  std::string display;  // guarded by mu
};

}  // namespace

std::optional<std::string> Xvfb::Installed() {
  std::string dirs = "/usr/bin:/usr/local/bin:/bin";
  if (const char* path = std::getenv("PATH"); path != nullptr && *path != '\0') {
    dirs = std::string(path) + ":" + dirs;
  }
  std::string_view rest = dirs;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Skips empty and relative entries, so the result never depends on the working directory.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

base::Expected<std::unique_ptr<Xvfb>> Xvfb::Start(std::chrono::milliseconds timeout) {
  std::optional<std::string> program = Installed();
  if (!program) return base::Fail(base::Error("Xvfb is not installed"));

  auto line = std::make_shared<DisplayLine>();
  base::Command cmd;
  cmd.program = *program;
  // Descriptor 1 is standard output, which is why the display number arrives through the line
  // callback below.
  cmd.args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  cmd.stderr_to = base::OutputTo::Discard();
  cmd.stdout_to = base::OutputTo::Lines([line](std::string_view text) {
    std::lock_guard lock(line->mu);
    // The first non-empty line wins, so "99" becomes ":99" and later output cannot change it.
    if (line->display.empty() && !text.empty()) line->display = ":" + std::string(text);
    line->cv.notify_all();
  });
  // The server lives until the helper ends this context, which kills its
  // group should the polite SIGTERM of the destructor not be enough.
  auto [ctx, end] = base::WithCancel(base::Context::Background());
  base::Expected<base::Process> started = base::Process::Start(ctx, cmd);
  if (!started) {
    end();
    return base::Fail(base::Error("could not start Xvfb", started.error()));
  }
  std::string display;
  {
    std::unique_lock lock(line->mu);
    // The predicate covers a number that arrived before the wait began, as well as spurious
    // wakeups.
    line->cv.wait_for(lock, timeout, [&] { return !line->display.empty(); });
    display = line->display;
  }
  if (display.empty()) {
    // The context must end first: the wait after it has no deadline and would block on a running
    // server.
    end();
    started->Wait(base::Context::Background());
    return base::Fail(base::Error("Xvfb did not come up in time"));
  }
  return std::unique_ptr<Xvfb>(new Xvfb(std::move(*started), std::move(display), end));
}

Xvfb::Xvfb(base::Process process, std::string display, base::CancelFunc end)
    : process_(std::move(process)), display_(std::move(display)), end_(std::move(end)) {}

Xvfb::~Xvfb() {
  (void)process_.Signal(SIGTERM);
  // A server that ignores SIGTERM holds the destructor for 5 s at most before end_ kills it.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
  process_.Wait(ctx);
  cancel();
  end_();
}

}  // namespace qmtest
