/*
 * Prepares a run of the app and reads back what it did. AppEnv builds the environment and
 * PageScript wraps a test's script with reporting helpers; after the run, PageCalls takes the
 * reported names from the app log and WithPrefix narrows them. The log is read line by line, and
 * one that cannot be opened yields no calls, or false from Logged, not an error.
 */
#include "desktop/e2e/app_run.h"

#include <fstream>

#include "base/process/environment.h"

namespace qm::e2e {

std::vector<std::string> AppEnv(const qmtest::SampleFleet& fleet, const qmtest::TempDir& root,
                                const std::string& display,
                                const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  std::string path = "/usr/bin:/bin";
  for (std::string& kv : base::Environ()) {
    if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") ||
        kv.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
      continue;
    }
    // PATH is held back so that the fleet's tool folder can go in front of it; the default above
    // serves when there is none.
    if (kv.starts_with("PATH=")) {
      path = kv.substr(5);
      continue;
    }
    env.push_back(std::move(kv));
  }
  env.push_back("PATH=" + fleet.ToolDir() + ":" + path);
  env.push_back("QUARRYMINT_HOME=" + fleet.Home());
  env.push_back("HOME=" + root.Join("user"));
  env.push_back("XDG_CONFIG_HOME=" + root.Join("user/.config"));
  env.push_back("XDG_DATA_HOME=" + root.Join("user/.local/share"));
  env.push_back("DISPLAY=" + display);
  // Software drawing under Xvfb; WebKit's sandbox cannot start as root in a
  // container. Test runs only.
  env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<std::string> PageCalls(const std::string& log_path) {
  std::vector<std::string> calls;
  std::ifstream in(log_path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("bridge <- ");
    if (at == std::string::npos) continue;
    // Ten is the length of "bridge <- ".
    std::string call = line.substr(at + 10);
    // The cut is at the last '#': "startWorkstation#12" gives "startWorkstation", and a line
    // without '#' is kept whole.
    calls.push_back(call.substr(0, call.rfind('#')));
  }
  return calls;
}

std::vector<std::string> WithPrefix(const std::vector<std::string>& calls,
                                    std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    if (c.starts_with(prefix)) out.push_back(c.substr(prefix.size()));
  }
  return out;
}

std::string PageScript(std::string_view body) {
  // say turns characters outside its set into '_' and cuts the name at 64, "e2e." included:
  // say('error.no row') calls "e2e.error.no_row". It swallows the refusal, so a report never stops
  // the script.
  constexpr std::string_view kHelpers = R"js(
  const say = (word) =>
    window.call(('e2e.' + word).replace(/[^A-Za-z0-9_.-]/g, '_').slice(0, 64)).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (pred, ms) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
      if (pred()) return true;
    }
    return false;
  };
)js";
  // The braces keep the helpers' const names out of the page's global scope. The newline before
  // the closing one protects it from a body that ends in a // comment.
  return "{" + std::string(kHelpers) + std::string(body) + "\n}\n";
}

bool Logged(const std::string& log_path, std::string_view text) {
  std::ifstream in(log_path);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qm::e2e
