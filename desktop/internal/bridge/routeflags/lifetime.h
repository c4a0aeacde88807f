// The context under which one route's work runs, ended when the route is
// switched off.
//
// While the route shows, every caller gets the same long-lived context, so
// work admitted under it (a terminal read, a file transfer) is broken off
// together when the route goes away; while it is hidden, callers get a
// context that has already ended, and refuse or abandon their work:
//
//   // Under the owner's lock, with the routes of that moment:
//   base::Context admission = terminal_writes.Context(app_ctx, routes.Terminals);
//   ...
//   // When the Terminals route goes from shown to hidden:
//   terminal_writes.Hide();
//
// Thread-safety: none of its own. The owner calls Context and Hide under the
// one lock that also guards the routes, so that a caller's routes and its
// context agree.
#ifndef DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_LIFETIME_H_
#define DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_LIFETIME_H_

#include <optional>

#include "base/context.h"

namespace qm::routeflags {

class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
  // Ends a live context: nothing may outlive the route's owner.
  ~Lifetime();

  // visible: the held context, made as a child of parent when none is held
  // (the same one on every call until Hide). Not visible: a child of parent
  // that has already ended; a held context is left alone.
  base::Context Context(const base::Context& parent, bool visible);

  // Ends the held context and forgets it, so that the next visible Context
  // makes a new one. Does nothing when none is held.
  void Hide();

  // True while a context is held.
  bool Live() const { return context_.has_value(); }

 private:
  std::optional<base::Context> context_;
  base::CancelFunc cancel_;
};

}  // namespace qm::routeflags

#endif  // DESKTOP_INTERNAL_BRIDGE_ROUTEFLAGS_LIFETIME_H_
