// vm.json: the whole description of the guest, read once at start.
//
//   base::Expected<vz::VMConfig> cfg = vz::DecodeVMConfig(text);
//   if (!cfg) die("read vm.json: " + cfg.error().Text());
//   std::vector<std::string> macs = vz::nicList(*cfg);
//
// Decoding is strict: keys are matched exactly (case included), every
// required key must be there with a value of its type, integers must be
// integer literals inside their type's range, and null counts as absent for
// an optional key. Keys that are not known are ignored. The error names the
// failing key (`"nics[1].macAddress" is missing`).
//
// Thread-safety: a VMConfig is read-only after start-up; read it anywhere.
#ifndef VMHELPER_COMMON_CONFIG_H_
#define VMHELPER_COMMON_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vz {

struct NICConfig {
  std::string macAddress;
};

struct NetworkConfig {
  // argv[0] is the program's path; empty means no network process.
  std::vector<std::string> argv;
};

struct MountConfig {
  std::string tag;
  std::string path;
  std::string guestPath;
  bool readOnly = false;
};

struct VMConfig {
  std::int64_t cpus = 0;
  std::uint64_t memoryMiB = 0;
  std::string disk;
  std::optional<std::string> seed;
  std::optional<std::string> macAddress;
  std::optional<std::vector<NICConfig>> nics;
  std::string controlSocket;
  std::optional<NetworkConfig> network;
  std::optional<std::uint32_t> capsuleVsockPort;
  std::optional<std::uint32_t> clockPort;
  std::optional<std::vector<MountConfig>> mounts;
  std::optional<std::uint32_t> changesPort;
  std::optional<std::vector<std::string>> changesSkip;
  std::optional<std::uint32_t> balloonPort;
  std::optional<std::string> vmm;
};

base::Expected<VMConfig> DecodeVMConfig(std::string_view text);

// The MAC address text of each NIC, in order: none without `network`; else
// the `nics` entries when given, else the one `macAddress` when given.
std::vector<std::string> nicList(const VMConfig& cfg);

}  // namespace vz

#endif  // VMHELPER_COMMON_CONFIG_H_
