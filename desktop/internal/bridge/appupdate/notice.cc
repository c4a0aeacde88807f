// The update notice and the line a check ends with.
#include "desktop/internal/bridge/appupdate/notice.h"

#include <fmt/format.h>

#include "base/json/record.h"

namespace qm::bridge::appupdate {

// Every key but available is left out when empty, so a default notice encodes as
// {"available":false}. Service::installUpdate decodes the notice text through the same set.
const base::FieldSet<ClientUpdateNotice>& ClientUpdateNotice::JSONFields() {
  using N = ClientUpdateNotice;
  static const base::FieldSet<N> fields{
      {"available", &N::available},
      {"title", &N::title, base::kOmitEmpty},
      {"text", &N::text, base::kOmitEmpty},
      {"action", &N::action, base::kOmitEmpty},
      {"downloadURL", &N::downloadURL, base::kOmitEmpty},
      {"note", &N::note, base::kOmitEmpty},
  };
  return fields;
}

std::string clientUpdatePath(const std::string& home) { return home + "/client-update.json"; }

ClientUpdateNotice clientUpdateNotice(const clientupdate::Record& r, std::string_view url,
                                      std::string_view running) {
  if (!r.Answers(url) || !r.Outdated(running)) return {};
  ClientUpdateNotice n{.available = true, .title = "Update required"};
  n.text = r.signedOut
               ? fmt::format("This version of Quarrymint ({}) is no longer supported.", running)
               : fmt::format("Your control plane no longer accepts this version of Quarrymint ({}).",
                             running);
  if (!r.latest.empty()) {
    n.title = "Update available";
    n.text = fmt::format("Quarrymint {} is available. You have {}.", r.latest, running);
  }
  n.action = "install";
  std::string_view base = r.controlPlaneURL;
  if (base.ends_with('/')) base.remove_suffix(1);
  n.downloadURL = std::string(base) + "/downloads";
  // Comes after the default action and address because it replaces both. Without a download
  // address the action becomes empty, and installUpdate accepts neither "link" nor an empty
  // action.
  if (r.signedOut) {
    n.downloadURL = r.downloadURL;
    n.action = n.downloadURL.empty() ? "" : "link";
  }
  return n;
}

std::string updateCheckVerdict(const clientupdate::Record& r, bool loaded, std::string_view url,
                               std::string_view running, base::NanoTime started) {
  if (!loaded || !r.Answers(url)) return std::string(kCouldNotCheck);
  base::Expected<base::NanoTime> checked = base::ParseRFC3339(r.checkedAt);
  // A time equal to started still counts as this check's own; a missing or unreadable one fails.
  if (!checked || *checked < started) return std::string(kCouldNotCheck);
  if (r.Outdated(running)) return "";
  // Not outdated may also mean not comparable, so with a latest present both versions must parse
  // before the good news is given.
  if (!running.empty() && running != "dev" &&
      (r.latest.empty() || (clientupdate::parseReleaseCore(running) &&
                            clientupdate::parseReleaseCore(r.latest)))) {
    return "You have the latest version.";
  }
  return std::string(kCouldNotCheck);
}

}  // namespace qm::bridge::appupdate
