// Bytes and connections through the VM helper's TCP-to-vsock forwarding:
// TCP client -> loopback listener -> splice -> socket pair -> simulated guest
// echo service and back, side by side with a direct loopback TCP echo in the
// same run. The forwarded echo should reach at least 70% of the direct one's
// bytes per second.
//
//   build/bench/bench_vsock_forward --benchmark_counters_tabular=true
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/unique_fd.h"
#include "platform/dispatch/queue.h"
#include "testing/temp_dir.h"
#include "vmhelper/process/apple_machine.h"
#include "vmhelper/process/vsock_forward.h"

namespace {

base::UniqueFd dial(std::uint16_t port) {
  base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// A loopback TCP echo server, one thread per connection, with the same echo
// as the simulated guest's.
std::uint16_t startDirectEcho() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, 64);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread([fd] {
    for (;;) {
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([c] { vzf::SimulatedGuest::Echo()(base::UniqueFd(c)); }).detach();
    }
  }).detach();
  return ntohs(addr.sin_port);
}

// The helper's forwarding to a running simulated machine, set up once.
struct Forwarded {
  Forwarded() {
    (void)base::WriteFileAtomic(dir.Join("disk.img"), std::string(4096, '\0'));
    if (chdir(dir.Path().c_str()) != 0) std::abort();
    cfg.cpus = 1;
    cfg.memoryMiB = 256;
    cfg.disk = "disk.img";
    guest->serve(22, vzf::SimulatedGuest::Echo());
    std::promise<void> started;
    main->async([&] {
      auto m = vz::AppleMachine::Make({.cfg = &cfg, .main = main.get(), .guest = guest}, {});
      if (!m) std::abort();
      machine = std::move(*m);
      machine->start([&](std::optional<std::string>) { started.set_value(); });
    });
    started.get_future().wait();
    auto p = vz::serveVsock({.label = "bench", .hostPort = 0, .guestPort = 22, .main = main.get(),
                             .machine = [this]() -> vz::GuestMachine& { return *machine; }});
    if (!p) std::abort();
    port = *p;
  }
  qmtest::TempDir dir{"qm-bench-vz-"};
  vz::VMConfig cfg;
  std::unique_ptr<dispatch::Queue> main = dispatch::Queue::Serial("bench.main");
  std::shared_ptr<vzf::SimulatedGuest> guest = std::make_shared<vzf::SimulatedGuest>();
  std::unique_ptr<vz::GuestMachine> machine;
  std::uint16_t port = 0;
};

Forwarded& forwarded() {
  static Forwarded* f = new Forwarded();
  return *f;
}

std::uint16_t directPort() {
  static std::uint16_t port = startDirectEcho();
  return port;
}

// Sends `bytes` through one connection and reads the echo back.
void echoThrough(benchmark::State& state, std::uint16_t port) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  std::vector<char> out(64 * 1024, 'x'), in(64 * 1024);
  for (auto _ : state) {
    base::UniqueFd c = dial(port);
    if (!c.valid()) {
      state.SkipWithError("dial failed");
      break;
    }
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < bytes;) {
        ssize_t n = write(c.get(), out.data(), std::min(out.size(), bytes - sent));
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      shutdown(c.get(), SHUT_WR);
    });
    std::size_t got = 0;
    for (ssize_t n; (n = read(c.get(), in.data(), in.size())) > 0;) got += static_cast<std::size_t>(n);
    writer.join();
    if (got != bytes) state.SkipWithError("short echo");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

void BM_DirectLoopbackEcho(benchmark::State& state) { echoThrough(state, directPort()); }
void BM_ForwardedEcho(benchmark::State& state) { echoThrough(state, forwarded().port); }
BENCHMARK(BM_DirectLoopbackEcho)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForwardedEcho)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// One connection set up, one byte each way, closed.
void connectOnce(benchmark::State& state, std::uint16_t port) {
  for (auto _ : state) {
    base::UniqueFd c = dial(port);
    char b = 'x';
    if (!c.valid() || write(c.get(), &b, 1) != 1) {
      state.SkipWithError("dial failed");
      break;
    }
    shutdown(c.get(), SHUT_WR);
    while (read(c.get(), &b, 1) > 0) {
    }
  }
  state.counters["connections/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DirectConnect(benchmark::State& state) { connectOnce(state, directPort()); }
void BM_ForwardedConnect(benchmark::State& state) { connectOnce(state, forwarded().port); }
BENCHMARK(BM_DirectConnect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ForwardedConnect)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
