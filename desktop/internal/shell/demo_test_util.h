// Test support for running shell_demo under an X server of the test's own
// (qmtest::Xvfb): the demo as a child whose output lines can be waited for,
// and standard input a test can write to.
//
//   auto x = qmtest::Xvfb::Start();
//   ASSERT_TRUE(x.has_value());
//   DemoProcess demo = DemoProcess::Start({"-notices"}, GtkEnv((*x)->Display(), xdg));
//   ASSERT_TRUE(demo.out->WaitFor("ready", 30s));
//   demo.Write("n1\tTitle\tBody\tOpen\n");
//
// Thread-safety: Lines may be used from any thread; a DemoProcess belongs to
// the test's thread.
#ifndef DESKTOP_INTERNAL_SHELL_DEMO_TEST_UTIL_H_
#define DESKTOP_INTERNAL_SHELL_DEMO_TEST_UTIL_H_

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/process/process.h"

namespace qm::shell::demotest {

using namespace std::chrono_literals;

// Lines a child writes, with a way to wait for one.
class Lines {
 public:
  void Add(std::string_view line) {
    {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    }
    cv_.notify_all();
  }
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return CountLocked(needle) > 0; });
  }
  // Waits until count lines hold needle.
  bool WaitForCount(const std::string& needle, std::size_t count,
                    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return CountLocked(needle) >= count; });
  }
  std::size_t Count(const std::string& needle) {
    std::lock_guard lock(mu_);
    return CountLocked(needle);
  }
  bool Has(const std::string& needle) { return Count(needle) > 0; }
  std::string Text() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  std::size_t CountLocked(const std::string& needle) const {
    std::size_t n = 0;
    for (const auto& l : lines_) {
      if (l.find(needle) != std::string::npos) ++n;
    }
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// One running shell_demo.
struct DemoProcess {
  std::shared_ptr<Lines> out = std::make_shared<Lines>();
  std::shared_ptr<Lines> err = std::make_shared<Lines>();
  std::optional<base::Process> process;
  std::optional<base::PipeWriter> in;

  // The child gets exactly env as its environment, plus PATH and HOME of ours.
  static base::Expected<DemoProcess> Start(std::vector<std::string> args,
                                           std::vector<std::string> env) {
    DemoProcess demo;
    base::Command cmd;
    cmd.program = QM_SHELL_DEMO;
    cmd.args = std::move(args);
    cmd.env = base::Environ();
    for (auto& e : env) cmd.env->push_back(std::move(e));
    cmd.stdin_from = base::InputFrom::Pipe();
    cmd.stdout_to = base::OutputTo::Lines([out = demo.out](std::string_view l) { out->Add(l); });
    cmd.stderr_to = base::OutputTo::Lines([err = demo.err](std::string_view l) { err->Add(l); });
    auto started = base::Process::Start(base::Context::Background(), cmd);
    if (!started) return std::unexpected(started.error());
    demo.in = started->TakeStdin();
    demo.process.emplace(std::move(*started));
    return demo;
  }

  base::Expected<> Write(std::string_view text) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 5s);
    base::Defer end(cancel);
    return in->WriteAll(ctx, text);
  }

  // Waits for the exit; the code, or -1 when it did not end by itself in time.
  int Wait(std::chrono::seconds timeout = 15s) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
    base::Defer end(cancel);
    base::RunResult result = process->Wait(ctx);
    if (result.killed || !result.status || !result.status->Exited()) return -1;
    return result.status->Code();
  }
};

// The environment the GTK shell needs under Xvfb, with its settings and data
// in xdg_root.
inline std::vector<std::string> GtkEnv(const std::string& display, const std::string& xdg_root) {
  return {"DISPLAY=" + display, "WAYLAND_DISPLAY=", "XDG_CONFIG_HOME=" + xdg_root + "/config",
          "XDG_DATA_HOME=" + xdg_root + "/data", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
          "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1",
          // Tests only: WebKit's sandbox cannot start as root in a container.
          "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"};
}

}  // namespace qm::shell::demotest

#endif  // DESKTOP_INTERNAL_SHELL_DEMO_TEST_UTIL_H_
