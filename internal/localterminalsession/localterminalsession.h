// The daemon's local terminal session (kind "LocalTerminalSession"): a
// session this computer's daemon serves, with its spec and status as
// typed records over the object's generic maps.
//
//   localterminalsession::Spec spec = localterminalsession::ParseSpec(object.Spec);
//   for (const auto& pane : spec.Panes) Show(pane.Name, pane.Title);
//
// Thread-safety: plain values and pure functions.
#ifndef INTERNAL_LOCALTERMINALSESSION_LOCALTERMINALSESSION_H_
#define INTERNAL_LOCALTERMINALSESSION_LOCALTERMINALSESSION_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json/fwd.h"

namespace qm::localterminalsession {

struct PaneSpec {
  std::string Name{};
  // Kept in whatever form the daemon wrote it.
  nlohmann::json Command{};
  std::string Title{};
  nlohmann::json OpenedFrom{};

  static const base::FieldSet<PaneSpec>& JSONFields();
};

struct Size {
  std::int64_t Cols = 0;
  std::int64_t Rows = 0;

  static const base::FieldSet<Size>& JSONFields();
};

struct Spec {
  std::vector<PaneSpec> Panes{};
  std::string Directory{};
  std::optional<Size> InitialSize{};

  static const base::FieldSet<Spec>& JSONFields();
};

struct Server {
  std::int64_t Pid = 0;
  std::string StartedAt{};
  std::string Build{};
  std::string Socket{};
  std::int64_t Restarts = 0;

  static const base::FieldSet<Server>& JSONFields();
};

struct PaneStatus {
  std::string Name{};
  std::optional<std::int64_t> ID{};
  bool Exited = false;

  static const base::FieldSet<PaneStatus>& JSONFields();
};

struct Status {
  std::string Phase{};
  std::string Message{};
  std::optional<localterminalsession::Server> Server{};
  std::vector<PaneStatus> Panes{};
  bool DirectoryMissing = false;
  nlohmann::json StartingPanes{};

  static const base::FieldSet<Status>& JSONFields();
};

// The spec map decoded; an empty Spec when it does not decode.
Spec ParseSpec(const nlohmann::json& spec);

}  // namespace qm::localterminalsession

#endif  // INTERNAL_LOCALTERMINALSESSION_LOCALTERMINALSESSION_H_
