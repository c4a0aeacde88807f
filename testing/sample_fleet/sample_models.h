// The sample fleet's model endpoints: the model runner's snapshot in the
// home folder with one endpoint serving and one blocked until its runtime's
// licence is accepted, and the acceptance itself, through the daemon's
// endpoint read and whole-object write or the tool's
// `modelendpoint accept-license NAME LICENSE -n NS --to ORIGIN`.
//
// Test fixture, not product code. Once the licence is accepted the blocked
// endpoint serves and the snapshot is rewritten, as the runner would:
//
//   SampleModels models(home);          // writes <home>/model-runtime.status
//   models.Serve(daemon);
//   models.Install(tool);
//   models.Act(run.args);                // from the tool loop
//
// Thread-safety: every method may be called from any thread.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_MODELS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_MODELS_H_

#include <mutex>
#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"

namespace qmtest {

// The licence the blocked sample endpoint needs.
inline constexpr char kSampleModelLicense[] = "nvidia-cuda-eula";

class SampleModels {
 public:
  explicit SampleModels(std::string home);

  // Adds the endpoint read and write routes.
  void Serve(FakeDaemon& daemon);
  // Adds the tool's answer to an acceptance.
  void Install(FakeTool& tool);
  // Applies one tool run when it accepts the sample licence; other runs are
  // ignored.
  void Act(const std::vector<std::string>& args);

  bool Accepted();

 private:
  // Records the acceptance of ns/name; false when no sample endpoint has
  // that name or it needs no such licence.
  bool Accept(const std::string& ns, const std::string& name, const std::string& license);
  void WriteLocked();
  // The snapshot after the acceptance, which the tool's answer copies.
  std::string acceptedSnapshot() const;

  const std::string home_;
  std::mutex mu_;
  bool accepted_ = false;  // guarded by mu_
};

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_MODELS_H_
