// Test support for the attach pool: an in-memory attach child driven by the
// test, and a task starter that stands in for the App's spawn.
//
//   qmtest::ScriptedStarter starter;
//   qmtest::TaskHost host;
//   auto pool = terminalpool::New(ctx, starter.Func(), host.Spawn(), 0s, 0s, deps);
//   auto c = pool->Open(key);
//   starter.Last()->Emit({.Kind = attachrecord::Data, .Client = 1, .Payload = "hi"});
//
// Thread-safety: every method may be called from any thread.
#ifndef DESKTOP_INTERNAL_BRIDGE_TERMINALPOOL_POOL_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_TERMINALPOOL_POOL_TEST_UTIL_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/net/errors.h"
#include "base/task_group.h"
#include "desktop/internal/bridge/terminalpool/terminalpool.h"

namespace qmtest {

namespace tp = qm::terminalpool;
namespace ar = qm::attachrecord;

// How long a test waits for something that must happen before it fails.
inline constexpr std::chrono::seconds kPoolPatience{20};

class ScriptedProcess final : public tp::Process {
 public:
  explicit ScriptedProcess(qm::TerminalKey key) : key(std::move(key)) {}

  void Close() override {
    std::lock_guard lock(mu_);
    if (!closed_ && !exited_) result_.ExitCode = -1;
    closed_ = true;
    cond_.notify_all();
  }
  base::Expected<ar::Record> Next() override {
    std::unique_lock lock(mu_);
    cond_.wait(lock, [&] { return !pending_.empty() || closed_ || exited_; });
    if (closed_ || pending_.empty()) return base::Fail(base::ErrEOF);
    ar::Record r = std::move(pending_.front());
    pending_.pop_front();
    ++taken_;
    cond_.notify_all();
    return r;
  }
  base::Expected<> Send(const ar::Record& r) override {
    std::unique_lock lock(mu_);
    cond_.wait(lock, [&] { return !stalled_ || closed_ || exited_; });
    if (closed_ || exited_) return base::Fail(base::Error("closed"));
    sent_.push_back(r);
    cond_.notify_all();
    return {};
  }
  qm::Result Wait() override {
    std::unique_lock lock(mu_);
    cond_.wait(lock, [&] { return closed_ || exited_; });
    return result_;
  }

  // Sends wait until the child ends.
  void StallSends() {
    std::lock_guard lock(mu_);
    stalled_ = true;
  }
  // Output of the child.
  void Emit(ar::Record r) {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(r));
    cond_.notify_all();
  }
  // The child ends by itself with r, after the output already emitted.
  void Exit(qm::Result r) {
    std::lock_guard lock(mu_);
    result_ = std::move(r);
    exited_ = true;
    cond_.notify_all();
  }
  // Waits until the child received n records; all of them.
  std::vector<ar::Record> WaitSent(std::size_t n) {
    std::unique_lock lock(mu_);
    cond_.wait_for(lock, kPoolPatience, [&] { return sent_.size() >= n; });
    return sent_;
  }
  bool WaitClosed() {
    std::unique_lock lock(mu_);
    return cond_.wait_for(lock, kPoolPatience, [&] { return closed_; });
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Waits until the pool took n records of the output.
  bool WaitTaken(std::size_t n) {
    std::unique_lock lock(mu_);
    return cond_.wait_for(lock, kPoolPatience, [&] { return taken_ >= n; });
  }
  std::size_t Pending() {
    std::lock_guard lock(mu_);
    return pending_.size();
  }

  const qm::TerminalKey key;

 private:
  std::mutex mu_;
  std::condition_variable cond_;
  std::deque<ar::Record> pending_;
  std::vector<ar::Record> sent_;
  std::size_t taken_ = 0;
  bool closed_ = false;
  bool exited_ = false;
  bool stalled_ = false;
  qm::Result result_;
};

// Starts ScriptedProcesses and remembers them; a gate holds starts back.
class ScriptedStarter {
 public:
  tp::Start Func() {
    return [this](const base::Context&, const qm::TerminalKey& key)
               -> base::Expected<std::shared_ptr<tp::Process>> { return start(key); };
  }
  tp::FencedStart Fenced() {
    return [this](const base::Context&, const qm::TerminalKey& key, const qm::TerminalFence&)
               -> base::Expected<std::shared_ptr<tp::Process>> { return start(key); };
  }
  std::shared_ptr<ScriptedProcess> At(std::size_t i) {
    std::unique_lock lock(mu_);
    cond_.wait_for(lock, kPoolPatience, [&] { return started_.size() > i; });
    return i < started_.size() ? started_[i] : nullptr;
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return started_.size();
  }
  // Starts fail with err from now on.
  void FailWith(base::Error err) {
    std::lock_guard lock(mu_);
    fail_ = std::move(err);
  }
  // Starts wait until Release; Waiting says how many wait.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cond_.notify_all();
  }
  bool WaitHeld(int n) {
    std::unique_lock lock(mu_);
    return cond_.wait_for(lock, kPoolPatience, [&] { return waiting_ >= n; });
  }

 private:
  base::Expected<std::shared_ptr<tp::Process>> start(const qm::TerminalKey& key) {
    std::unique_lock lock(mu_);
    ++waiting_;
    cond_.notify_all();
    cond_.wait(lock, [&] { return !held_; });
    --waiting_;
    if (fail_) return base::Fail(*fail_);
    auto p = std::make_shared<ScriptedProcess>(key);
    started_.push_back(p);
    cond_.notify_all();
    return p;
  }

  std::mutex mu_;
  std::condition_variable cond_;
  std::vector<std::shared_ptr<ScriptedProcess>> started_;
  std::optional<base::Error> fail_;
  bool held_ = false;
  int waiting_ = 0;
};

// The App's spawn in small: a lock standing for the App's, a task group,
// and a switch that makes it refuse as a closing App does.
class TaskHost {
 public:
  ~TaskHost() { Close(); }
  tp::Spawn Spawn() {
    return [this](std::function<void()> fn, std::function<bool()> prepare) {
      std::lock_guard lock(appMu);
      if (closing_) return false;
      if (prepare && !prepare()) return false;
      return tasks_.Go(std::move(fn));
    };
  }
  void Refuse() {
    std::lock_guard lock(appMu);
    closing_ = true;
  }
  void Close() {
    Refuse();
    tasks_.Wait();
  }
  std::size_t Running() const { return tasks_.Running(); }

  std::mutex appMu;

 private:
  bool closing_ = false;
  base::TaskGroup tasks_;
};

}  // namespace qmtest

#endif  // DESKTOP_INTERNAL_BRIDGE_TERMINALPOOL_POOL_TEST_UTIL_H_
