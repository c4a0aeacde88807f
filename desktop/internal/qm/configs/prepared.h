// Page-edited objects made safe to send to a store: their kind pinned, their
// namespace one the store may use, the origin members the page may not
// choose removed.
//
//   preparedBody p = prepared(who, pageObject);
//   if (!p.ok || p.name.empty()) return refusal(credentials::notTakenSentence);
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_CONFIGS_PREPARED_H_
#define DESKTOP_INTERNAL_QM_CONFIGS_PREPARED_H_

#include <string>
#include <string_view>

#include "desktop/internal/qm/credentials/who.h"

namespace qm::configs {

struct preparedBody {
  std::string body{};
  std::string ns{};
  std::string name{};
  bool ok = false;
};

// True unless who is this device and ns is not its namespace.
bool namespaceAllowed(const credentials::Who& who, std::string_view ns);

// ns when not empty, else the store's.
std::string namespaceOr(const credentials::Who& who, std::string_view ns);

preparedBody preparedAs(const credentials::Who& who, std::string_view object,
                        std::string_view wantVersion, std::string_view wantKind);

// A WorkstationConfig.
preparedBody prepared(const credentials::Who& who, std::string_view object);

}  // namespace qm::configs

#endif  // DESKTOP_INTERNAL_QM_CONFIGS_PREPARED_H_
