// The edits of a local binding: each takes a Binding, works on the fresh
// object of writable() and answers the LocalBinding to apply, or an error
// whose text the Ports page shows. Nothing here talks to the daemon:
//
//   base::Expected<api::Object> next = SetLine(b, "web|port|8080", false);
//   if (!next) return Report(next.error());
//   Apply(ctx, *next);
//
// A list of the spec is read as its object elements only; an edit that
// writes the list back writes exactly those, in order.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_EDIT_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_EDIT_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/internal/qm/bindings/decode.h"
#include "pkg/api/object.h"

namespace qm::bindings {

// The bridge answers this too when a line vanished before its write.
inline const base::Error ErrNoLine{"that forward is no longer in the binding"};
inline const base::Error ErrDaemonChose{
    "the daemon already picks this forward's port, so it can't be moved aside"};

using Edited = base::Expected<api::Object>;

Edited SetLine(const Binding& b, std::string_view id, bool enabled);
Edited SetLocalPort(const Binding& b, std::string_view id, std::int64_t port);
// As SetLocalPort, and asks the daemon to drop the forward when the port
// is taken.
Edited PinPort(const Binding& b, std::string_view id, std::int64_t port);
// Lets the daemon pick another local port for the forward of workstation
// port remote now holding local port held; origin is "static" or "auto".
Edited MoveAside(const Binding& b, std::int64_t remote, std::int64_t held,
                 std::string_view origin);
// out: a workstation port forwarded here (spec.ports); else a port of this
// computer reachable in the workstation (spec.reversePorts).
Edited AddPort(const Binding& b, std::int64_t remote, std::int64_t local, bool out);
Edited AddSocket(const Binding& b, std::string_view remote, std::string_view local, bool docker);
Edited SetForwardAll(const Binding& b, bool on);
Edited SetURLForward(const Binding& b, bool on);

// A new binding for a workstation: every port forwarded automatically, and
// URLs too.
api::Object New(std::string_view ns, std::string_view workstation);

// The id of the holder's line that holds what d wanted, if any.
std::optional<std::string> holderForwardLine(const Binding& holder, const Dropped& d);

// Applies change to the automatic-forwarding rule of port in spec (the last
// rule for it, or a new one appended).
void setAutoRule(nlohmann::json& spec, std::int64_t port,
                 const std::function<void(nlohmann::json&)>& change);

// The index of the entry a line of kind with this remote part names, or -1.
int findEntry(const std::vector<nlohmann::json>& entries, std::string_view key,
              std::string_view kind, std::string_view remote);

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_EDIT_H_
