// The sample fleet's port forwards: local bindings for two workstations (one
// forward working, one whose port 3000 is taken by another program, one
// forwarded automatically) and the local runtime's host access, served as
// the daemon's lists so the Ports page has something to show. The tool's
// binding writes change them as the daemon would: an applied binding takes
// its new ports (3000 stays taken), and enable, disable and delete act on
// the named binding. The tool shows each binding as YAML ("binding get").
//
// Test fixture, not product code.
//
//   SampleBindings bindings(home);
//   bindings.Serve(daemon);              // before the daemon serves
//   bindings.Install(tool);              // before the tool runs
//   bindings.Act(invocation);            // from the tool loop
//
// Thread-safety: Serve and Install before the daemon serves and the tool
// runs; Act and the daemon's reads may then run on any threads.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_BINDINGS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_BINDINGS_H_

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"

namespace qmtest {

// The JSON texts of the local bindings at start (a socket file under home),
// and of the host accesses.
std::vector<std::string> SampleLocalBindings(const std::string& home);
std::vector<std::string> SampleHostAccesses();

class SampleBindings {
 public:
  explicit SampleBindings(const std::string& home);

  void Serve(FakeDaemon& daemon);
  // Answers "binding get NAME -n NS -o yaml" for every binding, also those
  // applied later. REQUIRES: tool outlives this.
  void Install(FakeTool& tool);
  // Applies one tool run: "apply --filename=F" holding a LocalBinding, or
  // "binding enable|disable|delete NAME -n NS"; other runs are not ours.
  void Act(const Invocation& run);

 private:
  std::vector<std::string> Items();
  void ActLocked(const Invocation& run);
  // Writes the YAML file of every binding; answers the bindings that had
  // none yet, to be given their tool rule.
  std::vector<std::pair<std::string, std::string>> WriteLocked();
  void Answer(const std::pair<std::string, std::string>& binding);

  const std::string dir_;
  FakeTool* tool_ = nullptr;
  std::mutex mu_;
  // namespace and name of the bindings the tool answers for; guarded by mu_.
  std::set<std::pair<std::string, std::string>> answered_;
  std::vector<nlohmann::json> bindings_;
};

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_BINDINGS_H_
