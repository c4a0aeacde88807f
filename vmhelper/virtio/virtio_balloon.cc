/*
 * Takes memory back from the guest in two ways: pages the guest gives up one by one on the inflate
 * queue, and ranges it reports as free. Notifications wake the worker, whose serve drains the
 * queue and hands each chain to inflate, deflate or report. Inflated frames are counted per block,
 * because memory is discarded a whole block at a time there, while reported ranges are discarded
 * as they come. lock_ guards the counters shared by the worker, the guest's configuration accesses
 * and the callers of setTarget and status.
 */
#include "vmhelper/virtio/virtio_balloon.h"

#include <bit>
#include <limits>
#include <string>

#include "vmhelper/common/log.h"
#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/virtio_pci.h"

namespace vz {
namespace {

constexpr int inflateQueue = 0;
constexpr int deflateQueue = 1;
constexpr int reportQueue = 2;
// Room for 256 frame numbers of four bytes each.
constexpr int64_t maxPfnBytes = 1024;

}  // namespace

uint64_t VirtioBalloon::readConfig(int64_t offset, int size) {
  std::lock_guard guard(lock_);
  std::vector<uint8_t> config = le32(target_);  // num_pages
  append(config, le32(actual_));                // actual
  append(config, le32(0));                      // free_page_hint_cmd_id
  append(config, le32(0));                      // poison_val
  return configBytes(config, offset, size);
}

void VirtioBalloon::writeConfig(int64_t offset, int size, uint64_t value) {
  // Only the guest's actual page count, the four bytes at offset 4, can be written; other writes
  // are dropped.
  if (offset != 4 || size != 4) return;
  std::lock_guard guard(lock_);
  actual_ = static_cast<uint32_t>(value);
}

void VirtioBalloon::activate(VirtioPCI& transport) {
  // The device owns the link and the link owns the worker, so a strong reference here would be a
  // cycle that keeps the device alive for good.
  link_.activate(transport, "virtio-balloon", [self = weakSelf(this)](int q) {
    if (auto device = self.lock()) device->serve(q);
  });
  activations_.log(std::string("balloon: the guest ") +
                   ((transport.negotiated() & fReporting) != 0
                        ? "reports its free pages"
                        : "did not take free page reporting; nothing it frees comes back"));
}

void VirtioBalloon::notify(int queue) { link_.kick(queue); }

void VirtioBalloon::reset() {
  std::lock_guard guard(lock_);
  // The target and the report totals are kept: only what the guest's driver had built up is
  // forgotten.
  actual_ = 0;
  inflated_.clear();
  inBlock_.clear();
}

void VirtioBalloon::setTarget(uint32_t pages) {
  {
    std::lock_guard guard(lock_);
    target_ = pages;
  }
  // Notifies after the new target is stored, so a guest that reacts at once reads it from
  // readConfig. Before the first activation there is no transport, and the target just waits to be
  // read.
  if (auto transport = link_.transport()) transport->configChanged();
}

VirtioBalloon::Status VirtioBalloon::status() const {
  std::lock_guard guard(lock_);
  return {target_, actual_, reportedBytes_, reports_, failedBytes_};
}

size_t VirtioBalloon::inflatedFrames() const {
  std::lock_guard guard(lock_);
  return inflated_.size();
}

std::vector<uint64_t> VirtioBalloon::pfns(const Chain& chain, const GuestMemory& memory) {
  auto bytes = chain.read(memory, maxPfnBytes);
  std::vector<uint64_t> frames;
  // A trailing piece shorter than four bytes is ignored: 10 bytes give two frames.
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    frames.push_back(configBytes(bytes, static_cast<int64_t>(at), 4));
  }
  return frames;
}

void VirtioBalloon::serve(int queue) {
  if (queue < inflateQueue || queue > reportQueue) return;
  auto transport = link_.transport();
  // The transport is held weakly and may be gone by the time the worker runs.
  if (!transport) return;
  Virtqueue& q = transport->queue(static_cast<size_t>(queue));
  GuestMemory& memory = transport->memory();
  bool wanted = false;
  while (auto chain = q.pop()) {
    switch (queue) {
      case inflateQueue:
        inflate(*chain, memory);
        break;
      case deflateQueue:
        deflate(*chain, memory);
        break;
      default:
        report(*chain, memory);
        break;
    }
    // The answers are combined so that the guest gets at most one interrupt for the whole pass.
    wanted |= q.push(chain->head, 0);
  }
  if (wanted) transport->interrupt();
}

void VirtioBalloon::inflate(const Chain& chain, GuestMemory& memory) {
  std::vector<uint64_t> full;
  {
    std::lock_guard guard(lock_);
    for (uint64_t frame : pfns(chain, memory)) {
      if (!memory.contains(frame * pageSize)) continue;
      // A frame given twice counts once; otherwise a block could look full while the guest still
      // uses part of it.
      if (!inflated_.insert(frame).second) continue;
      uint64_t block = frame / framesPerBlock;
      // Equality holds only on the step that completes the block, so it is listed once. After a
      // deflate and a new inflate it completes, and is discarded, again.
      if (++inBlock_[block] == framesPerBlock) full.push_back(block * framesPerBlock);
    }
  }
  // The block stays counted when its discard fails: the guest gave the pages
  // all the same, only the host keeps the memory.
  for (uint64_t first : full) (void)memory.discard(first * pageSize, GuestMemory::block);
}

void VirtioBalloon::deflate(const Chain& chain, const GuestMemory& memory) {
  std::lock_guard guard(lock_);
  for (uint64_t frame : pfns(chain, memory)) {
    // A frame that was never inflated must not lower the count of its block.
    if (inflated_.erase(frame) == 0) continue;
    uint64_t block = frame / framesPerBlock;
    auto it = inBlock_.find(block);
    uint32_t count = it == inBlock_.end() ? 1 : it->second;
    // An entry is removed with its last frame, so the map holds only blocks that have inflated
    // frames.
    if (count <= 1) {
      if (it != inBlock_.end()) inBlock_.erase(it);
    } else {
      it->second = count - 1;
    }
  }
}

void VirtioBalloon::report(const Chain& chain, GuestMemory& memory) {
  uint64_t released = 0;
  uint64_t failed = 0;
  // The maximum stands for "no range seen" and is tested as such below.
  uint64_t smallest = std::numeric_limits<uint64_t>::max();
  for (const auto& s : chain.segments) {
    if (s.len <= 0) continue;
    uint64_t length = static_cast<uint64_t>(s.len);
    (memory.discard(s.addr, length) ? released : failed) += length;
    smallest = std::min(smallest, length);
  }
  bool any = smallest != std::numeric_limits<uint64_t>::max();
  // The order is the power of two of the smallest range in pages, rounded down: 512 pages have a
  // bit width of 10, giving order 9, and 600 pages give 9 too. Without a range of at least a page
  // it is -1.
  int order = any && smallest >= pageSize ? std::bit_width(smallest / pageSize) - 1 : -1;
  bool first;
  {
    std::lock_guard guard(lock_);
    reportedBytes_ += released;
    failedBytes_ += failed;
    reports_ += 1;
    // Decided under the lock together with the totals, while the logging happens after it is
    // released.
    first = reportedOrder_ < 0;
    if (first) reportedOrder_ = order;
  }
  if (first) {
    // A report without any range gives no block size: it is logged as 0.
    std::string line = "balloon: the guest's first free page report gives back blocks of " +
                       std::to_string(any ? smallest / 1024 : 0) + " KiB";
    // Only a report of blocks under a page leaves the next one first again.
    if (order < 0) {
      firstReports_.log(line);
    } else {
      log(line);
    }
  }
}

}  // namespace vz
