/*
 * Hands out one shared cancellable context while a route shows and cancels it on Hide or
 * destruction.
 */
#include "desktop/internal/bridge/routeflags/lifetime.h"

#include <utility>

namespace qm::routeflags {

Lifetime::~Lifetime() { Hide(); }

base::Context Lifetime::Context(const base::Context& parent, bool visible) {
  if (!visible) {
    auto [ended, cancel] = base::WithCancel(parent);
    cancel();
    return ended;
  }
  if (!context_) {
    auto [ctx, cancel] = base::WithCancel(parent);
    context_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  return *context_;
}

void Lifetime::Hide() {
  if (!cancel_) return;
  // Both members are cleared before cancel runs, so whatever it sets off finds no held context.
  base::CancelFunc cancel = std::exchange(cancel_, nullptr);
  context_.reset();
  cancel();
}

}  // namespace qm::routeflags
