/*
 * Turns a state document into JSON text and keeps one file in step with it. write() and fail()
 * share a lock: write() compares whole texts to skip an unchanged document, and fail() sets
 * failed_, after which neither touches the file again.
 */
#include "vmhelper/process/state.h"

#include <nlohmann/json.hpp>

#include "base/files/atomic_write.h"
#include "base/json/write.h"

namespace vz {

std::string stateJSON(const StateDocument& doc) {
  // nlohmann's objects keep their keys sorted, which is the order wanted.
  nlohmann::json j = {
      {"capsulePort", doc.capsulePort}, {"networkGaveUp", doc.networkGaveUp},
      {"pid", doc.pid},                 {"sshPort", doc.sshPort},
      {"state", doc.state},             {"vmm", doc.vmm},
  };
  if (doc.error) j["error"] = *doc.error;
  return base::ToJSON(j);
}

bool StateFile::write(const StateDocument& doc) {
  std::string text = stateJSON(doc) + "\n";
  std::lock_guard lock(mu_);
  // Kept even when the write below is skipped or fails, so fail() reports the newest values.
  known_ = doc;
  if (failed_ || written_ == text) return false;
  if (!base::WriteFileAtomic(path_, text, 0644)) return false;
  // Set only after success, so a document whose write failed is tried again when next given.
  written_ = std::move(text);
  return true;
}

void StateFile::remember(const StateDocument& doc) {
  std::lock_guard lock(mu_);
  known_ = doc;
}

void StateFile::fail(const std::string& cause) {
  std::lock_guard lock(mu_);
  if (failed_) return;
  failed_ = true;
  StateDocument doc = known_.value_or(StateDocument{});
  doc.state = "failed";
  doc.error = cause;
  (void)base::WriteFileAtomic(path_, stateJSON(doc) + "\n", 0644);
}

}  // namespace vz
