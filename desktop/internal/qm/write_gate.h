// The write gate: whether writes may go through the daemon's API, judged
// from the last account and device status read, and whether the daemon
// that runs is of another version than the application's own tool.
//
//   qm::WriteGate gate = qm::WriteGateOf(status);   // after each status read
//   bool restart_soon = qm::DaemonSkewed(status);
//   qm::Result r = qm::throughAPI(gate, send, run);  // see daemon_first.h
//
// The gate is open only while the running daemon is the one the
// application's copy of the tool belongs to: an older or newer daemon may
// read a write differently, so the tool, which knows its daemon, does it.
// The zero value is closed, so the first writes after start run the tool.
//
// WriteGateOf and DaemonSkewed read three fields of the account status:
// Daemon.Running, Daemon.Version and CLIVersion.
//
// Thread-safety: WriteGate and WriteFacts are plain values, copied into each
// write, so a write in progress never sees a later change of the gate.
#ifndef DESKTOP_INTERNAL_QM_WRITE_GATE_H_
#define DESKTOP_INTERNAL_QM_WRITE_GATE_H_

#include <concepts>
#include <string>
#include <string_view>

namespace qm {

// A status record that says whether the daemon runs, its version and the
// version of the application's own tool.
template <class S>
concept daemonVersions = requires(const S& st) {
  { st.Daemon.Running } -> std::convertible_to<bool>;
  { st.Daemon.Version } -> std::convertible_to<std::string_view>;
  { st.CLIVersion } -> std::convertible_to<std::string_view>;
};

class WriteGate;
template <daemonVersions S>
WriteGate WriteGateOf(const S& st);

class WriteGate {
 public:
  // Closed.
  WriteGate() = default;

  bool Open() const { return open_; }

  friend bool operator==(const WriteGate&, const WriteGate&) = default;

 private:
  template <daemonVersions S>
  friend WriteGate WriteGateOf(const S& st);

  static WriteGate of(bool running, std::string_view daemon_version, std::string_view cli_version);

  bool open_ = false;
};

// What a workstation write needs to know.
struct WriteFacts {
  WriteGate Gate{};
  // The name of the home control plane (the first origin of the page
  // state), not the home folder.
  std::string Home{};
};

// Open exactly when the daemon runs, the tool's version is known and the
// daemon's version equals it byte for byte.
template <daemonVersions S>
WriteGate WriteGateOf(const S& st) {
  return WriteGate::of(st.Daemon.Running, st.Daemon.Version, st.CLIVersion);
}

// The rule of DaemonSkewed over the three fields.
bool daemonSkewed(bool running, std::string_view daemon_version, std::string_view cli_version);

// True exactly when the daemon runs, both versions are known and they
// differ.
template <daemonVersions S>
bool DaemonSkewed(const S& st) {
  return daemonSkewed(st.Daemon.Running, st.Daemon.Version, st.CLIVersion);
}

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_WRITE_GATE_H_
