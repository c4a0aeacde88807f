// The file-change forwarder: changes the host makes inside the writable
// shares, sent to the change agent in the guest as batches of lines
// "tag\tpath inside the share\n", closed by an empty line. The agent raises
// each change inside the guest and answers with the lines it raised; the
// host sees that raise as a change of its own (its echo), recognises it by
// the file's inode, size and modification time, and does not send it back.
//
//   auto changes = std::make_unique<vz::ChangeForwarder>(vz::ChangeSettings{
//       .port = *cfg.changesPort, .mounts = *cfg.mounts, .skip = skip,
//       .main = &main, .machine = ..., .vmState = ...});
//   if (changes->shares().empty()) changes.reset();  // nothing to watch
//   changes->start();  // once the machine runs
//   changes->stop();   // first thing when it ends
//
// What is forwarded: creations, renames (both names) and modifications;
// removals, attribute changes alone, paths with a line feed and paths in
// skipped folders are not. Batches hold at most 4096 lines and 1 MiB, each
// line once; lines past a bound are dropped and counted. Batches start at
// least minGap apart, and retryDelay after a failed one; a failed batch's
// lines are lost. Delivering and failing, and answering in time and late,
// are logged once on each change.
//
// Thread-safety: every field lives on the forwarder's serial queue
// "quarrymint-vz.changes", where events, flushes, time-outs and the blocking
// write and read of a batch run; the connect is asked for on the main queue.
// start() and stop() may be called from any thread but the forwarder's
// queue; the methods below them only on that queue.
#ifndef VMHELPER_PROCESS_CHANGE_FORWARDER_H_
#define VMHELPER_PROCESS_CHANGE_FORWARDER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/fsevents/event.h"
#include "platform/fsevents/event_stream.h"
#include "vmhelper/common/config.h"
#include "vmhelper/common/guest_machine.h"
#include "vmhelper/process/change_batch.h"
#include "vmhelper/process/change_shares.h"

namespace vz {

inline constexpr std::size_t kChangesMaxRaised = 4096;
// Created, renamed, modified.
inline constexpr fsevents::EventFlags kChangeFlags = 0x1900;
// Events that name no usable path.
inline constexpr fsevents::EventFlags kChangeSkipFlags = 0xFF;

struct ChangeSettings {
  std::uint32_t port = 0;
  std::vector<MountConfig> mounts;
  std::vector<std::string> skip;
  dispatch::Queue* main = nullptr;
  std::function<GuestMachine&()> machine{};
  std::function<std::string()> vmState{};
  std::chrono::duration<double> latency{0.2};
  std::chrono::milliseconds minGap{500};
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds retryDelay{5000};
  double writeTimeout = 2.0;
  double answerTimeout = 2.0;
  std::function<dispatch::Clock::time_point()> now = [] { return dispatch::Clock::now(); };
};

class ChangeForwarder {
 public:
  explicit ChangeForwarder(ChangeSettings settings);
  ChangeForwarder(const ChangeForwarder&) = delete;
  ChangeForwarder& operator=(const ChangeForwarder&) = delete;
  // REQUIRES: called on neither the forwarder's queue nor, once a batch
  // was sent, the main queue.
  ~ChangeForwarder();

  const std::vector<ChangeShare>& shares() const { return watch_.shares; }
  const std::vector<std::string>& roots() const { return watch_.roots; }
  const std::vector<std::string>& skips() const { return watch_.skips; }
  int unwatched() const { return watch_.unwatched; }
  dispatch::Queue& queue() { return *queue_; }

  // Makes and starts the event stream on the queue (asynchronously).
  void start();
  // Stops the event stream; returns once that has run on the queue, after
  // a batch in progress.
  void stop();

  // REQUIRES: on the forwarder's queue, from here on.
  // Books one event.
  void note(std::string_view path, fsevents::EventFlags flags);
  void enqueue(std::string line);
  void scheduleFlush();
  void flush();
  void sent(std::optional<std::string> failure);
  void readAnswer(int fd, const std::unordered_set<std::string>& batch);
  void remember(const std::string& line, const std::unordered_set<std::string>& batch);

  const ChangeBatch& pending() const { return pending_; }
  std::size_t skipped() const { return skipped_; }
  // The file recorded for a path the guest raised.
  std::optional<ChangedFile> raisedFile(const std::string& path) const;
  std::size_t raisedCount() const { return raised_.size(); }

 private:
  struct Raised {
    ChangedFile file;
    std::uint64_t uses = 0;
  };
  struct Batch;
  void delivered(std::span<const fsevents::Event> events);
  void startStream();
  void deliver(std::shared_ptr<Batch> batch);

  ChangeSettings settings_;
  std::unique_ptr<dispatch::Queue> queue_;
  const ChangeWatch watch_;
  // On queue_.
  std::unique_ptr<fsevents::EventStream> stream_;
  ChangeBatch pending_;
  std::size_t skipped_ = 0;
  bool inFlight_ = false;
  bool flushScheduled_ = false;
  dispatch::Clock::time_point lastSend_{};
  dispatch::Clock::time_point retryAt_{};
  bool failing_ = false;
  bool answerLate_ = false;
  std::unordered_map<std::string, Raised> raised_;
  std::uint64_t uses_ = 0;
  bool usedMain_ = false;  // a batch went to the main queue for its connect
  // Work queued on either queue holds weak_, a copy of self_ made once: it
  // does nothing once the destructor has let self_ go.
  std::shared_ptr<ChangeForwarder*> self_;
  const std::weak_ptr<ChangeForwarder*> weak_;
};

}  // namespace vz

#endif  // VMHELPER_PROCESS_CHANGE_FORWARDER_H_
