// The account documents a sample fleet answers with: the daemon's device
// status and the companion tool's `auth status -o json`, both saying that
// the daemon runs at the tool's own version and that the user is signed in
// to the sample control plane; and that control plane's feature flags.
//
// Test fixture, not product code.
//
//   std::string body = DeviceStatusDocument({.home = home, .version = "1.4.0", .pid = 42},
//                                           request_headers);
//
// Thread-safety: pure functions.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_DOCUMENTS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_DOCUMENTS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qmtest {

struct SampleAccount {
  // The home folder the daemon plays for (its data folder).
  std::string home{};
  // The version of the daemon and of the tool, the same on purpose.
  std::string version{};
  int pid = 0;
  // Signed in at the sample control plane.
  bool signedIn = true;
};

// The device status for a request with these header fields: newer items
// only for the capabilities the request vouches for, as the daemon does.
std::string DeviceStatusDocument(const SampleAccount& account,
                                 const std::vector<std::pair<std::string, std::string>>& headers);

// The tool's account document, for when the app asks the tool instead.
std::string ToolAuthStatusDocument(const SampleAccount& account);

// The sample control plane's flag document: the Terminals route for
// desktop clients and the Files route for everyone; agent sessions, projects
// and sharing stay off.
std::string SampleFlagDocument();

// The tool's record of its last update check: the sample control plane
// offers the next minor release of account.version, so the app shows its
// update notice. checkedAt is RFC 3339.
std::string ClientUpdateRecordDocument(const SampleAccount& account, std::string_view checkedAt);

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_DOCUMENTS_H_
