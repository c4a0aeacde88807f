/*
 * Reads the command line in one pass from left to right and returns the first error it meets.
 * Whether the required words were given is checked only after the pass, so a bad port is reported
 * ahead of a missing folder.
 */
#include "vmhelper/process/args.h"

#include <optional>

namespace vz {
namespace {

std::optional<std::uint16_t> parsePort(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // The range check after each digit keeps value from overflowing: it is at most 65535 before
    // this step, so at most 655359 after it.
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

base::Expected<Args> parseArgs(const std::vector<std::string>& args) {
  if (args.empty()) return base::Fail(std::string(kUsage));
  Args out;
  bool haveSsh = false, haveDir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--ssh-port" || arg == "--capsule-port") {
      std::optional<std::uint16_t> port;
      // A missing value leaves port empty and gets the same error as a malformed one.
      if (i + 1 < args.size()) port = parsePort(args[i + 1]);
      if (!port) return base::Fail(arg + " needs a port");
      ++i;
      if (arg == "--ssh-port") {
        out.sshPort = *port;
        haveSsh = true;
      } else {
        out.capsulePort = *port;
      }
      continue;
    }
    if (haveDir) return base::Fail("unexpected argument " + arg);
    out.vmDir = arg;
    haveDir = true;
  }
  if (!haveDir || !haveSsh) return base::Fail(std::string(kUsage));
  return out;
}

}  // namespace vz
