// The sample fleet's cloud identities and events: the namespace "team" may
// place cloud workstations with two identities of one provider (which agree
// on a region label) and one of another, so a new workstation's cloud places
// show; every other namespace has none. The events of a namespace tell what
// happened to its workstations, as the page reads them through the API relay.
//
//   ServeSampleCloud(daemon, [model] { return model->Objects(); });
//
// Test fixture, not product code. Thread-safety: call before the daemon
// serves; the workstations function is called from the daemon's tasks.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_CLOUD_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_CLOUD_H_

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"

namespace qmtest {

void ServeSampleCloud(FakeDaemon& daemon,
                      std::function<std::vector<nlohmann::json>()> workstations);

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_CLOUD_H_
