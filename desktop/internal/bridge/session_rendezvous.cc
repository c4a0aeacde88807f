// The meeting of a sent input's answer from the stream and its settle id.
#include "desktop/internal/bridge/session_settle.h"

namespace qm::bridge {

void inputRendezvous::Observed(std::int64_t input, bool accepted) {
  std::lock_guard lock(mu_);
  observed_ = true;
  input_ = input;
  accepted_ = accepted;
  if (settle_ != 0) record_(settle_, input, accepted);
}

void inputRendezvous::Settle(const std::function<std::uint64_t()>& start) {
  std::lock_guard lock(mu_);
  settle_ = start();
  if (observed_ && settle_ != 0) record_(settle_, input_, accepted_);
}

}  // namespace qm::bridge
