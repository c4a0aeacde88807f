// What the road to the daemon costs: requests per second over the unix
// socket (a fresh connection each, as every exchange opens one), and the
// time and the peak memory of reading a list of 1,000 to 100,000 objects
// page by page into the document the fleet parser gets. The daemon is the
// in-process fake, so its own work is part of the time; the memory counts
// only what the reading thread allocates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/net/dial.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/list.h"
#include "internal/cli/localapi/lists.h"
#include "testing/fake_daemon/fake_daemon.h"

// Allocation accounting: every block carries a small header that says how
// big it is and whether the thread being measured made it, so a block freed
// on another thread is still taken off the right count.
namespace {

constexpr std::size_t kHeader = alignof(std::max_align_t);
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
thread_local bool t_counted = false;

struct BlockHeader {
  std::size_t size;
  bool counted;
};
static_assert(sizeof(BlockHeader) <= kHeader);

void* Allocate(std::size_t size) {
  void* raw = std::malloc(size + kHeader);
  if (raw == nullptr) throw std::bad_alloc();
  auto* h = static_cast<BlockHeader*>(raw);
  h->size = size;
  h->counted = t_counted;
  if (h->counted) {
    const long long live =
        g_live.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
  }
  return static_cast<char*>(raw) + kHeader;
}

void Release(void* p) {
  if (p == nullptr) return;
  auto* h = reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - kHeader);
  if (h->counted) g_live.fetch_sub(static_cast<long long>(h->size));
  std::free(h);
}

// Counts the calling thread's allocations while it lives.
class Counting {
 public:
  Counting() {
    t_counted = true;
    g_peak.store(g_live.load());
    base_ = g_live.load();
  }
  ~Counting() { t_counted = false; }
  // The most that was held at once since the start, above what was held then.
  long long Peak() const { return g_peak.load() - base_; }
  // What is held now, above what was held at the start.
  long long Live() const { return g_live.load() - base_; }

 private:
  long long base_ = 0;
};

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;

std::unique_ptr<FakeDaemon> StartDaemon(benchmark::State& state) {
  auto started = FakeDaemon::Start();
  if (!started) {
    state.SkipWithError(("fake daemon: " + started.error().Text()).c_str());
    return nullptr;
  }
  return std::move(*started);
}

// One status read per iteration; the argument picks the dial: 0 the
// application's owner-checked dial, 1 a plain connect.
void BM_ExchangeRoundTrip(benchmark::State& state) {
  std::unique_ptr<FakeDaemon> daemon = StartDaemon(state);
  if (!daemon) return;
  daemon->Serve(Route::Exact("GET", "/device/v1/status"),
                Response::Json(200, R"({"daemon":{"pid":7,"version":"1.2.3"},"origins":[]})"));
  const qm::apiread::Dialer plain =
      [](const base::Context& ctx,
         const std::string& socket) -> base::Expected<std::unique_ptr<qm::sockdial::Conn>> {
    base::Expected<base::Socket> s = base::DialUnix(ctx, socket);
    if (!s) return base::Fail(s.error());
    return qm::sockdial::ConnOver(std::move(*s));
  };
  const qm::apiread::Dialer& dial = state.range(0) == 0 ? qm::apiread::DefaultDialer() : plain;
  const qm::localapi::Request req{.Method = "GET", .Target = "/device/v1/status"};
  for (auto _ : state) {
    auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(15));
    base::Expected<qm::apiread::answer> got =
        qm::apiread::exchange(ctx, daemon->SocketPath(), req, {}, dial);
    cancel();
    if (!got || got->status != 200) {
      state.SkipWithError("the status read failed");
      break;
    }
    benchmark::DoNotOptimize(got->body.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "owner-checked dial" : "plain dial");
}
BENCHMARK(BM_ExchangeRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A workstation as the daemon lists one, about 700 bytes of JSON.
std::string Workstation(int i) {
  const std::string n = std::to_string(i);
  return R"({"apiVersion":"workstations.quarrymint.dev/v1","kind":"Workstation","metadata":{"name":"ws-)" +
         n + R"(","namespace":"team-)" + std::to_string(i % 40) +
         R"(","uid":"5d1c7e8a-0000-4000-8000-)" +
         std::string(12 - std::min<std::size_t>(12, n.size()), '0') + n +
         R"(","resourceVersion":")" + n +
         R"(","generation":3,"creationTimestamp":"2025-01-02T03:04:05Z","labels":{"quarrymint.dev/owner":"ann","tier":"dev"},"annotations":{"quarrymint.dev/display-name":"Workstation )" +
         n +
         R"("}},"spec":{"running":true,"template":"base","resources":{"cpu":4,"memory":"8Gi","disk":"64Gi"},"ports":[{"port":8080,"name":"web"}]},"status":{"phase":"Running","conditions":[{"type":"Ready","status":"True","lastTransitionTime":"2025-01-02T03:05:00Z"}],"addresses":{"ssh":"10.0.0.)" +
         std::to_string(i % 250) + R"(:22"}}})";
}

// Reads a list of state.range(0) objects. Beside the peak it reports what
// the finished Doc holds (its text and its decoded objects, as live bytes)
// and the text alone, so a peak that outgrows what is kept shows as a ratio
// that climbs with the size; the time per object shows a read that is not
// linear the same way.
void BM_DrainList(benchmark::State& state) {
  std::unique_ptr<FakeDaemon> daemon = StartDaemon(state);
  if (!daemon) return;
  const int objects = static_cast<int>(state.range(0));
  std::vector<std::string> items;
  items.reserve(objects);
  for (int i = 0; i < objects; ++i) items.push_back(Workstation(i));
  // The fake cuts pages from its script on every request; the pages are
  // kept after the first walk so that the timed walks time the reading side.
  auto pager = std::make_shared<qmtest::ListPager>(
      qmtest::ListScript{.kind = "WorkstationList",
                         .items = std::move(items),
                         .metadata = R"({"currentRevision":1000})"});
  auto cache = std::make_shared<std::pair<std::mutex, std::map<std::string, Response>>>();
  const std::string target = qm::localapi::Workstations(500, "").Target;
  daemon->Handle(Route::Exact("GET", target.substr(0, target.find('?'))),
                 [pager, cache](const qmtest::RecordedRequest& r) {
                   const std::string key = r.query;
                   {
                     std::lock_guard lock(cache->first);
                     if (auto it = cache->second.find(key); it != cache->second.end()) {
                       return it->second;
                     }
                   }
                   Response page = pager->Page(r);
                   std::lock_guard lock(cache->first);
                   return cache->second.emplace(key, std::move(page)).first->second;
                 });
  auto read = [&] {
    return qm::apiread::list(base::Context(), daemon->SocketPath(), std::chrono::seconds(600),
                             qm::localapi::Workstations);
  };
  if (base::Expected<qm::apiread::Doc> warm = read(); !warm || warm->ExitCode != 0) {
    state.SkipWithError("the list read failed");
    return;
  }
  long long peak = 0;
  long long held = 0;
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    Counting counting;
    base::Expected<qm::apiread::Doc> doc = read();
    if (!doc || doc->ExitCode != 0) {
      state.SkipWithError("the list read failed");
      break;
    }
    text_bytes = doc->Stdout.size();
    held = std::max(held, counting.Live());
    peak = std::max(peak, counting.Peak());
  }
  constexpr double kMiB = 1 << 20;
  state.counters["objects"] = objects;
  state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
  state.counters["held_MiB"] = static_cast<double>(held) / kMiB;
  state.counters["text_MiB"] = static_cast<double>(text_bytes) / kMiB;
  state.counters["peak/held"] = static_cast<double>(peak) / static_cast<double>(held);
  state.counters["peak/text"] = static_cast<double>(peak) / static_cast<double>(text_bytes);
  state.counters["s/object"] = benchmark::Counter(
      objects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrainList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
