// Model endpoint rows from the model runner's snapshot file, and what each
// row says: its label, tone and detail, its one link, and for an endpoint
// blocked on a runtime licence, the licence to accept and the question
// asked before accepting it.
//
//   auto [rows, ok] = qm::ModelEndpoints();
//   for (const qm::ModelEndpoint& e : rows) {
//     if (!e.AcceptLicense().empty()) OfferAccept(e.AcceptLabel(), e.AcceptConfirm());
//     auto [href, label] = e.Link();
//   }
//
// The licence is read out of the daemon's status sentence, which has one
// fixed shape; anything that departs from it offers no action rather than a
// wrong one.
//
// Thread-safety: a value type; ModelEndpoints reads the file anew each call.
#ifndef DESKTOP_INTERNAL_QM_MODEL_ENDPOINTS_H_
#define DESKTOP_INTERNAL_QM_MODEL_ENDPOINTS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

struct ModelEndpoint {
  std::string Origin{};
  std::string UID{};
  std::string Namespace{};
  std::string Name{};
  std::string Phase{};
  std::string Reason{};
  std::string ChatTemplateRule{};
  bool Serves = false;
  std::string Model{};
  std::string Message{};
  bool StatusUnread = false;

  bool operator==(const ModelEndpoint&) const = default;

  // Origin "/" UID.
  std::string Key() const;
  std::string Label() const;
  // "warn", "transitive", "running", "error" or "stopped".
  std::string StatusClass() const;
  std::string Detail() const;
  // The licence name to add to spec.runtime.acceptedLicenses, or empty.
  std::string AcceptLicense() const;
  std::string LicenseTitle() const;
  // A plain https address of the licence text, or empty.
  std::string LicensePage() const;
  std::string LicenseLinkLabel() const;
  std::string AcceptLabel() const;
  std::string AcceptConfirm() const;
  // The runtime library installer's address when the message names it.
  std::string VCRuntimeDownload() const;
  // The row's one link: (address, label), or two empty strings.
  std::pair<std::string, std::string> Link() const;
};

// The rows of the snapshot in the home folder, in file order; a missing
// file gives none and ok, a file that cannot be read or decoded none and
// not ok.
struct ModelEndpointRows {
  std::vector<ModelEndpoint> Rows{};
  bool OK = false;
};
ModelEndpointRows ModelEndpoints();
// The same for the snapshot file at path.
ModelEndpointRows modelEndpointsAt(const std::string& path);

// The address of the x64 runtime library installer that a blocked endpoint
// may name; fixed when the application is built.
std::string_view vcRuntimeInstaller();

// 1 to 64 bytes of a-z, 0-9, "-" and ".", not starting with "-" or ".".
bool plainLicenseName(std::string_view name);
// An https address with a host and no user part, 1 to 2048 bytes, without
// blanks or control characters.
bool plainHTTPSAddress(std::string_view raw);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_MODEL_ENDPOINTS_H_
