/*
 * Keeps at most one relay published and decides under one mutex who may have it. An open notes the
 * generation, starts the relay unlocked, then checks everything again before publishing, because a
 * disable, a stop or another open can slip in between. Relays are swapped out under the lock but
 * waited for after it is released.
 */
#include "desktop/internal/files/relay_host.h"

#include "desktop/internal/files/errors.h"

namespace qm::files {

RelayHost::RelayHost(base::Context ctx, ConfigSource config)
    : ctx_(std::move(ctx)), config_(std::move(config)) {}

RelayHost::~RelayHost() { Stop(); }

base::Expected<OpenedRelay> RelayHost::OpenContext(const base::Context& admission,
                                                   const std::string& ns, const std::string& ws) {
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || disabled_ || admission.Done()) return base::Fail(errBusy);
    // A relay whose listener failed is never handed out again, even while
    // one of its transfers still streams.
    if (open_ && open_->accepting() && namespace_ == ns && workstation_ == ws) {
      // The new id makes earlier ones stale, so a late Close from a previous holder does nothing.
      return OpenedRelay{++seq_, open_->URL()};
    }
    generation = generation_;
  }
  RelayConfig cfg = config_(ns, ws);
  cfg.Namespace = ns;
  cfg.Workstation = ws;
  cfg.Enabled = [this, generation, own = std::move(cfg.Enabled)] {
    {
      std::lock_guard lock(mu_);
      if (stopped_ || disabled_ || generation_ != generation) return false;
    }
    return !own || own();
  };
  auto started = StartRelay(ctx_, std::move(cfg));
  if (!started) return base::Fail(started.error());
  std::shared_ptr<Relay> previous;
  OpenedRelay opened;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || disabled_ || generation_ != generation || admission.Done()) {
      previous = *started;
    } else {
      previous = std::exchange(open_, *started);
      namespace_ = ns;
      workstation_ = ws;
      opened = OpenedRelay{++seq_, open_->URL()};
    }
  }
  // This has to come after the lock is dropped: a connection task that asks Enabled needs mu_ and
  // would deadlock against the wait.
  if (previous) previous->Stop();
  // Ids start at 1, so 0 means the new relay was given up.
  if (opened.id == 0) return base::Fail(errBusy);
  return opened;
}

std::function<void()> RelayHost::SetEnabled(bool enabled) {
  std::shared_ptr<Relay> closing;
  {
    std::lock_guard lock(mu_);
    disabled_ = !enabled;
    if (!enabled) {
      // Moves on even with no relay open, so one still starting is given up though enabling
      // follows at once: it noted 0 and now finds 1.
      ++generation_;
      closing = std::exchange(open_, nullptr);
    }
  }
  if (!closing) return [] {};
  closing->close();
  return [closing] { closing->wait(); };
}

void RelayHost::Close(std::uint64_t id) {
  std::shared_ptr<Relay> closing;
  {
    std::lock_guard lock(mu_);
    if (!open_ || id != seq_) return;
    closing = std::exchange(open_, nullptr);
  }
  closing->Stop();
}

void RelayHost::Stop() {
  std::shared_ptr<Relay> closing;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    closing = std::exchange(open_, nullptr);
  }
  if (closing) closing->Stop();
}

}  // namespace qm::files
