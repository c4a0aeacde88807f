// The lines waiting for the next change batch: each line once, in arrival
// order, within a batch's bounds of lines and bytes; lines past a bound are
// counted as dropped.
//
//   vz::ChangeBatch batch;
//   batch.enqueue("home\tsrc/main.c");
//   batch.enqueue("home\tsrc/main.c");  // already there: nothing happens
//   vz::ChangeBatch::Taken taken = batch.take();
//   // taken.payload == "home\tsrc/main.c\n\n"; taken.lines holds the line
//
// Thread-safety: not thread-safe; the forwarder uses it on its queue.
#ifndef VMHELPER_PROCESS_CHANGE_BATCH_H_
#define VMHELPER_PROCESS_CHANGE_BATCH_H_

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace vz {

inline constexpr std::size_t kChangesMaxLines = 4096;
inline constexpr std::size_t kChangesMaxBytes = 1'048'576;

class ChangeBatch {
 public:
  struct Taken {
    // The lines, each ended by a line feed, and one empty line.
    std::string payload;
    std::unordered_set<std::string> lines;
  };

  void enqueue(std::string line);
  bool empty() const { return pending_.empty(); }
  std::size_t size() const { return pending_.size(); }
  // Bytes of the lines, one line feed each.
  std::size_t bytes() const { return bytes_; }
  const std::vector<std::string>& lines() const { return pending_; }

  // Lines refused since the last takeDropped().
  std::size_t dropped() const { return dropped_; }
  std::size_t takeDropped();

  // The batch's payload and lines; the batch is empty afterwards.
  Taken take();

 private:
  std::vector<std::string> pending_;
  std::unordered_set<std::string> pendingSet_;
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace vz

#endif  // VMHELPER_PROCESS_CHANGE_BATCH_H_
