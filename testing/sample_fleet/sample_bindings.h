// The sample fleet's port forwards: local bindings for two workstations (one
// forward working, one whose port is taken by another program, one forwarded
// automatically) and the local runtime's host access, served as the
// daemon's lists so the Ports page has something to show.
//
// Test fixture, not product code. The lists are fixed: a write through the
// tool succeeds and changes nothing here.
//
//   ServeSampleBindings(daemon, home);
//
// Thread-safety: call before the daemon serves.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_BINDINGS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_BINDINGS_H_

#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"

namespace qmtest {

// The JSON texts of the local bindings (a socket file under home), and of
// the host accesses.
std::vector<std::string> SampleLocalBindings(const std::string& home);
std::vector<std::string> SampleHostAccesses();

void ServeSampleBindings(FakeDaemon& daemon, const std::string& home);

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_BINDINGS_H_
