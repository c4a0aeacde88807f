/*
 * Ties the JSON keys of a local terminal session's spec and status to the fields of plain structs.
 * Each JSONFields returns one table of keys and member pointers, and ParseSpec hands a generic
 * JSON value to the decoder to get a typed Spec. Spec nests PaneSpec and Size, and Status nests
 * Server and PaneStatus, so a change to an inner table also changes the outer record.
 */
#include "internal/localterminalsession/localterminalsession.h"

#include "base/json/record.h"

namespace qm::localterminalsession {

const base::FieldSet<PaneSpec>& PaneSpec::JSONFields() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The keys are the daemon's spelling and must not follow a renamed member.
  static const base::FieldSet<PaneSpec> fields{
      {"name", &PaneSpec::Name},
      {"command", &PaneSpec::Command, base::kOmitEmpty},
      {"title", &PaneSpec::Title, base::kOmitEmpty},
      {"openedFrom", &PaneSpec::OpenedFrom, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<Size>& Size::JSONFields() {
  static const base::FieldSet<Size> fields{{"cols", &Size::Cols}, {"rows", &Size::Rows}};
  return fields;
}

const base::FieldSet<Spec>& Spec::JSONFields() {
  static const base::FieldSet<Spec> fields{
      {"panes", &Spec::Panes},
      {"directory", &Spec::Directory, base::kOmitEmpty},
      {"initialSize", &Spec::InitialSize, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<Server>& Server::JSONFields() {
  static const base::FieldSet<Server> fields{
      {"pid", &Server::Pid},
      {"startedAt", &Server::StartedAt, base::kOmitEmpty},
      {"build", &Server::Build, base::kOmitEmpty},
      {"socket", &Server::Socket, base::kOmitEmpty},
      {"restarts", &Server::Restarts, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<PaneStatus>& PaneStatus::JSONFields() {
  static const base::FieldSet<PaneStatus> fields{
      {"name", &PaneStatus::Name},
      {"id", &PaneStatus::ID, base::kOmitEmpty},
      {"exited", &PaneStatus::Exited, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<Status>& Status::JSONFields() {
  static const base::FieldSet<Status> fields{
      {"phase", &Status::Phase, base::kOmitEmpty},
      {"message", &Status::Message, base::kOmitEmpty},
      {"server", &Status::Server, base::kOmitEmpty},
      {"panes", &Status::Panes, base::kOmitEmpty},
      {"directoryMissing", &Status::DirectoryMissing, base::kOmitEmpty},
      {"startingPanes", &Status::StartingPanes, base::kOmitEmpty},
  };
  return fields;
}

Spec ParseSpec(const nlohmann::json& spec) {
  // Through JSON text, so the map's numbers meet the typed fields exactly
  // as the daemon wrote them.
  base::Expected<Spec> decoded = base::DecodeJSON<Spec>(spec.is_null() ? "null" : spec.dump());
  // Decoding is all or nothing: one pane whose name is 3 also loses a good directory. The caller
  // gets the same value as for an empty spec and cannot tell the two apart.
  if (!decoded) return Spec{};
  return std::move(*decoded);
}

}  // namespace qm::localterminalsession
