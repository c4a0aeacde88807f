/*
 * Both gates keep their flags under a mutex and decide there what happens; the link gate calls its
 * open function only after unlocking, so a callback into the gate cannot deadlock.
 */
#include "desktop/internal/shell/gates.h"

#include <utility>

namespace qm::shell {

TerminalLinkGate::TerminalLinkGate(bool pending, std::function<void()> open)
    : pending_(pending), open_(std::move(open)) {}

void TerminalLinkGate::Request() {
  {
    std::lock_guard lock(mu_);
    if (!ready_) {
      pending_ = true;
      return;
    }
  }
  if (open_) open_();
}

void TerminalLinkGate::PageReady() {
  bool pending;
  {
    std::lock_guard lock(mu_);
    ready_ = true;
    // The exchange clears the held request, so a second page load does not open again.
    pending = std::exchange(pending_, false);
  }
  if (pending && open_) open_();
}

bool ChooserGate::Begin() {
  std::lock_guard lock(mu_);
  if (open_ || canceled_) return false;
  open_ = true;
  return true;
}

void ChooserGate::End() {
  std::lock_guard lock(mu_);
  open_ = false;
}

void ChooserGate::Cancel() {
  std::lock_guard lock(mu_);
  canceled_ = true;
}

}  // namespace qm::shell
