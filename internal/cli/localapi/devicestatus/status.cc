/*
 * Turns the device status into JSON and back through one table of keys per record, which the
 * encoder and the strict decoder share, so a key added to a table changes both directions at once.
 * Decode parses the first document, fills a Status through the tables and only then looks at what
 * follows it. MarshalJSON goes the other way and then repairs the two lists that must not be null.
 */
#include "internal/cli/localapi/devicestatus/status.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/json/parse.h"
#include "base/json/record.h"
#include "base/json/write.h"

namespace qm::devicestatus {

using base::kOmitEmpty;

const base::FieldSet<Daemon>& Daemon::JSONFields() {
  using T = devicestatus::Daemon;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const base::FieldSet<T> fields{
      {"pid", &T::PID},
      {"version", &T::Version},
  };
  return fields;
}

const base::FieldSet<Origin>& Origin::JSONFields() {
  using T = Origin;
  // The three flags carry no kOmitEmpty, so an origin with nothing but a name still writes
  // `loggedIn`, `reachable` and `needsReauth` as false.
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"url", &T::URL},
      {"user", &T::User, kOmitEmpty},
      {"defaultNamespace", &T::DefaultNamespace, kOmitEmpty},
      {"subject", &T::Subject, kOmitEmpty},
      {"loggedIn", &T::LoggedIn},
      {"writeConnection", &T::WriteConnection, kOmitEmpty},
      {"sessionExpiresAt", &T::SessionExpiresAt, kOmitEmpty},
      {"backendVersion", &T::BackendVersion, kOmitEmpty},
      {"reachable", &T::Reachable},
      {"needsReauth", &T::NeedsReauth},
  };
  return fields;
}

const base::FieldSet<Placement>& Placement::JSONFields() {
  using T = Placement;
  static const base::FieldSet<T> fields{
      {"origin", &T::Origin},
      {"namespace", &T::Namespace},
      {"name", &T::Name},
      {"text", &T::Text},
  };
  return fields;
}

const base::FieldSet<LocalFleet>& LocalFleet::JSONFields() {
  using T = devicestatus::LocalFleet;
  static const base::FieldSet<T> fields{
      {"hasWorkstations", &T::HasWorkstations},
      {"unstampedRuntime", &T::UnstampedRuntime},
  };
  return fields;
}

const base::FieldSet<WorkstationScope>& WorkstationScope::JSONFields() {
  using T = WorkstationScope;
  static const base::FieldSet<T> fields{
      {"origin", &T::Origin},
      {"namespace", &T::Namespace},
  };
  return fields;
}

const base::FieldSet<Managed>& Managed::JSONFields() {
  using T = devicestatus::Managed;
  static const base::FieldSet<T> fields{
      {"controlPlaneURL", &T::ControlPlaneURL},
      {"org", &T::Org},
      {"signedIn", &T::SignedIn},
      {"refusal", &T::Refusal, kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<Status>& Status::JSONFields() {
  using T = Status;
  // For the optional items kOmitEmpty goes by absence, not by value: a reported `localStoreDenied`
  // of false is still written, and so is a reported but empty `remoteWorkstationNamespaces`.
  static const base::FieldSet<T> fields{
      {"localStoreDenied", &T::LocalStoreDenied, kOmitEmpty},
      {"daemon", &T::Daemon},
      {"dataDir", &T::DataDir},
      {"nodeUID", &T::NodeUID, kOmitEmpty},
      {"origins", &T::Origins},
      {"placements", &T::Placements},
      {"localFleet", &T::LocalFleet, kOmitEmpty},
      {"remoteWorkstationNamespaces", &T::RemoteWorkstationNamespaces, kOmitEmpty},
      {"managed", &T::Managed, kOmitEmpty},
  };
  return fields;
}

std::string Status::MarshalJSON() const {
  // Readers of the document index these two lists without a null check.
  nlohmann::json doc = base::EncodeValue(*this);
  // Indexing a missing key inserts null in nlohmann::json, so a key left out and a key written as
  // null both end up as [].
  for (const char* key : {"origins", "placements"}) {
    if (doc[key].is_null()) doc[key] = nlohmann::json::array();
  }
  return base::ToJSON(doc);
}

base::Expected<Status> Decode(std::string_view data) {
  constexpr const char* kWhat = "decode the device status";
  bool more = false;
  auto doc = base::ParseFirstJSON(data, &more, {.numbers = base::Numbers::kText});
  if (!doc) return base::Fail(kWhat, doc.error());
  Status status;
  if (auto decoded = base::DecodeValue(*doc, status, {.refuse_unknown = true}); !decoded) {
    return base::Fail(kWhat, decoded.error());
  }
  // Tested last, so a document with both an unknown key and trailing data reports the key.
  if (more) return base::Fail(kWhat, base::ErrDataAfterDocument);
  return status;
}

}  // namespace qm::devicestatus
