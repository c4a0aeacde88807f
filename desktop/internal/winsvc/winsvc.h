// The state words of the Windows services that local workstations need on
// a Windows host. This system reads no Windows services; the words are
// kept so that the host record and the page speak the same language on
// every platform.
//
//   winsvc::States s = host.WindowsServices();
//   if (!s.VMService.Valid()) ...
//
// Thread-safety: value types.
#ifndef DESKTOP_INTERNAL_WINSVC_WINSVC_H_
#define DESKTOP_INTERNAL_WINSVC_WINSVC_H_

#include <string>
#include <string_view>

namespace qm::winsvc {

// "missing", "running", "stopped", "unknown", "starting" or "stopping".
struct State {
  std::string Word{};

  bool Valid() const;
  bool operator==(const State&) const = default;
};

struct States {
  State VMService{};
  State HostCompute{};
  std::string Detail{};

  bool operator==(const States&) const = default;
};

}  // namespace qm::winsvc

#endif  // DESKTOP_INTERNAL_WINSVC_WINSVC_H_
