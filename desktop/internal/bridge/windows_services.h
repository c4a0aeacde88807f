// The Windows services rows of the setup screens: the two services local
// workstations need on a Windows host, with what the daemon said about the
// host compute service.
//
//   std::vector<WindowsService> rows = foldWindowsServices(host.WindowsServices(), verdict);
//
// Thread-safety: value types and a pure fold.
#ifndef DESKTOP_INTERNAL_BRIDGE_WINDOWS_SERVICES_H_
#define DESKTOP_INTERNAL_BRIDGE_WINDOWS_SERVICES_H_

#include <string>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/winsvc/winsvc.h"

namespace qm::bridge {

// One row; hint, note and noteAdvice are left out of the JSON when empty.
struct WindowsService {
  std::string Name{};
  std::string Class{};
  std::string Label{};
  std::string Hint{};
  std::string Note{};
  std::string NoteAdvice{};

  bool operator==(const WindowsService&) const = default;
  static const base::FieldSet<WindowsService>& JSONFields();
};

// What the last provider read said about the host compute service.
struct hcsVerdict {
  bool answered = false;
  bool daemonRunning = false;
  std::string source{};
  std::string state{};
  std::string reason{};

  // The daemon's reason worth showing, or empty.
  std::string reasonToShow() const;
  bool operator==(const hcsVerdict&) const = default;
};

// The VM service row, then the host compute row.
std::vector<WindowsService> foldWindowsServices(const winsvc::States& states,
                                                const hcsVerdict& verdict);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_WINDOWS_SERVICES_H_
