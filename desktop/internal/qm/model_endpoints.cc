/*
 * Turns the model runner's snapshot into rows and works out what each row shows. The licence
 * methods cut the status sentence at fixed phrases and return empty text when a piece is absent or
 * fails its check. They build on one another: AcceptLicense gates LicenseTitle, which gates the
 * accept label and the question, while LicensePage reads the sentence by itself. Link then picks
 * the one address to show.
 */
#include "desktop/internal/qm/model_endpoints.h"

#include <algorithm>
#include <string>

#include "base/gotext/space.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/tables.h"
#include "internal/modelrunner/snapshotfile/snapshotfile.h"

#ifndef QM_VC_RUNTIME_INSTALLER_URL
#error "QM_VC_RUNTIME_INSTALLER_URL must be set by the build"
#endif

namespace qm {

namespace {

constexpr std::string_view kBlocked = "Blocked";
constexpr std::string_view kLicenseNotAccepted = "LicenseNotAccepted";
constexpr std::string_view kVariant = "Variant ";
constexpr std::string_view kNeeds = " needs ";
constexpr std::string_view kAdd = ". Add ";
constexpr std::string_view kReadItAt = ". Read it at ";
constexpr std::string_view kReadItAtWord = "Read it at ";
constexpr std::string_view kAccepted = " to spec.runtime.acceptedLicenses.";

// Counts occurrences that do not overlap. The part must not be empty, or the search would never
// advance.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string_view vcRuntimeInstaller() { return QM_VC_RUNTIME_INSTALLER_URL; }

bool plainLicenseName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '-' || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

bool plainHTTPSAddress(std::string_view raw) {
  if (raw.empty() || raw.size() > 2048) return false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // As unsigned, bytes above 0x7f compare greater than a blank and pass; as a negative char they
    // would be refused.
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c <= ' ' || c == 0x7f) return false;
    // An address a parser refuses: a percent sign must start an escape.
    if (c == '%' && (i + 2 >= raw.size() || !isHex(raw[i + 1]) || !isHex(raw[i + 2]))) return false;
  }
  constexpr std::string_view kScheme = "https://";
  if (!raw.starts_with(kScheme)) return false;
  std::string_view rest = raw.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host has colons of its own, so its closing bracket marks where the port starts:
  // "[::1]:443" splits into "::1" and ":443".
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // Taken before host is cut down, since both come out of the same view.
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && !port.starts_with(':')) return false;
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  // The port still has its leading colon, which is skipped here. A colon with no digits after it
  // passes.
  if (!port.empty() &&
      !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return !host.empty();
}

std::string ModelEndpoint::Key() const { return Origin + "/" + UID; }

std::string ModelEndpoint::Label() const {
  if (StatusUnread) return "Status cannot be read";
  // Comes before the table lookup so that a missing licence gets its own label instead of one for
  // the phase alone.
  if (Phase == kBlocked && Reason == kLicenseNotAccepted) return "Needs a license in its manifest";
  if (auto it = modelPhaseLabels().find(Phase); it != modelPhaseLabels().end()) return it->second;
  if (Phase.empty() || Phase == "Observed") return "Not reported yet";
  // A phase the table does not know is shown under its own name.
  return Phase;
}

std::string ModelEndpoint::StatusClass() const {
  if (StatusUnread) return "warn";
  if (Phase == "Pending" || Phase == "Loading" || Phase == "Checking" || Phase == "Downloading") {
    return "transitive";
  }
  if (Phase == "Serving") return "running";
  // A blocked endpoint is an error only for the listed fault reasons; any other reason falls
  // through to "stopped".
  if (Phase == kBlocked && modelFaultReasons().contains(Reason)) return "error";
  return "stopped";
}

std::string ModelEndpoint::Detail() const {
  if (StatusUnread) {
    return "This version of Quarrymint cannot read its status. Update Quarrymint to see it.";
  }
  if (Phase == "Serving") return {};
  return Message;
}

std::string ModelEndpoint::AcceptLicense() const {
  if (Phase != kBlocked || Reason != kLicenseNotAccepted) return {};
  const std::string_view m = Message;
  // Both ends must match and each cutting phrase must occur exactly once, so there is only one
  // place the name can be.
  if (!m.starts_with(kVariant) || !m.ends_with(kAccepted) || count(m, kAdd) != 1 ||
      count(m, kAccepted) != 1) {
    return {};
  }
  std::string_view name = m.substr(m.find(kAdd) + kAdd.size());
  // The closing words may overlap ". Add " itself in a message too short
  // to hold a name between them.
  if (name.size() < kAccepted.size()) return {};
  name.remove_suffix(kAccepted.size());
  return plainLicenseName(name) ? std::string(name) : std::string();
}

std::string ModelEndpoint::LicenseTitle() const {
  // A name was found, so ". Add " occurs exactly once and the find below cannot miss.
  if (AcceptLicense().empty()) return {};
  const std::string_view before = std::string_view(Message).substr(0, Message.find(kAdd));
  const std::size_t needs = before.find(kNeeds);
  if (needs == std::string_view::npos) return {};
  std::string_view title = before.substr(needs + kNeeds.size());
  // The link part is optional; without it the title runs up to ". Add ".
  if (const std::size_t read = title.find(kReadItAt); read != std::string_view::npos) {
    title = title.substr(0, read);
  }
  return std::string(base::TrimSpace(title));
}

// Does not depend on AcceptLicense, so the licence can still be linked when its name is refused.
std::string ModelEndpoint::LicensePage() const {
  if (Phase != kBlocked || Reason != kLicenseNotAccepted || count(Message, kReadItAtWord) != 1) {
    return {};
  }
  std::string_view after =
      std::string_view(Message).substr(Message.find(kReadItAtWord) + kReadItAtWord.size());
  // The address ends at ". Add " and not at the first full stop, because host names contain full
  // stops too.
  const std::size_t add = after.find(kAdd);
  if (add == std::string_view::npos) return {};
  after = after.substr(0, add);
  return plainHTTPSAddress(after) ? std::string(after) : std::string();
}

std::string ModelEndpoint::LicenseLinkLabel() const {
  return LicensePage().empty() ? std::string() : "Read the license";
}

std::string ModelEndpoint::AcceptLabel() const {
  // Tied to the title, not just the name, so the label appears exactly when AcceptConfirm has a
  // question to ask.
  return LicenseTitle().empty() ? std::string() : "Accept the license";
}

std::string ModelEndpoint::AcceptConfirm() const {
  const std::string title = LicenseTitle();
  if (title.empty()) return {};
  return "Accept " + title + " for model endpoint " + Namespace + "/" + Name + "? This adds " +
         AcceptLicense() +
         " to the endpoint's spec.runtime.acceptedLicenses. If you apply the endpoint from a "
         "file, add the license there too, or that apply fails.";
}

std::string ModelEndpoint::VCRuntimeDownload() const {
  if (Phase != kBlocked || Reason != "RuntimeMissing") return {};
  const std::string_view address = vcRuntimeInstaller();
  // An empty address would be found in every message, so it is ruled out first.
  if (address.empty() || Message.find(address) == std::string::npos) return {};
  return std::string(address);
}

// The two addresses need different reasons, so at most one of them is ever set.
std::pair<std::string, std::string> ModelEndpoint::Link() const {
  if (std::string page = LicensePage(); !page.empty()) return {page, LicenseLinkLabel()};
  if (std::string vc = VCRuntimeDownload(); !vc.empty()) {
    return {vc, "Download Microsoft's installer"};
  }
  return {};
}

ModelEndpointRows modelEndpointsAt(const std::string& path) {
  base::Expected<modelrunner::snapshotfile::ReadResult> read =
      modelrunner::snapshotfile::Read(path);
  // Leaves OK false, which tells a failed read from a snapshot without endpoints.
  if (!read) return {};
  ModelEndpointRows out{.OK = true};
  for (const modelrunner::snapshotfile::Endpoint& e : read->Snapshot.Endpoints) {
    // The values are matched to ModelEndpoint's fields by position. Most are strings, so
    // reordering the fields there would still compile and fill the wrong ones.
    out.Rows.push_back({e.Origin, e.UID, e.Namespace, e.Name, e.Phase, e.Reason, e.ChatTemplateRule,
                        e.Serves, e.Model, e.Message, e.StatusUnread});
  }
  return out;
}

ModelEndpointRows ModelEndpoints() {
  return modelEndpointsAt(modelrunner::snapshotfile::Path(Home()));
}

}  // namespace qm
