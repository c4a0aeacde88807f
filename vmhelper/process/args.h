// The helper's command line:
//
//   quarrymint-vz --ssh-port <port> [--capsule-port <port>] <vm-dir>
//
//   base::Expected<vz::Args> args = vz::parseArgs({argv + 1, argv + argc});
//   if (!args) vz::die(args.error().Text());  // the exact fatal text
//
// Options are matched exactly; a port is a decimal number from 1 to 65535,
// with an optional leading plus sign; a repeated option overrides the earlier
// one; anything else is the VM folder, which may be given once.
#ifndef VMHELPER_PROCESS_ARGS_H_
#define VMHELPER_PROCESS_ARGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace vz {

inline constexpr std::string_view kUsage =
    "usage: quarrymint-vz --ssh-port <port> [--capsule-port <port>] <vm-dir>";

struct Args {
  std::uint16_t sshPort = 0;
  std::uint16_t capsulePort = 0;  // 0 when not given
  std::string vmDir;
};

base::Expected<Args> parseArgs(const std::vector<std::string>& args);

}  // namespace vz

#endif  // VMHELPER_PROCESS_ARGS_H_
