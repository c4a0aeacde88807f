/*
 * Finds, reads and decodes the snapshot file. Read fetches the bytes through heldfile and passes
 * them to Decode, which fills a Snapshot and its Endpoints by the field tables that tie JSON names
 * to members.
 */
#include "internal/modelrunner/snapshotfile/snapshotfile.h"

#include <cerrno>
#include <string>

#include "base/json/record.h"
#include "internal/heldfile/heldfile.h"

namespace qm::modelrunner::snapshotfile {

// A member without a row here has no JSON name. The table is built on the first call and shared by
// later ones.
const base::FieldSet<Endpoint>& Endpoint::JSONFields() {
  static const base::FieldSet<Endpoint> fields{
      {"origin", &Endpoint::Origin},
      {"uid", &Endpoint::UID},
      {"namespace", &Endpoint::Namespace},
      {"name", &Endpoint::Name},
      {"phase", &Endpoint::Phase},
      {"reason", &Endpoint::Reason, base::kOmitEmpty},
      {"chatTemplateRule", &Endpoint::ChatTemplateRule, base::kOmitEmpty},
      {"serves", &Endpoint::Serves, base::kOmitEmpty},
      {"model", &Endpoint::Model, base::kOmitEmpty},
      {"message", &Endpoint::Message, base::kOmitEmpty},
      {"statusUnread", &Endpoint::StatusUnread, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<Snapshot>& Snapshot::JSONFields() {
  static const base::FieldSet<Snapshot> fields{
      {"endpoints", &Snapshot::Endpoints},
      {"originErrors", &Snapshot::OriginErrors, base::kOmitEmpty},
      {"inUse", &Snapshot::InUse, base::kOmitEmpty},
  };
  return fields;
}

std::string Path(std::string_view home) {
  std::string path(home);
  // "/h" gains a slash and "/h/" keeps its own; an empty home gives the bare relative file name.
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path + "model-runtime.status";
}

base::Expected<Snapshot> Decode(std::string_view text) { return base::DecodeJSON<Snapshot>(text); }

base::Expected<ReadResult> Read(const std::string& path) {
  // heldfile::ReadFile caps the size: the writer is another program, and
  // this runs every few seconds.
  base::Expected<std::string> bytes = heldfile::ReadFile(path);
  if (!bytes) {
    // Only ENOENT counts as missing; other failures keep their error.
    if (bytes.error().Errno() == ENOENT) return ReadResult{};
    return base::Fail(std::move(bytes.error()));
  }
  base::Expected<Snapshot> snap = Decode(*bytes);
  if (!snap) return base::Fail("decode " + path, std::move(snap.error()));
  // Found is true even when the file lists no endpoints.
  return ReadResult{.Snapshot = std::move(*snap), .Found = true};
}

}  // namespace qm::modelrunner::snapshotfile
