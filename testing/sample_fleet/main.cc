// qm-sample-fleet: serves a sample fleet on a home folder so that the
// desktop app can be looked at and driven without a daemon or an account.
// A test fixture, not part of the product.
//
//   qm-sample-fleet --home /tmp/qm-look
//   QUARRYMINT_HOME=/tmp/qm-look PATH=/tmp/qm-look/bin:$PATH scripts/run -open
//
// Flags: --home DIR (default $QUARRYMINT_HOME), --version V (the daemon's and
// the tool's version, default the version this build stamps into the app, as
// the tool bundled with it has), --settle-ms N (how long a workstation
// stays starting or stopping, default 1500). It prints one line saying where
// it listens and how to start the app, then serves until SIGINT or SIGTERM.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testing/sample_fleet/sample_fleet.h"

namespace {

constexpr char kUsage[] =
    "usage: qm-sample-fleet [--home DIR] [--version V] [--settle-ms N]\n"
    "serves a sample fleet as the daemon of DIR (default $QUARRYMINT_HOME) and writes\n"
    "a companion tool into DIR/bin; a test fixture, not part of the product\n";

#ifndef QM_SAMPLE_TOOL_VERSION
#define QM_SAMPLE_TOOL_VERSION "0.0.0-dev"
#endif

struct Flags {
  std::string home;
  std::string version = QM_SAMPLE_TOOL_VERSION;
  int settle_ms = 1500;
};

// The value of --name V or --name=V at argv[*i]; moves *i past it.
std::optional<std::string> valueOf(std::string_view name, int argc, char** argv, int* i) {
  std::string_view arg = argv[*i];
  if (arg == name) {
    if (*i + 1 >= argc) return std::nullopt;
    return std::string(argv[++*i]);
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    return std::string(arg.substr(name.size() + 1));
  }
  return std::nullopt;
}

std::optional<Flags> parse(int argc, char** argv) {
  Flags f;
  if (const char* env = std::getenv("QUARRYMINT_HOME")) f.home = env;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (auto v = valueOf("--home", argc, argv, &i)) {
      f.home = *v;
    } else if (auto v = valueOf("--version", argc, argv, &i)) {
      f.version = *v;
    } else if (auto v = valueOf("--settle-ms", argc, argv, &i)) {
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), f.settle_ms);
      if (ec != std::errc() || end != v->data() + v->size() || f.settle_ms < 0) return std::nullopt;
    } else {
      if (arg != "-h" && arg != "--help") std::fprintf(stderr, "unknown flag %s\n", argv[i]);
      return std::nullopt;
    }
  }
  if (f.home.empty()) return std::nullopt;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Flags> flags = parse(argc, argv);
  if (!flags) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals wait for sigwait below.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  std::error_code ec;
  std::filesystem::path home = std::filesystem::absolute(flags->home, ec);
  if (ec) home = flags->home;
  auto fleet =
      qmtest::SampleFleet::Start({.home = home.lexically_normal().string(),
                                  .version = flags->version,
                                  .settle = std::chrono::milliseconds(flags->settle_ms),
                                  .offer_update = true,
                                  .Note = [](const std::string& line) {
                                    std::fprintf(stderr, "qm-sample-fleet: %s\n", line.c_str());
                                  }});
  if (!fleet) {
    std::fprintf(stderr, "qm-sample-fleet: %s\n", fleet.error().Text().c_str());
    return 1;
  }
  std::printf("%s\n", (*fleet)->StartLine().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&quit, &sig);
  (*fleet)->Stop();
  return 0;
}
