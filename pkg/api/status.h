// Status: the document the daemon answers a refusal with.
//
//   auto refusal = base::DecodeJSON<qm::api::Status>(body);
//   if (refusal && refusal->Kind == "Status" && refusal->Reason == "Conflict") Retry();
//
// Thread-safety: a value type.
#ifndef PKG_API_STATUS_H_
#define PKG_API_STATUS_H_

#include <string>

#include "base/json/fwd.h"

namespace qm::api {

struct Status {
  // "Status" marks the document.
  std::string Kind{};
  std::string Status{};
  std::string Reason{};
  std::string Message{};
  int Code = 0;
  bool UserFacing = false;
  std::string LogMessage{};

  bool operator==(const qm::api::Status&) const = default;
  static const base::FieldSet<qm::api::Status>& JSONFields();
};

}  // namespace qm::api

#endif  // PKG_API_STATUS_H_
