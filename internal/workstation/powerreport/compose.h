// The output of one write of a workstation or an agent session: what the
// command prints, and whether it failed.
//
// A write fills a Target with what happened to the object and prints the
// Lines as a tool run would, each line followed by a newline, with exit code
// 1 when Failed is set:
//
//   qm::powerreport::Target t{.Kind = "workstation", .Verb = "start",
//                             .Namespace = "alice", .Name = "dev"};
//   t.Moved = true;
//   t.MovedLine = "is starting";
//   qm::powerreport::Lines out = qm::powerreport::Compose(t);
//   // out.Stdout == "workstation alice/dev is starting"
//
// Thread-safety: pure functions over values; call from any thread.
#ifndef INTERNAL_WORKSTATION_POWERREPORT_COMPOSE_H_
#define INTERNAL_WORKSTATION_POWERREPORT_COMPOSE_H_

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qm::powerreport {

// One written object, as Compose reports it.
struct Target {
  // "workstation" or "agentsession".
  std::string Kind{};
  // The verb as typed.
  std::string Verb{};
  std::string Namespace{};
  std::string Name{};
  // The write failed with this error.
  std::optional<base::Error> Err{};
  // The write is refused with this sentence.
  std::string Refusal{};
  // The write changed the object, and what the object does now.
  bool Moved = false;
  std::string MovedLine{};
  // The object is bound to a device that is not active, and that device's
  // name (may be empty).
  bool DeviceAway = false;
  std::string Device{};
  // The verb's already-done sentence.
  std::string Already{};
  // Why the object does not change (may be empty).
  std::string Stuck{};
};

struct Lines {
  // One line without its newline; empty for none.
  std::string Stdout{};
  // One line each, without newlines.
  std::vector<std::string> Stderr{};
  bool Failed = false;

  bool operator==(const Lines&) const = default;
};

// The first that applies: an error, a refusal (both failures, on standard
// error), a change (standard output, plus a device-away line on standard
// error), a stuck object (standard error, not a failure), and otherwise the
// already-done line on standard output.
Lines Compose(const Target& t);

}  // namespace qm::powerreport

#endif  // INTERNAL_WORKSTATION_POWERREPORT_COMPOSE_H_
