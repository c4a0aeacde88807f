#include "pkg/api/status.h"

#include "base/json/record.h"

namespace qm::api {

const base::FieldSet<Status>& Status::JSONFields() {
  // The alias keeps the member `Status` from hiding the type in here.
  using T = qm::api::Status;
  static const base::FieldSet<T> fields{
      {"kind", &T::Kind},
      {"status", &T::Status},
      {"reason", &T::Reason, base::kOmitEmpty},
      {"message", &T::Message, base::kOmitEmpty},
      {"code", &T::Code, base::kOmitEmpty},
      {"userFacing", &T::UserFacing, base::kOmitEmpty},
      {"logMessage", &T::LogMessage, base::kOmitEmpty},
  };
  return fields;
}

}  // namespace qm::api
