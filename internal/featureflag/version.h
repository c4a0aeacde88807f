// Client versions as flag rules compare them.
//
// A version is three numbers of one to nine digits and an optional
// pre-release part ("1.4.0", "1.4.0-rc.1"); a release build may carry a
// content suffix ("-c" and twelve hexadecimal digits) that does not count. A
// developer build ("dev...", or ending in "-dev-c" and twelve hexadecimal
// digits) has no version, so it matches no rule that names one.
//
//   featureflag::compareVersion("1.0.0-rc.1", "1.0.0");  // -1
//   featureflag::compareVersion("dev", "1.0.0");         // nullopt
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_FEATUREFLAG_VERSION_H_
#define INTERNAL_FEATUREFLAG_VERSION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::featureflag {

struct Version {
  std::uint32_t Major = 0;
  std::uint32_t Minor = 0;
  std::uint32_t Patch = 0;
  std::vector<std::string> PreRelease;  // identifiers, none empty
};

std::optional<Version> parseVersion(std::string_view text);

// Negative, zero or positive as a ranks below, equal to or above b; nullopt
// when either does not read as a version.
std::optional<int> compareVersion(std::string_view a, std::string_view b);
int compareVersion(const Version& a, const Version& b);

}  // namespace qm::featureflag

#endif  // INTERNAL_FEATUREFLAG_VERSION_H_
