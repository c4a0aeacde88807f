// Page rows for the model endpoints of this computer: the endpoints that
// serve a model, each with its status label and class, its one link and,
// for an endpoint blocked on a runtime licence, the licence to accept.
//
//   std::vector<modelrows::Row> rows = modelrows::Fold(qm::ModelEndpoints().Rows);
//
// Thread-safety: pure functions over values.
#ifndef DESKTOP_INTERNAL_BRIDGE_MODELROWS_MODELROWS_H_
#define DESKTOP_INTERNAL_BRIDGE_MODELROWS_MODELROWS_H_

#include <string>
#include <vector>

#include "base/json/fwd.h"
#include "desktop/internal/qm/model_endpoints.h"

namespace qm::modelrows {

struct Row {
  std::string Key{};
  std::string Name{};
  std::string Namespace{};
  std::string Model{};
  std::string Label{};
  std::string Class{};
  std::string Message{};
  std::string LinkURL{};
  std::string LinkLabel{};
  std::string AcceptLicense{};
  std::string AcceptLabel{};
  std::string AcceptConfirm{};
  // Never written: the control plane the acceptance writes to.
  std::string Origin{};
  bool Busy = false;

  bool operator==(const Row&) const = default;
  static const base::FieldSet<Row>& JSONFields();
};

std::vector<Row> Fold(const std::vector<qm::ModelEndpoint>& endpoints);

// The label and class of one endpoint.
std::string labelOf(const qm::ModelEndpoint& e);
std::string classOf(const qm::ModelEndpoint& e);

}  // namespace qm::modelrows

#endif  // DESKTOP_INTERNAL_BRIDGE_MODELROWS_MODELROWS_H_
