// JSON forms of the account status records.
#include "desktop/internal/qm/auth_status.h"

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "pkg/api/time.h"

namespace qm {

const base::FieldSet<Daemon>& Daemon::JSONFields() {
  using T = Daemon;
  static const base::FieldSet<T> fields{
      {"running", &T::Running},
      {"pid", &T::Pid},
      {"version", &T::Version},
  };
  return fields;
}

const base::FieldSet<Origin>& Origin::JSONFields() {
  using T = Origin;
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"url", &T::URL},
      {"host", &T::Host},
      {"user", &T::User},
      {"subject", &T::Subject},
      {"namespace", &T::Namespace},
      {"backendVersion", &T::BackendVersion},
      {"needsReauth", &T::NeedsReauth},
      {"reachable", &T::Reachable},
      {"loggedIn", &T::LoggedIn},
      {"groups", &T::Groups, base::kOmitEmpty},
      {"groupsUnreadable", &T::GroupsUnreadable},
      {"sessionExpiresAt", &T::SessionExpiresAt},
  };
  return fields;
}

const base::FieldSet<cliOrigin>& cliOrigin::JSONFields() {
  using T = cliOrigin;
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"url", &T::URL},
      {"user", &T::User, base::kOmitEmpty},
      {"defaultNamespace", &T::DefaultNamespace, base::kOmitEmpty},
      {"subject", &T::Subject, base::kOmitEmpty},
      {"loggedIn", &T::LoggedIn},
      {"writeConnection", &T::WriteConnection, base::kOmitEmpty},
      {"sessionExpiresAt", &T::SessionExpiresAt, base::kOmitEmpty},
      {"backendVersion", &T::BackendVersion, base::kOmitEmpty},
      {"reachable", &T::Reachable},
      {"needsReauth", &T::NeedsReauth},
      {"groups", &T::Groups, base::kOmitEmpty},
      {"groupsUnreadable", &T::GroupsUnreadable, base::kOmitEmpty},
  };
  return fields;
}

const base::FieldSet<cliAuthStatus>& cliAuthStatus::JSONFields() {
  using T = cliAuthStatus;
  static const base::FieldSet<T> fields{
      {"cliVersion", &T::CLIVersion},
      {"dataDir", &T::DataDir},
      {"daemon", &T::Daemon},
      {"nodeUID", &T::NodeUID, base::kOmitEmpty},
      {"origins", &T::Origins},
      {"originsUnavailable", &T::OriginsUnavailable, base::kOmitEmpty},
      {"managed", &T::Managed, base::kOmitEmpty},
      {"localFleet", &T::LocalFleet, base::kOmitEmpty},
  };
  return fields;
}

base::Expected<cliAuthStatus> decodeCLIAuthStatus(std::string_view out) {
  auto doc = base::DecodeJSON<cliAuthStatus>(base::TrimSpace(out));
  if (!doc) return base::Fail("decode the account status", doc.error());
  return std::move(*doc);
}

}  // namespace qm
