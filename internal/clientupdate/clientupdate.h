// The companion tool's record of its last update check, and the version
// rules that turn it into "update available", "update required" or nothing.
//
// The tool writes client-update.json in the home folder; this package only
// reads it:
//
//   base::Expected<clientupdate::Record> r = clientupdate::Load(home + "/client-update.json");
//   if (r && r->Answers(controlPlaneURL) && r->Outdated(toolVersion)) ...
//   clientupdate::DescribeSkew("1.2.0", "1.3.0", "lab");
//
// Versions are compared by their release core (major.minor.patch); a
// pre-release or build suffix after "-" or "+" is ignored.
//
// Thread-safety: plain values and pure functions.
#ifndef INTERNAL_CLIENTUPDATE_CLIENTUPDATE_H_
#define INTERNAL_CLIENTUPDATE_CLIENTUPDATE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/fwd.h"

namespace qm::clientupdate {

struct Record {
  std::string controlPlaneURL{};
  bool signedOut = false;
  std::string downloadURL{};
  std::string latest{};
  std::string refusedVersion{};
  std::string serverVersion{};
  // RFC 3339; empty or unreadable reads as never checked.
  std::string checkedAt{};

  static const base::FieldSet<Record>& JSONFields();

  // Whether the record speaks for the control plane at url (empty: for a
  // check made signed out).
  bool Answers(std::string_view url) const;
  // Whether the running version must or should be replaced.
  bool Outdated(std::string_view running) const;
  // DescribeSkew of the running version and the control plane's own.
  std::string SkewLine(std::string_view running, std::string_view name) const;
};

// The record at path; any read or decode failure is an error and the caller
// works with an empty record.
base::Expected<Record> Load(const std::string& path);

// Major, minor, patch; nullopt when the text is not a readable version.
std::optional<std::array<std::uint64_t, 3>> parseReleaseCore(std::string_view v);

struct Comparison {
  int order = 0;  // -1, 0 or 1
  bool readable = false;
};
Comparison CompareReleaseCore(std::string_view a, std::string_view b);

enum BuildOrder : int {
  OrderUnknown = 0,
  OrderEqual = 1,
  OrderSameRelease = 2,
  OrderOlder = 3,
  OrderNewer = 4,
};
BuildOrder CompareBuilds(std::string_view a, std::string_view b);

// One sentence about how this tool's version relates to another's; empty
// when either is unknown or they are the same build.
std::string DescribeSkew(std::string_view own, std::string_view other, std::string_view name);

}  // namespace qm::clientupdate

#endif  // INTERNAL_CLIENTUPDATE_CLIENTUPDATE_H_
