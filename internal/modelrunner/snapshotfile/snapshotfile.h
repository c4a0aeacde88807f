// The model runner's snapshot of the model endpoints it knows, which it
// rewrites in the home folder whenever they change:
//
//   base::Expected<snapshotfile::ReadResult> got = snapshotfile::Read(snapshotfile::Path(home));
//   if (got && got->Found) for (const Endpoint& e : got->Snapshot.Endpoints) ...
//
// Another program writes the file; the read is bounded in size (a larger
// file is an error, never a partial snapshot).
//
// Thread-safety: value types and functions without shared state.
#ifndef INTERNAL_MODELRUNNER_SNAPSHOTFILE_SNAPSHOTFILE_H_
#define INTERNAL_MODELRUNNER_SNAPSHOTFILE_SNAPSHOTFILE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::modelrunner::snapshotfile {

// One model endpoint as the runner last saw it.
struct Endpoint {
  std::string Origin{};
  std::string UID{};
  std::string Namespace{};
  std::string Name{};
  // Pending, Downloading, Loading, Checking, Serving, Blocked, Observed or
  // empty.
  std::string Phase{};
  std::string Reason{};
  std::string ChatTemplateRule{};
  // The endpoint serves a model.
  bool Serves = false;
  std::string Model{};
  // The daemon's status sentence.
  std::string Message{};
  // The status is in a form this version cannot read.
  bool StatusUnread = false;

  bool operator==(const Endpoint&) const = default;
  static const base::FieldSet<Endpoint>& JSONFields();
};

struct Snapshot {
  std::vector<Endpoint> Endpoints{};
  // Per origin whose endpoints were unreadable, why.
  std::map<std::string, std::string> OriginErrors{};
  std::vector<std::string> InUse{};

  bool operator==(const Snapshot&) const = default;
  static const base::FieldSet<Snapshot>& JSONFields();
};

// The outcome of a read: a missing file is not an error, only not Found.
struct ReadResult {
  struct Snapshot Snapshot {};
  bool Found = false;
};

// The snapshot file of the home folder: <home>/model-runtime.status.
std::string Path(std::string_view home);

// Reads and decodes the snapshot at path; keys outside the format are
// ignored. A missing file is an empty snapshot, not found; any other read
// failure or a document that does not decode is an error.
base::Expected<ReadResult> Read(const std::string& path);

// Decodes a snapshot's text (the second half of Read).
base::Expected<Snapshot> Decode(std::string_view text);

}  // namespace qm::modelrunner::snapshotfile

#endif  // INTERNAL_MODELRUNNER_SNAPSHOTFILE_SNAPSHOTFILE_H_
