// Where a Secret is used: the daemon's references of it, with the
// configurations that name it and the namespace's workstations reduced to
// the facts that tell which of them the Secret reaches.
//
//   References r = ReadReferences(ctx, send, who, "api-key");
//   if (r.OK) Show(r.References, r.Configs, r.Workstations);
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_REFERENCES_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_REFERENCES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/credentials/who.h"
#include "pkg/api/object.h"
#include "pkg/api/route_docs.h"

namespace qm::credentials {

struct References {
  bool OK = false;
  std::vector<api::SecretReference> References{};
  std::optional<int> Hidden{};
  bool Truncated = false;
  bool IndexIncomplete = false;
  std::vector<api::Object> Configs{};
  std::vector<api::Object> Workstations{};
  bool WorkstationsCut = false;

  static const base::FieldSet<credentials::References>& JSONFields();
};

References ReadReferences(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                          std::string_view name);

// obj cut down to its identity, the annotations keep names, spec[specKey]
// and, when statusKey is not empty, status[statusKey].
api::Object reachFacts(const api::Object& obj, const std::vector<std::string>& keep,
                       std::string_view specKey, std::string_view statusKey);

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_REFERENCES_H_
