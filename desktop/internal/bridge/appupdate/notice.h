// The update notice and the check line, from the companion tool's record of
// its last update check.
//
//   ClientUpdateNotice notice = clientUpdateNotice(record, firstOriginURL, toolVersion);
//   std::string line = updateCheckVerdict(record, loaded, url, running, started);
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_APPUPDATE_NOTICE_H_
#define DESKTOP_INTERNAL_BRIDGE_APPUPDATE_NOTICE_H_

#include <string>
#include <string_view>

#include "base/gotext/rfc3339.h"
#include "base/json/fwd.h"
#include "internal/clientupdate/clientupdate.h"

namespace qm::bridge::appupdate {

// The line of a check that found nothing it could trust.
inline constexpr std::string_view kCouldNotCheck = "Couldn't check for updates.";

// The State's clientUpdate.
struct ClientUpdateNotice {
  bool available = false;
  std::string title{};
  std::string text{};
  std::string action{};
  std::string downloadURL{};
  std::string note{};
  static const base::FieldSet<ClientUpdateNotice>& JSONFields();
  bool operator==(const ClientUpdateNotice&) const = default;
};

ClientUpdateNotice clientUpdateNotice(const clientupdate::Record& r, std::string_view url,
                                      std::string_view running);

// The line a check the user asked for ends with; empty when the notice
// speaks instead.
std::string updateCheckVerdict(const clientupdate::Record& r, bool loaded, std::string_view url,
                               std::string_view running, base::NanoTime started);

// The record's path in home.
std::string clientUpdatePath(const std::string& home);

}  // namespace qm::bridge::appupdate

#endif  // DESKTOP_INTERNAL_BRIDGE_APPUPDATE_NOTICE_H_
