/*
 * Keeps arrival order in a vector and finds duplicates through a set; enqueue() and take() must
 * change both together with the byte count.
 */
#include "vmhelper/process/change_batch.h"

#include <utility>

namespace vz {

void ChangeBatch::enqueue(std::string line) {
  if (pendingSet_.contains(line)) return;
  // The 1 is the line feed take() adds: a 9-byte line costs 10.
  const std::size_t cost = line.size() + 1;
  if (pending_.size() >= kChangesMaxLines || bytes_ + cost > kChangesMaxBytes) {
    ++dropped_;
    return;
  }
  bytes_ += cost;
  pendingSet_.insert(line);
  pending_.push_back(std::move(line));
}

std::size_t ChangeBatch::takeDropped() { return std::exchange(dropped_, 0); }

ChangeBatch::Taken ChangeBatch::take() {
  Taken taken;
  taken.payload.reserve(bytes_ + 1);
  for (const std::string& line : pending_) {
    taken.payload += line;
    taken.payload += '\n';
  }
  taken.payload += '\n';
  taken.lines = std::exchange(pendingSet_, {});
  pending_.clear();
  bytes_ = 0;
  return taken;
}

}  // namespace vz
