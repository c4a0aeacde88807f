/*
 * Turns endpoint records into the rows the page shows. Fold skips records that do not serve, keeps
 * the input order, and takes each row's wording from labelOf and classOf and its link and licence
 * fields from the endpoint's own accessors. labelOf and classOf decide separately, but both test
 * StatusUnread first, so an unread status outranks the phase and reason stored beside it.
 */
#include "desktop/internal/bridge/modelrows/modelrows.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/json/record.h"

namespace qm::modelrows {

namespace {

// Keep the count equal to the entries: a spare slot would hold an empty phase, match an endpoint
// that has none, and give it an empty label instead of "Not reported yet".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPhaseLabels{{
    {"Pending", "Waiting to start"},
    {"Downloading", "Downloading"},
    {"Loading", "Loading"},
    {"Checking", "Checking"},
    {"Serving", "Serving"},
    {"Blocked", "Blocked"},
}};

// Reasons that make a blocked endpoint an error rather than merely stopped.
constexpr std::array<std::string_view, 12> kFaultReasons{
    "NoGPU",           "InsufficientGPUMemory", "RuntimeUnsupported", "GPUBackendFailed",
    "ModelDoesNotFit", "EngineRefused",         "RuntimeMissing",     "DigestMismatch",
    "ConformanceFailed", "MTPHeadMissing",      "PlatformUnsupported", "LicenseNotAccepted",
};

constexpr std::string_view kUnreadMessage =
    "This version of Quarrymint cannot read its status. Update Quarrymint to see it.";

}  // namespace

// The listing order is the key order of the encoded text, which the test compares exactly. Origin
// has no entry and so stays out of the JSON.
const base::FieldSet<Row>& Row::JSONFields() {
  static const base::FieldSet<Row> fields{
      {"key", &Row::Key},
      {"name", &Row::Name},
      {"namespace", &Row::Namespace},
      {"model", &Row::Model},
      {"label", &Row::Label},
      {"class", &Row::Class},
      {"message", &Row::Message, base::kOmitEmpty},
      {"linkUrl", &Row::LinkURL, base::kOmitEmpty},
      {"linkLabel", &Row::LinkLabel, base::kOmitEmpty},
      {"acceptLicense", &Row::AcceptLicense, base::kOmitEmpty},
      {"acceptLabel", &Row::AcceptLabel, base::kOmitEmpty},
      {"acceptConfirm", &Row::AcceptConfirm, base::kOmitEmpty},
      {"busy", &Row::Busy, base::kOmitEmpty},
  };
  return fields;
}

std::string labelOf(const qm::ModelEndpoint& e) {
  if (e.StatusUnread) return "Status cannot be read";
  // Must come before the table, whose "Blocked" entry would match first.
  if (e.Phase == "Blocked" && e.Reason == "LicenseNotAccepted") return "Needs a license in its manifest";
  for (const auto& [phase, label] : kPhaseLabels) {
    if (phase == e.Phase) return std::string(label);
  }
  if (e.Phase.empty() || e.Phase == "Observed") return "Not reported yet";
  // An unknown phase is shown as it came: "Hibernating" is its own label.
  return e.Phase;
}

std::string classOf(const qm::ModelEndpoint& e) {
  if (e.StatusUnread) return "warn";
  if (e.Phase == "Serving") return "running";
  if (e.Phase == "Pending" || e.Phase == "Loading" || e.Phase == "Checking" ||
      e.Phase == "Downloading") {
    return "transitive";
  }
  // The reason counts only while blocked: NoGPU gives "error", Paused falls through to "stopped",
  // as do empty and unknown phases.
  if (e.Phase == "Blocked" &&
      std::find(kFaultReasons.begin(), kFaultReasons.end(), e.Reason) != kFaultReasons.end()) {
    return "error";
  }
  return "stopped";
}

std::vector<Row> Fold(const std::vector<qm::ModelEndpoint>& endpoints) {
  std::vector<Row> rows;
  for (const qm::ModelEndpoint& e : endpoints) {
    if (!e.Serves) continue;
    // Joining origin and UID keeps equal UIDs from two control planes apart, as in "hub/u1".
    Row r{.Key = e.Origin + "/" + e.UID,
          .Name = e.Name,
          .Namespace = e.Namespace,
          .Model = e.Model,
          .Label = labelOf(e),
          .Class = classOf(e),
          .Origin = e.Origin};
    if (e.StatusUnread) {
      r.Message = std::string(kUnreadMessage);
    } else if (e.Phase != "Serving") {
      r.Message = e.Message;
    }
    std::tie(r.LinkURL, r.LinkLabel) = e.Link();
    // Without a title the three accept fields stay empty together.
    if (!e.LicenseTitle().empty()) {
      r.AcceptLicense = e.AcceptLicense();
      r.AcceptLabel = "Accept the license";
      r.AcceptConfirm = e.AcceptConfirm();
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace qm::modelrows
