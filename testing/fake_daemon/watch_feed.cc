/*
 * Fans scripted and pushed steps out to per-stream queues, each paired with an eventfd that a
 * polling thread can wait on. Open queues a stream's first steps and registers it; Push then
 * appends to each registered stream until Close drops it. The feed's mu_ guards the list and is
 * taken before a stream's own mu_, while Pop takes the stream's alone.
 */
#include "testing/fake_daemon/watch_feed.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qmtest {
namespace {

int NewWakeFd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    // Without it no stream can be fed; a fake that limps on would only make
    // the failing test harder to read.
    std::perror("fake daemon: eventfd");
    std::abort();
  }
  return fd;
}

}  // namespace

WatchFeed::Stream::Stream() : wake_fd_(NewWakeFd()) {}

WatchFeed::Stream::~Stream() { ::close(wake_fd_); }

void WatchFeed::Stream::Add(const std::vector<SseStep>& steps) {
  std::lock_guard lock(mu_);
  queue_.insert(queue_.end(), steps.begin(), steps.end());
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

std::optional<SseStep> WatchFeed::Stream::Pop() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) {
    // One read resets the eventfd's count to zero, however many Adds raised it. Holding mu_ keeps
    // an Add from landing between the empty check and the read, which would erase its wake-up.
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
    return std::nullopt;
  }
  SseStep step = std::move(queue_.front());
  queue_.pop_front();
  return step;
}

WatchFeed::WatchFeed(WatchScript script) : script_(std::move(script)) {}

WatchFeed::~WatchFeed() = default;

std::size_t WatchFeed::Push(SseStep step) { return Push(std::vector<SseStep>{std::move(step)}); }

std::size_t WatchFeed::Push(std::vector<SseStep> steps) {
  std::lock_guard lock(mu_);
  for (const auto& stream : open_) stream->Add(steps);
  return open_.size();
}

std::size_t WatchFeed::EndStreams() { return Push(SseStep::End()); }

std::size_t WatchFeed::OpenStreams() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

std::size_t WatchFeed::StreamsOpened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

base::Expected<> WatchFeed::WaitForOpenStreams(std::size_t n, const base::Context& ctx) const {
  // Taking mu_ before notifying keeps the end of ctx from falling between the waiter's check and
  // its sleep, where the notification would be lost.
  auto wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return open_.size() == n || ctx.Done(); });
  // The count is tested before ctx, so reaching n wins even if ctx has ended too.
  if (open_.size() == n) return {};
  return base::Fail("wait for open watch streams", *ctx.Err());
}

base::Expected<> WatchFeed::WaitForOpenStreams(std::size_t n,
                                               std::chrono::milliseconds timeout) const {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  base::Defer end(cancel);
  return WaitForOpenStreams(n, ctx);
}

std::shared_ptr<WatchFeed::Stream> WatchFeed::Open(
    const std::function<std::vector<SseStep>()>& first) {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mu_);
  // mu_ is held from here until the stream is in open_, so a concurrent Push waits and its steps
  // queue behind these.
  if (first) stream->Add(first());
  stream->Add(script_.steps);
  open_.push_back(stream);
  ++opened_;
  changed_.notify_all();
  return stream;
}

void WatchFeed::Close(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mu_);
  open_.erase(std::remove(open_.begin(), open_.end(), stream), open_.end());
  changed_.notify_all();
}

}  // namespace qmtest
