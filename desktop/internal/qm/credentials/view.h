// The credential reads: one store's Secrets, Integrations and the subject's
// workstations (View), and one Integration.
//
//   View v = Read(ctx, send, who);
//   if (!v.OK) Show(v.Title, v.Sentence);
//
// Lists that were never read are written as null, read ones as [] at
// least. No Secret in a View carries its values.
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_VIEW_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_VIEW_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/credentials/who.h"
#include "pkg/api/object.h"

namespace qm::credentials {

inline constexpr std::string_view unreadableTitle = "Your credentials could not be read";

struct WorkstationStatus {
  std::string Label{};
  std::string Tint{};

  bool operator==(const WorkstationStatus&) const = default;
  static const base::FieldSet<WorkstationStatus>& JSONFields();
};

struct View {
  bool OK = false;
  std::string Title{};
  std::string Sentence{};
  bool SignedOut = false;
  bool ThisDevice = false;
  // This device's own store beside a control plane's; at most one level.
  std::shared_ptr<View> Local{};
  std::string Subject{};
  std::string Namespace{};
  std::string Origin{};
  std::string ConsoleURL{};
  std::optional<std::vector<api::Object>> Secrets{};
  std::optional<std::vector<api::Object>> Integrations{};
  std::optional<std::vector<api::Object>> Workstations{};
  std::optional<std::map<std::string, credentials::WorkstationStatus>> WorkstationStatus{};
  bool Cut = false;
  std::string UnreadTitle{};
  std::string Unread{};
};

// The JSON of v.
std::string EncodeView(const View& v);

// The failed View of a device status that could not be read.
View unreadableView();

View Read(const base::Context& ctx, const apiread::Exchange& send, const Who& who);

// The Integration name of who's store; nullopt on any failure.
std::optional<api::Object> ReadIntegration(const base::Context& ctx, const apiread::Exchange& send,
                                           const Who& who, std::string_view name);

// {"object": the Integration or null}.
std::string EncodeIntegration(const std::optional<api::Object>& obj);

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_VIEW_H_
