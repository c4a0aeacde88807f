// The model endpoints of this computer: the 15 s read of the model runner's
// snapshot into page rows, fenced by read and daemon-verdict generations,
// and accepting an endpoint's runtime licence.
#include <chrono>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/bounded_line.h"
#include "desktop/internal/qm/model_endpoints.h"
#include "desktop/internal/qm/workstation_actions.h"

namespace qm::bridge {

namespace {

// Rows live in modelRows_, and state_.ModelEndpoints is their encoded copy for the page. A refresh
// notes its generations under mu_, reads the snapshot unlocked, and applies the rows only if
// neither generation has overtaken it. Accepting a licence claims a busy key for its row, writes
// unlocked, releases the key, then refreshes before it answers.
constexpr std::chrono::seconds modelEndpointsPoll{15};

std::string modelActionKey(const std::string& key) { return "model:" + key; }

}  // namespace

void App::modelEndpointsLoop() {
  loop([this] { refreshModelEndpoints(); }, [] { return modelEndpointsPoll; });
}

// Call with mu_ held after each change to modelRows_ or to a model busy key; otherwise the page
// copy keeps old marks.
void App::stampModelBusyLocked() {
  std::vector<RawJSON> rows;
  rows.reserve(modelRows_.size());
  for (modelrows::Row& r : modelRows_) {
    r.Busy = state_.Busy && state_.Busy->contains(modelActionKey(r.Key));
    rows.push_back(RawJSON{base::EncodeJSON(r)});
  }
  state_.ModelEndpoints = std::move(rows);
}

void App::refreshModelEndpoints() {
  std::uint64_t gen = 0;
  std::uint64_t verdict = 0;
  bool up = false;
  {
    std::lock_guard lock(mu_);
    gen = ++modelGens_.readGen;
    verdict = models_.verdictGen;
    up = models_.daemonUp;
  }
  std::vector<modelrows::Row> rows;
  // With the daemon down the rows stay empty and are still applied, which clears the page. That
  // differs from an unreadable snapshot, which changes nothing.
  if (up) {
    qm::ModelEndpointRows read = readModelSnapshot_();
    // An unreadable snapshot leaves the rows shown as they are.
    if (!read.OK) return;
    rows = modelrows::Fold(read.Rows);
  }
  bool changed = false;
  {
    // If reads 1 and 2 overlap and 2 applies first, appliedGen is 2 and read 1 is dropped.
    std::lock_guard lock(mu_);
    // Overtaken by a newer read, or begun before the daemon started or stopped.
    if (gen < modelGens_.appliedGen || verdict != models_.verdictGen) return;
    modelGens_.appliedGen = gen;
    // Marks the fresh rows before the comparison, because the stored rows carry their marks too.
    for (modelrows::Row& r : rows) {
      r.Busy = state_.Busy && state_.Busy->contains(modelActionKey(r.Key));
    }
    if (rows != modelRows_) {
      modelRows_ = std::move(rows);
      stampModelBusyLocked();
      changed = true;
    }
  }
  if (changed) push();
}

CallResult App::acceptModelLicense(const std::string& key) {
  const std::string busyKey = modelActionKey(key);
  modelrows::Row row;
  {
    std::lock_guard lock(mu_);
    bool found = false;
    for (const modelrows::Row& r : modelRows_) {
      if (r.Key == key && !r.AcceptLicense.empty()) {
        // Copied, since a refresh may replace modelRows_ while the write runs unlocked.
        row = r;
        found = true;
        break;
      }
    }
    if (!found) {
      return std::unexpected(
          callreply::CallError(base::Error("this model endpoint has no license to accept")));
    }
    if (state_.Busy && state_.Busy->contains(busyKey)) {
      return std::unexpected(callreply::CallError(base::Error("the license is already being accepted")));
    }
    setBusyLocked(busyKey, true);
    stampModelBusyLocked();
  }
  push();
  const qm::WriteGate gate = writeGate();
  const qm::Result r =
      qm::AcceptModelLicense(ctx_, gate, row.Origin, row.Namespace, row.Name, row.AcceptLicense);
  const std::string reason = finishModelLicense(busyKey, r);
  // Runs after a failure too, so the rows follow the snapshot whatever the outcome.
  refreshModelEndpoints();
  if (!reason.empty()) return std::unexpected(callreply::CallError(base::Error(reason)));
  return std::string(kAnswerTrue);
}

// Returns the failure text, empty on success. A lost answer keeps its own wording, because the
// write may have taken effect and "Couldn't accept" would be untrue.
std::string App::finishModelLicense(const std::string& busyKey, const qm::Result& result) {
  std::string reason;
  if (result.AnswerLost()) {
    reason = result.Reason();
  } else if (!result.OK()) {
    reason = "Couldn't accept the license: " + boundedLine(result.Reason());
  }
  {
    std::lock_guard lock(mu_);
    setBusyLocked(busyKey, false);
    stampModelBusyLocked();
    if (!reason.empty()) {
      writeActionErrorLocked(reason, busyKey, "error");
    } else {
      clearActionErrorLocked(busyKey);
    }
  }
  push();
  return reason;
}

}  // namespace qm::bridge
