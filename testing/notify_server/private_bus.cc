/*
 * Runs a dbus-daemon for a test from a generated configuration and ends it again. Start writes the
 * configuration into the object's temporary folder, launches the daemon and blocks until the
 * output handler has passed on the first line printed, which becomes the address. The handler, the
 * context's wake-up and the waiting code meet in one shared AddressLine. Stop, which the
 * destructor also calls, signals the daemon and waits for it.
 */
#include "testing/notify_server/private_bus.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace qmtest {
namespace {

using namespace std::chrono_literals;

// No <servicedir> and no <standard_session_servicedirs/>: a name nobody owns
// stays unowned, so a test of "no notification server" means exactly that.
std::string ConfigText(const std::string& socket_dir) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
         socket_dir + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// The address line the daemon prints once it listens.
struct AddressLine {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> line;
  bool ended = false;
};

}  // namespace

std::optional<std::string> PrivateBus::DaemonPath() {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string path = std::string(dir) + "/dbus-daemon";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

base::Expected<std::unique_ptr<PrivateBus>> PrivateBus::Start(const base::Context& ctx) {
  auto program = DaemonPath();
  if (!program) return base::Fail("dbus-daemon is not installed");
  std::unique_ptr<PrivateBus> bus(new PrivateBus());
  std::string config = bus->dir_.Join("bus.conf");
  {
    // The inner scope closes the file, and so flushes it, before the daemon is launched to read
    // it.
    std::ofstream out(config);
    out << ConfigText(bus->dir_.Path());
    if (!out.good()) return base::Fail("the bus configuration was not written");
  }

  // The output handler and the wake-up each hold a reference, so this state outlives Start's own
  // frame if either runs late.
  auto address = std::make_shared<AddressLine>();
  base::Command cmd;
  cmd.program = *program;
  cmd.args = {"--config-file=" + config, "--nofork", "--nopidfile", "--nosyslog",
              "--print-address=1"};
  cmd.stdout_to = base::OutputTo::Lines([address](std::string_view line) {
    std::lock_guard lock(address->mu);
    if (!address->line && !line.empty()) address->line.emplace(line);
    address->cv.notify_all();
  });
  cmd.stderr_to = base::OutputTo::Discard();
  // The background context keeps ctx from governing the daemon: ctx bounds the wait for the
  // address, not the life of the process.
  auto started = base::Process::Start(base::Context::Background(), cmd);
  if (!started) return base::Fail("dbus-daemon did not start", started.error());
  bus->process_.emplace(std::move(*started));

  // Without this a silent daemon would hold the wait below past the end of ctx.
  auto wake = ctx.OnDone([address] {
    std::lock_guard lock(address->mu);
    address->ended = true;
    address->cv.notify_all();
  });
  std::unique_lock lock(address->mu);
  address->cv.wait(lock, [&] { return address->line.has_value() || address->ended; });
  // Tests the line, not ended, so an address that arrives together with the end of ctx still
  // counts.
  if (!address->line) return base::Fail("dbus-daemon printed no address in time");
  bus->address_ = *address->line;
  return bus;
}

void PrivateBus::Stop() {
  if (!process_) return;
  (void)process_->Signal(SIGTERM);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 5s);
  base::Defer end(cancel);
  process_->Wait(ctx);
  process_.reset();
}

PrivateBus::~PrivateBus() { Stop(); }

}  // namespace qmtest
