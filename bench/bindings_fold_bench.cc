// The Ports page fold and the comparison that decides whether to push, as
// they run under the App lock on every refresh: 500 workstations with ten
// forwards each. A refresh (fold from the previous one, which also tells
// whether anything changed) must stay well under 5 ms; allocations per fold are reported
// beside the time. BM_Fold is a fold with nothing to copy from (the first
// one, or after the platform word changed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "desktop/internal/qm/bindings/fold.h"

namespace {

std::atomic<long long> g_allocs{0};

// Out of line, so the compiler pairs operator new with operator delete and
// never with the malloc and free inside them.
[[gnu::noinline]] void* Allocate(std::size_t size) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

[[gnu::noinline]] void Release(void* p) { std::free(p); }

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

using qm::bindings::Binding;
using qm::bindings::Input;
using qm::bindings::Workstation;

Input fleet(int workstations, int forwards) {
  Input in{.GOOS = "linux", .Host = "desk", .Home = "/home/me"};
  std::int64_t local = 10000;
  for (int w = 0; w < workstations; ++w) {
    const std::string name = "ws" + std::to_string(w);
    in.Workstations.push_back(Workstation{.Namespace = "team", .Name = name});
    Binding b;
    b.Namespace = "team";
    b.Name = name;
    b.MatchName = name;
    b.Status.Read = true;
    for (int f = 0; f < forwards; ++f) {
      const std::int64_t remote = 3000 + f;
      b.Ports.push_back({.Remote = remote, .Local = local});
      b.Status.Forwards.push_back({.Kind = "tcp",
                                   .Workstation = "team/" + name,
                                   .RemotePort = remote,
                                   .LocalPort = local,
                                   .Origin = "static",
                                   .Active = true});
      ++local;
    }
    // One taken port in every tenth workstation.
    if (w % 10 == 0) {
      b.Status.Dropped.push_back({.Kind = "tcp",
                                  .Workstation = "team/" + name,
                                  .RemotePort = 3000,
                                  .WantedLocalPort = b.Ports[0].Local,
                                  .Taken = true});
    }
    in.Bindings.push_back(std::move(b));
  }
  return in;
}

void BM_Fold(benchmark::State& state) {
  const Input in = fleet(static_cast<int>(state.range(0)), 10);
  long long allocs = 0;
  for (auto _ : state) {
    const long long before = g_allocs.load(std::memory_order_relaxed);
    qm::bindings::Page page = qm::bindings::Fold(in);
    allocs += g_allocs.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(page);
  }
  state.counters["allocs/fold"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Fold)->Arg(500)->Unit(benchmark::kMillisecond);

// A refresh as the bridge runs it: a fresh read whose rows differ from the
// last one in range(1) workstations, folded from the previous fold, which
// also tells whether the page changed. Making the read and freeing the old
// page happen outside the lock, so outside the timing.
void BM_Refresh(benchmark::State& state) {
  const int workstations = static_cast<int>(state.range(0));
  const int changes = static_cast<int>(state.range(1));
  Input last = fleet(workstations, 10);
  qm::bindings::FoldMemo memo;
  qm::bindings::Page page = qm::bindings::Fold(last, {}, &memo);
  long long allocs = 0;
  long long copied = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Input in = last;
    // A forward going up or down changes its row's words and counts; the
    // rows with a taken port are folded anyway, so those are left alone.
    for (int c = 0; c < changes; ++c) {
      int w = (round * changes + c) * 7 % workstations;
      if (w % 10 == 0) w = (w + 1) % workstations;
      bool& active = in.Bindings[static_cast<std::size_t>(w)].Status.Forwards[1].Active;
      active = !active;
    }
    ++round;
    qm::bindings::FoldMemo nextMemo;
    state.ResumeTiming();

    const long long before = g_allocs.load(std::memory_order_relaxed);
    qm::bindings::Page next =
        qm::bindings::Fold(in,
                           qm::bindings::Previous{.Bindings = last.Bindings,
                                                  .Workstations = last.Workstations,
                                                  .Folded = &page,
                                                  .Memo = &memo},
                           &nextMemo);
    // The old page has lost the rows taken over; the fold says itself
    // whether the new one differs.
    const bool changed = !nextMemo.unchanged;
    allocs += g_allocs.load(std::memory_order_relaxed) - before;
    copied += static_cast<long long>(nextMemo.copied);
    benchmark::DoNotOptimize(changed);

    state.PauseTiming();
    last = std::move(in);
    page = std::move(next);
    memo = std::move(nextMemo);
    state.ResumeTiming();
  }
  state.counters["allocs/fold"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
  state.counters["copied/fold"] =
      benchmark::Counter(static_cast<double>(copied) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Refresh)
    ->ArgNames({"ws", "changed"})
    ->Args({500, 0})
    ->Args({500, 5})
    ->Args({500, 50})
    ->Unit(benchmark::kMillisecond);

void BM_Compare(benchmark::State& state) {
  const Input in = fleet(static_cast<int>(state.range(0)), 10);
  const qm::bindings::Page a = qm::bindings::Fold(in);
  const qm::bindings::Page b = qm::bindings::Fold(in);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_Compare)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
