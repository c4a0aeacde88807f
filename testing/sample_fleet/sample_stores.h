// The sample fleet's credentials and configurations: a few Secrets and an
// Integration at the sample control plane and on this computer, and two
// workstation configurations, served as the daemon's merged lists and
// origin-addressed objects, and changed by the writes the Credentials and
// Configurations pages send (creates, replaces, deletes, dry runs,
// conditional deletes).
//
// Test fixture, not product code: it stores what it is sent, as a daemon
// would, and answers with what it stored.
//
//   SampleStores stores;
//   stores.Serve(daemon, [model] { return model->Snapshot().second; });
//
// Thread-safety: Serve before the daemon serves; the daemon's handlers may
// then run on any threads.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_STORES_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_STORES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"

namespace qmtest {

class SampleStores {
 public:
  // The workstations whose namespaced lists are served beside the stores.
  using Workstations = std::function<std::vector<nlohmann::json>()>;

  SampleStores();

  void Serve(FakeDaemon& daemon, Workstations workstations);

  // One page of resource in ns, as the stores' list routes answer it.
  Response List(const RecordedRequest& r, const std::string& resource, const std::string& ns);

 private:
  // resource, origin, namespace, name
  using Key = std::tuple<std::string, std::string, std::string, std::string>;

  Response Object(const RecordedRequest& r);
  Response Write(const RecordedRequest& r);
  void PutLocked(nlohmann::json obj, const std::string& resource, const std::string& origin);

  std::mutex mu_;
  std::map<Key, nlohmann::json> objects_;  // guarded by mu_
  std::uint64_t revision_ = 100;           // guarded by mu_
};

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_STORES_H_
