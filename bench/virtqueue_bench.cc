// Descriptor chains popped and completed per second on one split virtqueue:
// the device side's own cost per request (ring reads, the chain walk with its
// checks, the used-ring write and the interrupt decision), for a one-segment
// chain, a three-segment chain and a three-segment indirect chain.
//
//   build/bench/bench_virtqueue --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/hv/scripted.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/vmm_layout.h"
#include "vmhelper/virtio/virtqueue.h"

namespace {

constexpr uint16_t queueSize = 256;
constexpr uint64_t ram = vz::Layout::ram;
constexpr uint64_t desc = ram;
constexpr uint64_t avail = ram + 0x10000;
constexpr uint64_t used = ram + 0x20000;
constexpr uint64_t indirectTables = ram + 0x30000;
constexpr uint64_t data = ram + 0x100000;

void writeDesc(vz::GuestMemory& m, uint64_t table, uint16_t i, uint64_t addr, uint32_t len,
               uint16_t flags, uint16_t next) {
  m.store<uint64_t>(table + 16 * uint64_t{i}, addr);
  m.store<uint32_t>(table + 16 * uint64_t{i} + 8, len);
  m.store<uint16_t>(table + 16 * uint64_t{i} + 12, flags);
  m.store<uint16_t>(table + 16 * uint64_t{i} + 14, next);
}

// segments: chain length; indirect: one descriptor pointing at a table.
void chains(benchmark::State& state, int segments, bool indirect) {
  hv::ScriptedHypervisor hv;
  auto memory = std::move(*vz::GuestMemory::create(hv, ram, 4 << 20));
  vz::GuestMemory& m = *memory;
  vz::Virtqueue q(m, queueSize);
  q.set(vz::Virtqueue::Register::desc, desc);
  q.set(vz::Virtqueue::Register::avail, avail);
  q.set(vz::Virtqueue::Register::used, used);
  q.set(vz::Virtqueue::Register::ready, 1);
  // Every head's chain is laid out once; the driver side only publishes.
  const uint16_t stride = static_cast<uint16_t>(indirect ? 1 : segments);
  const uint16_t heads = queueSize / stride;
  for (uint16_t h = 0; h < heads; ++h) {
    uint16_t first = static_cast<uint16_t>(h * stride);
    if (indirect) {
      uint64_t table = indirectTables + 16 * uint64_t(segments) * h;
      for (int s = 0; s < segments; ++s) {
        bool last = s + 1 == segments;
        writeDesc(m, table, static_cast<uint16_t>(s), data + 4096 * s, 512,
                  static_cast<uint16_t>((last ? 2 : 1)), static_cast<uint16_t>(s + 1));
      }
      writeDesc(m, desc, first, table, static_cast<uint32_t>(16 * segments), 4, 0);
    } else {
      for (int s = 0; s < segments; ++s) {
        bool last = s + 1 == segments;
        writeDesc(m, desc, static_cast<uint16_t>(first + s), data + 4096 * s, 512,
                  static_cast<uint16_t>(last ? 2 : 1), static_cast<uint16_t>(first + s + 1));
      }
    }
  }
  uint16_t availIdx = 0;
  for (auto _ : state) {
    uint16_t head = static_cast<uint16_t>((availIdx % heads) * stride);
    m.store<uint16_t>(avail + 4 + 2 * uint64_t(availIdx % queueSize), head);
    ++availIdx;
    m.store<uint16_t>(avail + 2, availIdx);
    auto chain = q.pop();
    if (!chain || chain->segments.size() != static_cast<size_t>(segments)) {
      state.SkipWithError("chain lost");
      break;
    }
    benchmark::DoNotOptimize(q.push(chain->head, 512));
  }
  state.counters["chains/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OneSegment(benchmark::State& state) { chains(state, 1, false); }
void BM_ThreeSegments(benchmark::State& state) { chains(state, 3, false); }
void BM_ThreeSegmentsIndirect(benchmark::State& state) { chains(state, 3, true); }
BENCHMARK(BM_OneSegment);
BENCHMARK(BM_ThreeSegments);
BENCHMARK(BM_ThreeSegmentsIndirect);

}  // namespace
