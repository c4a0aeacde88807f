// The sample fleet's credential providers and connections: an organization
// provider and the built-in GitHub provider at the sample control plane, one
// MCP provider, and one connected GitHub account, so that the Credentials
// page shows its GitHub and MCP section filled in.
//
//   ServeSampleProviders(daemon);
//
// Test fixture, not product code. Thread-safety: call before the daemon
// serves.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_PROVIDERS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_PROVIDERS_H_

#include "testing/fake_daemon/fake_daemon.h"

namespace qmtest {

void ServeSampleProviders(FakeDaemon& daemon);

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_PROVIDERS_H_
