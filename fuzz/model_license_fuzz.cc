// Feeds raw bytes to the model runner's snapshot reader and, as a blocked
// endpoint's status message, to the licence-message readers. Checks that an
// offered action always names a plain licence and a plain https page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/internal/qm/model_endpoints.h"
#include "internal/modelrunner/snapshotfile/snapshotfile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckRow(const qm::ModelEndpoint& e) {
  const std::string name = e.AcceptLicense();
  Check(name.empty() || qm::plainLicenseName(name));
  const std::string page = e.LicensePage();
  Check(page.empty() || (qm::plainHTTPSAddress(page) && page.starts_with("https://")));
  Check(e.LicenseTitle().empty() || !name.empty());
  Check(e.AcceptConfirm().empty() == e.LicenseTitle().empty());
  Check(e.AcceptLabel().empty() == e.LicenseTitle().empty());
  const auto [href, label] = e.Link();
  Check(href.empty() == label.empty());
  (void)e.Label();
  (void)e.StatusClass();
  (void)e.Detail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckRow({.Phase = "Blocked", .Reason = "LicenseNotAccepted", .Message = text});
  CheckRow({.Phase = "Blocked", .Reason = "RuntimeMissing", .Message = text});

  namespace sf = qm::modelrunner::snapshotfile;
  const base::Expected<sf::Snapshot> snap = sf::Decode(text);
  if (snap) {
    for (const sf::Endpoint& e : snap->Endpoints) {
      CheckRow({e.Origin, e.UID, e.Namespace, e.Name, e.Phase, e.Reason, e.ChatTemplateRule,
                e.Serves, e.Model, e.Message, e.StatusUnread});
    }
  }
  return 0;
}
