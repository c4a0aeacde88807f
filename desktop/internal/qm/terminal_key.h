// The identity of a terminal session and the fence that pins an attach to
// one incarnation of it.
//
//   qm::TerminalKey key{.Namespace = "team", .Name = "build"};
//   qm::TerminalFence fence{.UID = uid, .Origin = origin, .WorkstationUID = ws_uid};
//   if (fence.UID.empty()) ...   // a zero fence joins any incarnation
//
// Thread-safety: plain values.
#ifndef DESKTOP_INTERNAL_QM_TERMINAL_KEY_H_
#define DESKTOP_INTERNAL_QM_TERMINAL_KEY_H_

#include <compare>
#include <string>

namespace qm {

struct TerminalKey {
  std::string Namespace{};
  std::string Name{};
  // A session of this computer, served by its own daemon.
  bool Local = false;

  friend auto operator<=>(const TerminalKey&, const TerminalKey&) = default;
};

struct TerminalFence {
  std::string UID{};
  std::string Origin{};
  std::string WorkstationUID{};

  friend bool operator==(const TerminalFence&, const TerminalFence&) = default;
};

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TERMINAL_KEY_H_
