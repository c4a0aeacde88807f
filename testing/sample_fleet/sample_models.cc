/*
 * Keeps a snapshot file of two model endpoints in step with one flag, accepted_, guarded by mu_.
 * The constructor writes the current snapshot and, beside it, a finished copy of the accepted
 * state. An acceptance comes in through the daemon's update route or through Act; both end in
 * Accept, which flips the flag once and rewrites the current snapshot, and the daemon's read route
 * builds its answer from the same flag. The installed tool answer works on the files alone, so Act
 * has to follow the tool run before the daemon's reads agree with the snapshot.
 */
#include "testing/sample_fleet/sample_models.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "base/files/atomic_write.h"
#include "base/json/record.h"
#include "internal/cli/localapi/targeted.h"
#include "internal/modelrunner/snapshotfile/snapshotfile.h"
#include "pkg/api/domain.h"

namespace qmtest {
namespace {

namespace snap = qm::modelrunner::snapshotfile;

constexpr std::string_view kNamespace = "models";
constexpr std::string_view kBlockedName = "llama";
constexpr std::string_view kServingName = "qwen";

snap::Endpoint servingEndpoint() {
  return {.Origin = "self",
          .UID = "me-2b41",
          .Namespace = std::string(kNamespace),
          .Name = std::string(kServingName),
          .Phase = "Serving",
          .Serves = true,
          .Model = "qwen3-8b"};
}

snap::Endpoint licensedEndpoint(bool accepted) {
  snap::Endpoint e{.Origin = "self",
                   .UID = "me-7c09",
                   .Namespace = std::string(kNamespace),
                   .Name = std::string(kBlockedName),
                   .Serves = true,
                   .Model = "llama-3.1-8b"};
  // The accepted form returns before Reason and Message are set, so only the blocked form explains
  // itself.
  if (accepted) {
    e.Phase = "Serving";
    return e;
  }
  e.Phase = "Blocked";
  e.Reason = "LicenseNotAccepted";
  e.Message = std::string(
                  "Variant cuda needs NVIDIA's CUDA Toolkit End User License Agreement. Read it "
                  "at https://docs.example.test/cuda/eula/. Add ") +
              kSampleModelLicense + " to spec.runtime.acceptedLicenses.";
  return e;
}

// The endpoint object the daemon reads for the acceptance.
std::string endpointObject(bool accepted) {
  nlohmann::json runtime{{"variant", "cuda"}};
  // The braces make a one-element array, which is the shape holdsLicense looks for in an update.
  // The key is left out entirely while the licence is not accepted.
  if (accepted) runtime["acceptedLicenses"] = {kSampleModelLicense};
  return nlohmann::json{
      {"apiVersion", qm::api::WorkstationsGroupVersion()},
      {"kind", "ModelEndpoint"},
      {"metadata",
       {{"name", kBlockedName}, {"namespace", kNamespace}, {"resourceVersion", accepted ? "2" : "1"}}},
      {"spec", {{"model", "llama-3.1-8b"}, {"runtime", runtime}}}}
      .dump();
}

// Steps down spec, runtime and acceptedLicenses one level at a time. A body that does not parse, a
// missing level or a value that is not an array gives false instead of an exception; other
// licences in the array are passed over.
bool holdsLicense(const std::string& body) {
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* at = &doc;
  for (const char* key : {"spec", "runtime", "acceptedLicenses"}) {
    if (!at->is_object() || !at->contains(key)) return false;
    at = &(*at)[key];
  }
  if (!at->is_array()) return false;
  for (const nlohmann::json& l : *at) {
    if (l == kSampleModelLicense) return true;
  }
  return false;
}

}  // namespace

SampleModels::SampleModels(std::string home) : home_(std::move(home)) {
  // The error_code overload reports a failure through ec instead of throwing. A folder that
  // already exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(home_ + "/sample-models", ec);
  // The accepted state is written up front because the tool's answer is a shell command that
  // copies a finished file.
  const snap::Snapshot after{.Endpoints = {licensedEndpoint(true), servingEndpoint()}};
  (void)base::WriteFileAtomic(acceptedSnapshot(), base::EncodeJSON(after), 0600);
  std::lock_guard lock(mu_);
  WriteLocked();
}

std::string SampleModels::acceptedSnapshot() const {
  return home_ + "/sample-models/accepted.status";
}

// Call with mu_ held: it reads accepted_, and the lock keeps two rewrites from running at once.
void SampleModels::WriteLocked() {
  const snap::Snapshot s{.Endpoints = {licensedEndpoint(accepted_), servingEndpoint()}};
  (void)base::WriteFileAtomic(snap::Path(home_), base::EncodeJSON(s), 0600);
}

bool SampleModels::Accepted() {
  std::lock_guard lock(mu_);
  return accepted_;
}

bool SampleModels::Accept(const std::string& ns, const std::string& name,
                          const std::string& license) {
  if (ns != kNamespace || name != kBlockedName || license != kSampleModelLicense) return false;
  std::lock_guard lock(mu_);
  // Repeating an acceptance still returns true but leaves the snapshot as it is.
  if (!accepted_) {
    accepted_ = true;
    WriteLocked();
  }
  return true;
}

void SampleModels::Serve(FakeDaemon& daemon) {
  const std::string& gv = qm::api::WorkstationsGroupVersion();
  const qm::localapi::Request read =
      qm::localapi::ReadAt("self", gv, "modelendpoints", kNamespace, kBlockedName);
  const qm::localapi::Request update =
      qm::localapi::UpdateAt("self", gv, "modelendpoints", kNamespace, kBlockedName);
  // The handlers capture this, so the fixture must outlive the daemon's serving. Each read asks
  // for the flag afresh.
  daemon.Handle(Route::Exact(read.Method, read.Target),
                [this](const RecordedRequest&) { return Response::Json(200, endpointObject(Accepted())); });
  // The update is only searched for the licence. Any other change in the body is dropped, and the
  // answer is the fixed accepted object with resourceVersion "2".
  daemon.Handle(Route::Exact(update.Method, update.Target), [this](const RecordedRequest& r) {
    if (!holdsLicense(r.body)) {
      return Response::Status(422, "Invalid", "spec.runtime.acceptedLicenses lacks the license");
    }
    Accept(std::string(kNamespace), std::string(kBlockedName), kSampleModelLicense);
    return Response::Json(200, endpointObject(true));
  });
}

// In the shell command $1 is the accepted snapshot, $2 the current one and $3 the line to print;
// the extra "sh" fills $0. Copying to "$2.new" and then renaming within the same folder keeps a
// reader from seeing half a file, and the && chain prints the line only when both steps worked.
void SampleModels::Install(FakeTool& tool) {
  // The runner's snapshot moves before the tool answers, so the read that
  // follows the acceptance already shows the endpoint serving.
  tool.On(Match::Exact({"modelendpoint", "accept-license", std::string(kBlockedName),
                        kSampleModelLicense, "-n", std::string(kNamespace), "--to", "self"}),
          {.exec = {"/bin/sh", "-c", "cp \"$1\" \"$2.new\" && mv \"$2.new\" \"$2\" && echo \"$3\"",
                    "sh", acceptedSnapshot(), snap::Path(home_),
                    "modelendpoint/" + std::string(kBlockedName) + " accepted " +
                        kSampleModelLicense}});
}

// The size test comes first so that the indexed reads stay in range. For example, "modelendpoint
// accept-license llama nvidia-cuda-eula -n models --to self" has eight words and becomes
// Accept("models", "llama", "nvidia-cuda-eula").
void SampleModels::Act(const std::vector<std::string>& args) {
  // modelendpoint accept-license NAME LICENSE -n NS --to ORIGIN
  if (args.size() != 8 || args[0] != "modelendpoint" || args[1] != "accept-license" ||
      args[4] != "-n" || args[6] != "--to" || args[7] != "self") {
    return;
  }
  Accept(args[5], args[2], args[3]);
}

}  // namespace qmtest
