// Terminal sessions as the application shows them: one row per session
// object with its panes, read from the user's own fleet, from one shared
// session, or from this computer's daemon; and the classes of an attach
// run's end.
//
//   auto [rows, r] = qm::ListOwnTerminalSessions(ctx);
//   if (!qm::ListingComplete(r, status)) KeepMissingRows();
//   for (const qm::TerminalSession& s : rows) Show(s.Key(), s.PhaseLabel, s.Panes);
//
//   qm::TerminalAttachEnd end = qm::ClassifyTerminalAttachEnd(child.Wait());
//   if (end.Class == "waiting") RetryLater(end.Sentence);
//
// Every failure of a read travels in the returned Result; rows are empty
// whenever it carries a failure (there are no partial lists).
//
// Thread-safety: free functions and plain values, no shared state.
#ifndef DESKTOP_INTERNAL_QM_TERMINAL_SESSION_H_
#define DESKTOP_INTERNAL_QM_TERMINAL_SESSION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/auth_status.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/terminal_key.h"
#include "internal/termtree/session.h"
#include "pkg/api/object.h"

namespace qm {

inline constexpr std::chrono::seconds terminalListTimeout{15};
// The longest attach-end sentence kept, in bytes, before "…".
inline constexpr std::size_t terminalEndSentenceBytes = 600;

// A recording mark of one pane.
struct TerminalPaneMark {
  std::string Label{};
  // "info" or "warning".
  std::string Tone{};
  bool Live = false;
  std::string Why{};

  bool operator==(const TerminalPaneMark&) const = default;
  static const base::FieldSet<TerminalPaneMark>& JSONFields();
};

struct TerminalPane {
  std::string Name{};
  std::string Title{};
  // The pane's id in the session's terminal server, when reported.
  std::optional<std::int64_t> ServerID{};
  bool Exited = false;
  std::string Detail{};
  bool CanOpen = false;
  std::string OpenWhy{};
  // The refusal may pass once the session runs again. Not sent.
  bool OpenLater = false;
  std::optional<TerminalPaneMark> Mark{};

  bool operator==(const TerminalPane&) const = default;
  static const base::FieldSet<TerminalPane>& JSONFields();
};

// The panes of a row; written as [] when there are none, never null.
struct TerminalPanes : std::vector<TerminalPane> {
  using std::vector<TerminalPane>::vector;
};

struct TerminalSession {
  std::string Namespace{};
  std::string Name{};
  bool Local = false;
  std::string UID{};
  // The workstation it runs on; empty for a session of this computer.
  std::string Workstation{};
  std::string PhaseLabel{};
  // "transitive", "running", "stopped" or "error".
  std::string PhaseClass{};
  std::string Message{};
  TerminalPanes Panes{};
  // Not sent: "<pid>@<startedAt>" of the terminal server, or empty.
  std::string Server{};
  std::string Origin{};
  // Read as a session shared with the user rather than one of their own.
  bool Shared = false;
  // The tree's input record of the same object.
  termtree::SessionIn tree{};

  TerminalKey Key() const { return {Namespace, Name, Local}; }
  // The spec's display name, else the multiplexer's session annotation.
  std::string Title() const;
  std::pair<std::string, bool> Annotation(std::string_view key) const;
  // Whether the workstation it runs on is the one fleet row, placed on
  // another device.
  bool OnAnotherDevice(std::span<const qm::Workstation> fleet) const;

  bool operator==(const TerminalSession&) const = default;
  static const base::FieldSet<TerminalSession>& JSONFields();
};

// How an attach run ended. The versions are set for "mismatch" only.
struct TerminalAttachEnd {
  std::string Class{};
  std::string Sentence{};
  int ServerVersion = 0;
  int QMVersion = 0;

  bool operator==(const TerminalAttachEnd&) const = default;
};

// The user's own sessions of every origin: the daemon's fleet list, the
// tool ("terminal get -A --mine -o json") only when the daemon cannot be
// reached.
std::pair<std::vector<TerminalSession>, Result> ListOwnTerminalSessions(
    const base::Context& ctx, const Launcher& launcher = Launcher::System());
// This computer's sessions, from its daemon only.
std::pair<std::vector<TerminalSession>, Result> ListLocalTerminalSessions(const base::Context& ctx);
// One session shared with the user. refused: the daemon answered NotFound
// or Forbidden, so the row should go.
struct SharedTerminalRead {
  TerminalSession row{};
  Result r{};
  bool refused = false;
};
SharedTerminalRead ReadSharedTerminalSession(const base::Context& ctx,
                                             std::chrono::nanoseconds timeout,
                                             std::string_view origin, std::string_view ns,
                                             std::string_view name);

// Whether a listing may be taken as whole: a session missing from it is
// really gone.
bool ListingComplete(const Result& list, const AuthStatus& status);

using terminalProjection = std::function<TerminalSession(const api::Object&)>;

// The rows of a list Result: none and no error when it failed already.
base::Expected<std::vector<TerminalSession>> parseSessionList(const Result& r,
                                                              std::string_view kind,
                                                              const terminalProjection& project);
base::Expected<std::vector<TerminalSession>> ParseTerminalSessions(const Result& r);
base::Expected<std::vector<TerminalSession>> ParseLocalTerminalSessions(const Result& r);
// The object's version, kind and identity checked, then projected.
base::Expected<TerminalSession> projectChecked(const api::Object& o, std::string_view kind,
                                               const terminalProjection& project);
TerminalSession projectTerminalSession(const api::Object& o);
TerminalSession projectLocalTerminalSession(const api::Object& o);

TerminalAttachEnd ClassifyTerminalAttachEnd(const Result& res);
// The sentence an attach's standard error ends with, at most
// terminalEndSentenceBytes (then "…" follows), never cut inside a character.
std::string terminalAttachSentence(std::string_view stderrText);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_TERMINAL_SESSION_H_
