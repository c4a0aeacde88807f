// Test support for the model endpoint rows: a peer that tells the App the
// daemon started or stopped, runs one endpoint read, swaps the snapshot
// read for one a test can hold, and reads the rows back; and snapshot
// documents in the runner's file format.
//
//   ModelEndpointsTestPeer::SetDaemonUp(*app, true);
//   WriteModelSnapshot(home, {LicenseEndpoint("u1", "llama")});
//   ModelEndpointsTestPeer::Refresh(*app);
//   EXPECT_EQ(ModelEndpointsTestPeer::Rows(*app)[0].AcceptLabel, "Accept the license");
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_MODEL_ENDPOINTS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_MODEL_ENDPOINTS_TEST_UTIL_H_

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/model_endpoints.h"
#include "internal/modelrunner/snapshotfile/snapshotfile.h"
#include "testing/temp_home.h"

namespace qm::bridge {

class ModelEndpointsTestPeer {
 public:
  // As the status read does when it finds the daemon started or stopped.
  static bool SetDaemonUp(App& app, bool up) {
    std::lock_guard lock(app.mu_);
    return app.noteDaemonVerdictLocked(up);
  }
  static void Refresh(App& app) { app.refreshModelEndpoints(); }
  // REQUIRES: before the first read, and no loop running.
  static void SetSnapshotRead(App& app, std::function<qm::ModelEndpointRows()> read) {
    app.readModelSnapshot_ = std::move(read);
  }
  static std::vector<modelrows::Row> Rows(App& app) {
    std::lock_guard lock(app.mu_);
    return app.modelRows_;
  }
  // The rows as the page gets them.
  static std::vector<std::string> Pushed(App& app) {
    std::lock_guard lock(app.mu_);
    std::vector<std::string> out;
    for (const RawJSON& r : app.state_.ModelEndpoints) out.push_back(r.Text);
    return out;
  }
  static bool Busy(App& app, const std::string& key) {
    std::lock_guard lock(app.mu_);
    return app.state_.Busy && app.state_.Busy->contains(key);
  }
};

inline constexpr char kLicenseTitle[] = "NVIDIA's CUDA Toolkit End User License Agreement";
inline constexpr char kLicenseName[] = "nvidia-cuda-eula";

// A serving endpoint of the local control plane.
inline modelrunner::snapshotfile::Endpoint ServingEndpoint(std::string uid, std::string name) {
  return {.Origin = "self",
          .UID = std::move(uid),
          .Namespace = "models",
          .Name = std::move(name),
          .Phase = "Serving",
          .Serves = true,
          .Model = "qwen3-8b"};
}

// An endpoint blocked until its runtime's licence is accepted.
inline modelrunner::snapshotfile::Endpoint LicenseEndpoint(std::string uid, std::string name) {
  return {.Origin = "self",
          .UID = std::move(uid),
          .Namespace = "models",
          .Name = std::move(name),
          .Phase = "Blocked",
          .Reason = "LicenseNotAccepted",
          .Serves = true,
          .Model = "llama-3.1-8b",
          .Message = std::string("Variant cuda needs ") + kLicenseTitle +
                     ". Read it at https://docs.example.com/cuda/eula/index.html. Add " +
                     kLicenseName + " to spec.runtime.acceptedLicenses."};
}

inline std::string ModelSnapshotDocument(std::vector<modelrunner::snapshotfile::Endpoint> eps) {
  return base::EncodeJSON(modelrunner::snapshotfile::Snapshot{.Endpoints = std::move(eps)});
}

// Replaces the runner's snapshot in home at once, as the runner does.
inline void WriteModelSnapshot(const qmtest::TempHome& home,
                               std::vector<modelrunner::snapshotfile::Endpoint> eps) {
  (void)base::WriteFileAtomic(modelrunner::snapshotfile::Path(home.Path()),
                              ModelSnapshotDocument(std::move(eps)), 0600);
}

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_MODEL_ENDPOINTS_TEST_UTIL_H_
