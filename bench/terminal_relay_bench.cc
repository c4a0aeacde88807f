// A terminal pane's bytes along their whole path: the fake attach child (a
// real process behind the fake tool) -> the attach pool -> the terminal
// relay -> Beast's websocket client on loopback, side by side in the same
// run with raw loopback socket pipes fed by the same child program, read by
// the same record reader:
//   direct  the socket is the child's standard input and output, nothing
//           between;
//   pumped  the child has pipes as the tool's attach child has, and a plain
//           32 KiB copy loop carries its output into the socket: what any
//           relay of a child's output must do at least.
//
//   BM_PaneThroughput  64 MiB of output per iteration through each path in
//                      turn; speeds of each path's fastest round. Target:
//                      relay_vs_direct at least 0.5.
//   BM_KeystrokeEcho   one byte typed and echoed, one round trip through the
//                      direct pipe and the relay in turn. Target:
//                      added_median_us and added_p99_us (the relay's round
//                      trip less the direct one's) under 1000.
//   BM_StalledClientMemory/0  a parked pane of the session never reads
//                      while the page reads 256 MiB through the relay;
//   BM_StalledClientMemory/1  the page never reads while another pane
//                      reads 256 MiB from the pool.
//                      The stuck pane holds the child back until it is
//                      closed, then the rest flows. Target:
//                      stalled_growth_MiB (peak resident memory while held
//                      back, less that at the start) about bound_MiB (1 MiB
//                      plus one 64 KiB payload per client); peak_growth_MiB
//                      covers the whole 256 MiB.
//
//   build/bench/bench_terminal_relay --benchmark_counters_tabular=true
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/net/beast_stream.h"
#include "base/net/dial.h"
#include "base/process/process.h"
#include "base/unique_fd.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "internal/terminalsession/attachrecord/attachrecord.h"
#include "testing/fake_attach/fake_attach.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace ar = qm::attachrecord;
namespace ws = boost::beast::websocket;
using qm::bridge::terminalChild;
using SteadyClock = std::chrono::steady_clock;

const std::string kOrigin = "quarrymint-desktop://app";
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kFloodBytes = 64 * kMiB;
constexpr std::size_t kStalledBytes = 256 * kMiB;

// A pool client as the relay's child, the way the pane opens it.
class poolChild final : public terminalChild {
 public:
  explicit poolChild(std::shared_ptr<qm::terminalpool::Client> c) : c_(std::move(c)) {}
  void Close() override { c_->Close(); }
  base::Expected<std::size_t> Read(std::span<char> p) override { return c_->Read(p); }
  qm::Result Wait() override { return c_->Wait(); }
  base::Expected<std::size_t> Write(std::string_view p) override { return c_->Write(p); }

 private:
  const std::shared_ptr<qm::terminalpool::Client> c_;
};

// The App with terminals on, whose attach children are the fake attach
// child behind the fake tool.
struct World {
  World() {
    std::ofstream(app.Join("quarrymint-desktop")) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(app.Join("quarrymint-desktop"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(app.Join("bin"));
    tool.emplace(app.Join("bin"));
    tool->On(qmtest::Match::Prefix({"terminal", "attach"}), qmtest::FakeAttachReply({}));
    const std::string exe = app.Join("quarrymint-desktop");
    const qm::Launcher launcher{.Executable = [exe] { return exe; }, .Env = {"PATH=/usr/bin:/bin"}};
    t.emplace([launcher](qm::bridge::Host& h) {
      h.TerminalsEnabled = true;
      h.TerminalOrigins = {kOrigin};
      h.StartTerminalStreams = [launcher](const base::Context& ctx, const qm::TerminalKey& key) {
        return qm::terminalpool::StartTerminalStreamsFenced(ctx, key, {}, launcher);
      };
    });
  }
  ~World() { t->app->Close(); }

  qm::bridge::App& App() { return *t->app; }

  qmtest::TempDir app{"qm-bench-terminal-"};
  std::optional<qmtest::FakeTool> tool;
  std::optional<qm::bridge::TestApp> t;
};

// A websocket page on a relay of the App for the pane of key.
class RelayPane {
 public:
  RelayPane(World& w, const qm::TerminalKey& key) {
    qm::bridge::terminalRelayOptions opts{.origins = {kOrigin}};
    qm::bridge::App* app = &w.App();
    opts.start = [app,
                  key](const base::Context&) -> base::Expected<std::shared_ptr<terminalChild>> {
      auto c = app->terminals().Open(key);
      if (!c) return base::Fail(c.error());
      return std::make_shared<poolChild>(std::move(*c));
    };
    auto open = w.App().startTerminalRelay(key, "main", false, {.paneID = 1}, std::move(opts));
    if (!open) return;
    // ws://127.0.0.1:<port>/<ticket>
    const std::string rest = open->url.substr(std::string("ws://").size());
    const std::size_t colon = rest.find(':'), slash = rest.find('/');
    auto sock = base::DialTCP(base::Context(), rest.substr(0, colon),
                              static_cast<std::uint16_t>(std::stoi(rest.substr(colon + 1))));
    if (!sock) return;
    stream_.emplace(std::move(*sock), base::Context(), io_);
    stream_->set_option(ws::stream_base::decorator(
        [](ws::request_type& req) { req.set(boost::beast::http::field::origin, kOrigin); }));
    boost::system::error_code ec;
    stream_->handshake(rest.substr(0, colon), rest.substr(slash), ec);
    if (ec) {
      stream_.reset();
      return;
    }
    stream_->binary(true);
    // Connected once a keystroke comes back: the pane's client is open.
    if (!Write("x") || Receive(1) != 1) stream_.reset();
  }

  bool ok() const { return stream_.has_value(); }

  bool Write(std::string_view text) {
    boost::system::error_code ec;
    stream_->write(boost::asio::buffer(text.data(), text.size()), ec);
    return !ec;
  }
  // Reads messages until want bytes came; how many came.
  std::size_t Receive(std::size_t want) {
    std::size_t got = 0;
    boost::system::error_code ec;
    while (got < want) {
      stream_->read(buf_, ec);
      if (ec) break;
      got += buf_.size();
      buf_.consume(buf_.size());
    }
    return got;
  }
  // Drops the connection as a page that went away does.
  void Drop() { stream_->next_layer().socket().Close(); }

 private:
  boost::asio::io_context io_;  // lent to Beast, never run
  std::optional<ws::stream<base::WebsocketLayer>> stream_;
  boost::beast::flat_buffer buf_;
};

// A connected loopback TCP pair; both invalid when it could not be made.
std::pair<base::UniqueFd, base::UniqueFd> loopbackPair() {
  base::UniqueFd ln(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(ln.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(ln.get(), 1) != 0 ||
      ::getsockname(ln.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return {};
  }
  base::UniqueFd near(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(near.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  base::UniqueFd far(::accept4(ln.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const int one = 1;  // both ends, as the relay's page and its relay have it
  (void)::setsockopt(near.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  (void)::setsockopt(far.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {std::move(near), std::move(far)};
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The same fake attach child spoken to as client 1 over a raw loopback
// socket, in one of two ways:
//   direct  the socket is the child's standard input and output;
//   pumped  the child has pipes, as the tool's attach child has, and a
//           plain 32 KiB copy loop carries its output into the socket.
class RawPane {
 public:
  enum class Way { kDirect, kPumped };

  explicit RawPane(Way way) {
    auto [near, far] = loopbackPair();
    if (!near.valid() || !far.valid()) return;
    if (way == Way::kDirect) {
      if (!spawnOn(far.get())) return;
    } else {
      base::Command cmd{.program = qmtest::FakeAttachChildPath(),
                        .args = qmtest::FakeAttachArgs({}),
                        .stdin_from = base::InputFrom::Pipe(),
                        .stdout_to = base::OutputTo::Pipe()};
      cmd.args.erase(cmd.args.begin());
      auto p = base::Process::Start(base::Context(), cmd);
      if (!p) return;
      proc_.emplace(std::move(*p));
      in_ = proc_->TakeStdin();
      pump_ = std::thread([out = *proc_->TakeStdout(), far = std::move(far)]() mutable {
        std::array<char, 32768> buf;
        for (;;) {
          auto n = out.Read(base::Context(), buf);
          if (!n || *n == 0 || !writeAll(far.get(), std::string_view(buf.data(), *n))) break;
        }
      });
    }
    sock_ = std::move(near);
    Send({.Kind = ar::Open, .Client = 1, .Payload = {}});
  }
  ~RawPane() {
    if (!sock_.valid()) return;
    if (proc_) {
      in_.reset();  // the child's input ends, so it exits
      (void)proc_->Wait(base::Context());
      pump_.join();
    } else {
      ::shutdown(sock_.get(), SHUT_RDWR);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool ok() const { return sock_.valid(); }

  void Send(const ar::Record& r) {
    std::string wire;
    ar::Append(wire, r);
    if (in_) {
      (void)in_->WriteAll(base::Context(), wire);
    } else {
      writeAll(sock_.get(), wire);
    }
  }
  // Reads records until want bytes of output came; how many came.
  std::size_t Receive(std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
      auto r = reader_.Next();
      if (!r) break;
      if (r->Kind == ar::Data) got += r->Payload.size();
    }
    return got;
  }

 private:
  bool spawnOn(int fd) {
    const std::vector<std::string> args = qmtest::FakeAttachArgs({});
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 0);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0;
  }

  base::UniqueFd sock_;
  pid_t pid_ = -1;
  std::optional<base::Process> proc_;
  std::optional<base::PipeWriter> in_;
  std::thread pump_;
  ar::Reader reader_{[this](std::span<char> buf) -> base::Expected<std::size_t> {
    const ssize_t n = ::read(sock_.get(), buf.data(), buf.size());
    if (n < 0) return base::Fail(base::Error::FromErrno("read", errno));
    return static_cast<std::size_t>(n);
  }};
};

std::string floodCommand(std::size_t bytes) { return "!flood " + std::to_string(bytes); }

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Time to read bytes of output from a pane after asking for them.
template <class Pane>
SteadyClock::duration timeFlood(Pane& pane, std::size_t bytes, bool* short_read) {
  const auto t0 = SteadyClock::now();
  if constexpr (std::is_same_v<Pane, RawPane>) {
    pane.Send({.Kind = ar::Data, .Client = 1, .Payload = floodCommand(bytes)});
  } else {
    pane.Write(floodCommand(bytes));
  }
  if (pane.Receive(bytes) != bytes) *short_read = true;
  return SteadyClock::now() - t0;
}

void BM_PaneThroughput(benchmark::State& state) {
  World w;
  RelayPane relay(w, {"team", "throughput"});
  RawPane direct(RawPane::Way::kDirect);
  RawPane pumped(RawPane::Way::kPumped);
  if (!relay.ok() || !direct.ok() || !pumped.ok()) {
    state.SkipWithError("couldn't connect a pane");
    return;
  }
  // The best round of each path: on a shared machine the other work only
  // ever slows a round down, so the fastest one is the path's own speed.
  // The rounds interleave the paths, so each ratio compares rounds taken
  // under the same load.
  std::vector<double> directTimes, pumpedTimes, relayTimes;
  bool short_read = false;
  for (auto _ : state) {
    directTimes.push_back(seconds(timeFlood(direct, kFloodBytes, &short_read)));
    pumpedTimes.push_back(seconds(timeFlood(pumped, kFloodBytes, &short_read)));
    relayTimes.push_back(seconds(timeFlood(relay, kFloodBytes, &short_read)));
    if (short_read) {
      state.SkipWithError("short output");
      return;
    }
  }
  std::vector<double> vsDirect;
  for (std::size_t i = 0; i < relayTimes.size(); ++i) {
    vsDirect.push_back(directTimes[i] / relayTimes[i]);
  }
  std::sort(vsDirect.begin(), vsDirect.end());
  const double best_direct = *std::min_element(directTimes.begin(), directTimes.end());
  const double best_pumped = *std::min_element(pumpedTimes.begin(), pumpedTimes.end());
  const double best_relay = *std::min_element(relayTimes.begin(), relayTimes.end());
  const double mib = static_cast<double>(kFloodBytes) / kMiB;
  state.counters["direct_MiB/s"] = mib / best_direct;
  state.counters["pumped_MiB/s"] = mib / best_pumped;
  state.counters["relay_MiB/s"] = mib / best_relay;
  state.counters["relay_vs_direct"] = best_direct / best_relay;
  state.counters["relay_vs_pumped"] = best_pumped / best_relay;
  // The same ratio round by round, as a check on the best rounds.
  state.counters["median_round_vs_direct"] = vsDirect[vsDirect.size() / 2];
}
BENCHMARK(BM_PaneThroughput)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The q-th quantile of samples in microseconds.
double quantileUs(std::vector<SteadyClock::duration> samples, double q) {
  const auto at = samples.begin() + static_cast<std::ptrdiff_t>(q * (samples.size() - 1));
  std::nth_element(samples.begin(), at, samples.end());
  return std::chrono::duration<double, std::micro>(*at).count();
}

void BM_KeystrokeEcho(benchmark::State& state) {
  World w;
  RelayPane relay(w, {"team", "echo"});
  RawPane raw(RawPane::Way::kDirect);
  if (!relay.ok() || !raw.ok()) {
    state.SkipWithError("couldn't connect a pane");
    return;
  }
  std::vector<SteadyClock::duration> rawTrips, relayTrips;
  for (auto _ : state) {
    auto t0 = SteadyClock::now();
    raw.Send({.Kind = ar::Data, .Client = 1, .Payload = "x"});
    const std::size_t rawGot = raw.Receive(1);
    rawTrips.push_back(SteadyClock::now() - t0);

    t0 = SteadyClock::now();
    relay.Write("x");
    const std::size_t relayGot = relay.Receive(1);
    relayTrips.push_back(SteadyClock::now() - t0);
    if (rawGot != 1 || relayGot != 1) {
      state.SkipWithError("no echo");
      return;
    }
  }
  const double rawMedian = quantileUs(rawTrips, 0.5), rawP99 = quantileUs(rawTrips, 0.99);
  const double relayMedian = quantileUs(relayTrips, 0.5), relayP99 = quantileUs(relayTrips, 0.99);
  state.counters["raw_median_us"] = rawMedian;
  state.counters["raw_p99_us"] = rawP99;
  state.counters["relay_median_us"] = relayMedian;
  state.counters["relay_p99_us"] = relayP99;
  state.counters["added_median_us"] = relayMedian - rawMedian;
  state.counters["added_p99_us"] = relayP99 - rawP99;
}
BENCHMARK(BM_KeystrokeEcho)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Resident memory of this process in bytes: now, and at its peak since
// resetPeak.
std::size_t statusBytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}
std::size_t residentBytes() { return statusBytes("VmRSS:"); }
std::size_t peakResidentBytes() { return statusBytes("VmHWM:"); }
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Waits until got stops growing for a second or reaches want.
void waitForStall(const std::atomic<std::size_t>& got, std::size_t want) {
  std::size_t seen = got.load();
  auto still = SteadyClock::now();
  while (seen < want && SteadyClock::now() - still < 1s) {
    std::this_thread::sleep_for(20ms);
    if (got.load() != seen) {
      seen = got.load();
      still = SteadyClock::now();
    }
  }
}

void BM_StalledClientMemory(benchmark::State& state) {
  const bool pageStuck = state.range(0) == 1;
  World w;
  const qm::TerminalKey key{"team", pageStuck ? "stuck-page" : "stuck-pane"};
  RelayPane page(w, key);
  auto other = w.App().terminals().Open(key);
  if (!page.ok() || !other) {
    state.SkipWithError("couldn't connect a pane");
    return;
  }
  // The reader and the stuck one of the two clients.
  std::shared_ptr<qm::terminalpool::Client> pane = std::move(*other);
  std::atomic<std::size_t> got{0};
  for (auto _ : state) {
    resetPeak();
    const std::size_t start = residentBytes();
    std::thread reader;
    if (pageStuck) {
      (void)pane->Write(floodCommand(kStalledBytes));
      reader = std::thread([&] {
        std::vector<char> buf(64 * 1024);
        while (got < kStalledBytes) {
          auto n = pane->Read(buf);
          if (!n) break;
          got += *n;
        }
      });
    } else {
      page.Write(floodCommand(kStalledBytes));
      reader = std::thread([&] {
        while (got < kStalledBytes) {
          const std::size_t n = page.Receive(1);
          if (n == 0) break;
          got += n;
        }
      });
    }
    waitForStall(got, kStalledBytes);
    state.counters["stalled_growth_MiB"] = static_cast<double>(peakResidentBytes() - start) / kMiB;
    state.counters["read_while_stalled_MiB"] = static_cast<double>(got.load()) / kMiB;
    if (pageStuck) {
      page.Drop();
    } else {
      pane->Close();
    }
    reader.join();
    state.counters["peak_growth_MiB"] = static_cast<double>(peakResidentBytes() - start) / kMiB;
    if (got != kStalledBytes) state.SkipWithError("short output after the release");
  }
  state.counters["bound_MiB"] = 2.0 * (kMiB + ar::MaxPayload) / kMiB;
}
BENCHMARK(BM_StalledClientMemory)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
