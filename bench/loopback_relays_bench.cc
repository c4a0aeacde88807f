// The two loopback relays against their yardsticks, side by side in one
// run, each over the same fake daemon:
//   BM_APIRelayGet        256 MiB answered to a GET through the API relay
//                         against the same GET straight over the unix
//                         socket.
//   BM_APIRelaySmallGet   the added latency of small GETs (median of 200).
//   BM_FileRelayDownload  1 GiB downloaded through the file relay against
//                         socat from TCP-LISTEN to UNIX-CONNECT on the same
//                         loopback path.
//   BM_FileRelayUpload    1 GiB uploaded the same two ways.
// Targets: relay_vs_socat at least 0.7; rss_growth_MiB (this process's peak
// resident memory during the stream, less that before it) under 16 for
// every stream; relay_vs_direct reported for the API relay.
//
//   build/bench/bench_loopback_relays --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/net/dial.h"
#include "base/net/listener.h"
#include "base/task_group.h"
#include "desktop/internal/bridge/apirelay/apirelay.h"
#include "desktop/internal/files/relay_host.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"

// Measures the cost of two loopback relays by pushing the same HTTP exchange down a relay path and
// a plainer path, one after the other in each round. All the benchmarks share one lazily built rig
// holding two fake daemons, the relay hosts, their task group and a socat child process. Each
// benchmark takes the rig before its timed loop, sends raw request text through fetch or upload,
// and sums wall-clock seconds per path. The streaming benchmarks also sample this process's
// memory, but only around the relay half. Teardown has to stop socat and the hosts before it waits
// for the tasks, because the relay callbacks point back into the rig.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Resident memory of this process in bytes.
std::uint64_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel reports this figure in kB. The number parser skips the padding after the
    // 6-character label and stops at the unit, so a value of 2048 kB becomes 2097152 bytes.
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Samples resident memory while alive; Growth() is the peak less the start.
class RSSWatch {
 public:
  // The start value seeds the peak, so the peak can't fall below it. The thread starts in the
  // body, once the members it reads are initialised.
  RSSWatch() : start_(residentBytes()), peak_(start_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        // Only this thread writes the peak after construction, so the separate load and store
        // can't lose an update. A spike that comes and goes between two samples, about 5 ms apart,
        // isn't seen.
        peak_ = std::max<std::uint64_t>(peak_, residentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~RSSWatch() {
    // The flag must be set before the join, or the loop would never end. The join can take about
    // one sampling interval, which falls outside the callers' own timings.
    stop_ = true;
    thread_.join();
  }
  double GrowthMiB() const {
    // Can be read while sampling goes on. The min keeps the unsigned subtraction from wrapping; a
    // start of 100 MiB and a peak of 112 MiB give 12.
    return static_cast<double>(peak_.load() - std::min(start_, peak_.load())) / kMiB;
  }

 private:
  std::uint64_t start_;
  std::atomic<std::uint64_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends request and reads the whole answer; the bytes read.
std::uint64_t fetch(base::Expected<base::Socket> conn, const std::string& request) {
  if (!conn) return 0;
  const base::Context bg;
  if (!conn->Write(bg, request)) return 0;
  std::vector<std::byte> buf(256 * 1024);
  std::uint64_t total = 0;
  while (auto n = conn->ReadSome(bg, buf)) total += *n;
  return total;
}

// Sends a head announcing length bytes, then the bytes, then reads the answer.
bool upload(base::Expected<base::Socket> conn, const std::string& head, std::uint64_t length) {
  if (!conn) return false;
  const base::Context bg;
  if (!conn->Write(bg, head)) return false;
  const std::string block(kMiB, 'u');
  // The last block is cut to what remains: 2.5 MiB goes out as 1, 1 and 0.5 MiB. The counter may
  // step past length, which just ends the loop.
  for (std::uint64_t sent = 0; sent < length; sent += block.size()) {
    if (!conn->Write(bg, std::string_view(block).substr(
                             0, std::min<std::uint64_t>(block.size(), length - sent)))) {
      return false;
    }
  }
  std::vector<std::byte> buf(4096);
  while (conn->ReadSome(bg, buf)) {
  }
  return true;
}

base::Expected<base::Socket> tcp(std::uint16_t port) {
  return base::DialTCP(base::Context(), "127.0.0.1", port);
}

// Searching from index 7 skips the two slashes of the http scheme prefix, so the match is the
// slash that begins the path. The URL must have a path.
std::string ticketPath(const std::string& url) { return url.substr(url.find('/', 7)); }
std::uint16_t portOf(const std::string& url) {
  // The scheme prefix takes 7 characters and the dotted loopback host with its colon 10 more, so
  // the port digits start at 17. With port 5000 the next slash is at 21, giving a length of 4.
  return static_cast<std::uint16_t>(std::stoi(url.substr(17, url.find('/', 17) - 17)));
}

// The length is rounded down to whole 64 KiB units: 256 MiB is 4096 repeats and 1 GiB is 16384.
qmtest::Response streamed(std::uint64_t length) {
  qmtest::RepeatedBody body{.unit = std::string(64 * 1024, 'x'), .count = length / (64 * 1024)};
  return qmtest::Response::Streamed(200, body.Length(), body.Source());
}

// The relays, the fake daemons and socat, shared by every benchmark.
struct Rig {
  // The daemons come first because the relay callbacks and socat need their socket paths. The
  // callbacks capture this, so the rig must stay at one address.
  Rig() {
    api = std::move(qmtest::FakeDaemon::Start().value());
    ops = std::move(qmtest::FakeDaemon::Start().value());
    api->Serve(qmtest::Route::Exact("GET", wsList), streamed(256 * kMiB));
    api->Serve(qmtest::Route::Exact("GET", wsObj),
               qmtest::Response::Json(200, R"({"kind":"Workstation"})"));
    ops->Serve(qmtest::Route::Exact("GET", mount + "/fs/big"), streamed(1024 * kMiB));
    ops->Serve(qmtest::Route::Exact("PATCH", mount + "/uploads/u1"),
               qmtest::Response{.status = 204}.DiscardBody());
    // The host callbacks copy this lambda, since the local one is gone when the constructor
    // returns.
    const auto spawn = [this](std::function<void()> fn) { return tasks.Go(std::move(fn)); };
    apiHost = std::make_unique<qm::apirelay::Host>(base::Context(), [this, spawn] {
      return qm::apirelay::Config{
          .Socket = api->SocketPath(),
          .Admit = [](const std::string&) { return true; },
          .QuoteOrigin = [](std::span<const std::string>) { return std::string("none"); },
          .Gate = [] { return true; },
          .Spawn = spawn,
          .Dial = {},
      };
    });
    fileHost = std::make_unique<qm::files::RelayHost>(
        base::Context(), [this, spawn](const std::string& ns, const std::string& ws) {
          return qm::files::RelayConfig{
              .Namespace = ns,
              .Workstation = ws,
              .Socket = ops->SocketPath(),
              .Admit = [](const std::string&) { return true; },
              .Enabled = {},
              .QuoteOrigin = [](std::span<const std::string>) { return std::string("none"); },
              .Spawn = spawn,
              .Dial = {},
          };
        });
    apiURL = apiHost->Open().value();
    fileURL = fileHost->OpenContext(base::Context(), "ns1", "w1").value().url;
    startSocat();
  }
  ~Rig() {
    // The guard matters: kill with -1 would signal every process this one may signal. Waiting
    // afterwards reaps the child.
    if (socat > 0) {
      ::kill(socat, SIGTERM);
      ::waitpid(socat, nullptr, 0);
    }
    // Hosts stop before the group that runs their work is closed. Waiting here lets running tasks
    // finish while the daemons they may use still exist.
    fileHost->Stop();
    apiHost->Stop();
    tasks.Close();
    tasks.Wait();
  }

  void startSocat() {
    // Port 0 makes the kernel choose a free port. The probe must close before socat can bind the
    // same number.
    auto probe = base::ListenTCP("127.0.0.1", 0);
    socatPort = probe->Port();
    probe->Close();
    // With fork, socat serves each connection in a child and keeps listening, so the readiness
    // check below doesn't use up the listener.
    const std::string listen =
        "TCP-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,reuseaddr,fork";
    const std::string connect = "UNIX-CONNECT:" + ops->SocketPath();
    // The argument array borrows the buffers of both strings, which must therefore outlive the
    // spawn call, and it ends with a null pointer.
    std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>(listen.c_str()),
                               const_cast<char*>(connect.c_str()), nullptr};
    if (::posix_spawnp(&socat, "socat", nullptr, nullptr, argv.data(), environ) != 0) socat = -1;
    // Waits until socat listens.
    for (int i = 0; i < 200 && socat > 0; ++i) {
      // A successful connection proves that socat is listening. The sleeps add up to at most 2
      // seconds, and a failed spawn skips the loop.
      if (tcp(socatPort)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // These paths are initialised before the constructor body runs, so the routes registered there
  // can use them.
  const std::string wsList = "/apis/" + qm::api::WorkstationsGroupVersion() + "/workstations";
  const std::string wsObj =
      "/apis/" + qm::api::WorkstationsGroupVersion() + "/namespaces/ns1/workstations/w1";
  const std::string mount = "/local/v1/files/ns1/w1";
  std::unique_ptr<qmtest::FakeDaemon> api, ops;
  base::TaskGroup tasks;
  std::unique_ptr<qm::apirelay::Host> apiHost;
  std::unique_ptr<qm::files::RelayHost> fileHost;
  std::string apiURL, fileURL;
  pid_t socat = -1;
  std::uint16_t socatPort = 0;
};

// Destroyed at exit, which also ends socat.
Rig& rig() {
  static Rig r;
  return r;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_APIRelayGet(benchmark::State& state) {
  Rig& r = rig();
  const std::string get =
      "GET " + r.wsList + " HTTP/1.1\r\nHost: local-api\r\nConnection: close\r\n\r\n";
  const std::string viaRelay =
      "GET " + ticketPath(r.apiURL) + r.wsList + " HTTP/1.1\r\nHost: a\r\n\r\n";
  double direct = 0, relay = 0, growth = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bytes = fetch(base::DialUnix(base::Context(), r.api->SocketPath()), get);
    direct += seconds(Clock::now() - t0);
    // Created after the direct fetch and before the clock restarts, so the baseline excludes that
    // fetch and reading it isn't timed.
    RSSWatch watch;
    t0 = Clock::now();
    bytes = fetch(tcp(portOf(r.apiURL)), viaRelay);
    relay += seconds(Clock::now() - t0);
    growth = std::max(growth, watch.GrowthMiB());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["direct_MiBps"] = static_cast<double>(bytes) / kMiB / (direct / n);
  state.counters["relay_MiBps"] = static_cast<double>(bytes) / kMiB / (relay / n);
  // Both sums cover the same number of rounds, so the ratio of times equals the ratio of speeds:
  // 0.3 s direct against 0.6 s relayed gives 0.5.
  state.counters["relay_vs_direct"] = direct / relay;
  state.counters["rss_growth_MiB"] = growth;
}
// A fixed count stops the library from choosing its own number of these large transfers.
BENCHMARK(BM_APIRelayGet)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_APIRelaySmallGet(benchmark::State& state) {
  Rig& r = rig();
  const std::string get =
      "GET " + r.wsObj + " HTTP/1.1\r\nHost: local-api\r\nConnection: close\r\n\r\n";
  const std::string viaRelay =
      "GET " + ticketPath(r.apiURL) + r.wsObj + " HTTP/1.1\r\nHost: a\r\n\r\n";
  std::vector<double> added;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      auto t0 = Clock::now();
      fetch(base::DialUnix(base::Context(), r.api->SocketPath()), get);
      const double d = seconds(Clock::now() - t0);
      t0 = Clock::now();
      fetch(tcp(portOf(r.apiURL)), viaRelay);
      // Each sample pairs a relayed GET with the direct one just before it, in microseconds. Both
      // include dialling, and noise can make a difference negative.
      added.push_back((seconds(Clock::now() - t0) - d) * 1e6);
    }
  }
  std::sort(added.begin(), added.end());
  // With 200 sorted samples the median is index 100 and the 99th percentile index 198.
  state.counters["added_median_us"] = added[added.size() / 2];
  state.counters["added_p99_us"] = added[added.size() * 99 / 100];
}
BENCHMARK(BM_APIRelaySmallGet)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FileRelayDownload(benchmark::State& state) {
  Rig& r = rig();
  // Socat copies bytes unchanged, so this request names the daemon's own path. The relay request
  // starts from the path of the URL that OpenContext returned.
  const std::string viaSocat =
      "GET " + r.mount + "/fs/big HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n";
  const std::string viaRelay =
      "GET " + ticketPath(r.fileURL) + "/fs/big HTTP/1.1\r\nHost: a\r\n\r\n";
  // Here socat is a sum of seconds, not the process id held by the rig.
  double socat = 0, relay = 0, growth = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bytes = fetch(tcp(r.socatPort), viaSocat);
    socat += seconds(Clock::now() - t0);
    RSSWatch watch;
    t0 = Clock::now();
    bytes = fetch(tcp(portOf(r.fileURL)), viaRelay);
    relay += seconds(Clock::now() - t0);
    growth = std::max(growth, watch.GrowthMiB());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["socat_MiBps"] = static_cast<double>(bytes) / kMiB / (socat / n);
  state.counters["relay_MiBps"] = static_cast<double>(bytes) / kMiB / (relay / n);
  state.counters["relay_vs_socat"] = socat / relay;
  state.counters["rss_growth_MiB"] = growth;
}
BENCHMARK(BM_FileRelayDownload)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FileRelayUpload(benchmark::State& state) {
  Rig& r = rig();
  const std::uint64_t length = 1024 * kMiB;
  const std::string tail =
      " HTTP/1.1\r\nHost: q\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
      "\r\n\r\n";
  double socat = 0, relay = 0, growth = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    upload(tcp(r.socatPort), "PATCH " + r.mount + "/uploads/u1" + tail, length);
    socat += seconds(Clock::now() - t0);
    RSSWatch watch;
    t0 = Clock::now();
    upload(tcp(portOf(r.fileURL)), "PATCH " + ticketPath(r.fileURL) + "/uploads/u1" + tail, length);
    relay += seconds(Clock::now() - t0);
    growth = std::max(growth, watch.GrowthMiB());
  }
  const double n = static_cast<double>(state.iterations());
  // The rate comes from the announced length, as upload returns no byte count: 1024 MiB at an
  // average of 2 s is 512 MiB/s.
  const double mib = static_cast<double>(length) / kMiB;
  state.counters["socat_MiBps"] = mib / (socat / n);
  state.counters["relay_MiBps"] = mib / (relay / n);
  state.counters["relay_vs_socat"] = socat / relay;
  state.counters["rss_growth_MiB"] = growth;
}
BENCHMARK(BM_FileRelayUpload)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
