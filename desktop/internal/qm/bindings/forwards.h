// Which local ports the bindings use, how a free one is found, and whether
// a workstation port reaches this computer under the same number.
//
//   if (!ForwardsPort(list, w, 3000)) OfferForward(w, 3000);
//   std::int64_t next = NextFree(8080, list, PortFree);  // 0: none left
//
// Everything but PortFree is a pure function of its arguments. PortFree
// opens a brief listener; a port it found free can still be taken before
// the daemon binds it, which the daemon then reports as a dropped forward.
//
// Thread-safety: no shared state; call from any thread.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_FORWARDS_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_FORWARDS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/qm/bindings/decode.h"
#include "desktop/internal/qm/bindings/workstation.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "internal/termtree/subjects.h"
#include "pkg/api/object.h"

namespace qm::bindings {

// Whether a TCP listener can be opened on 127.0.0.1 at port right now.
bool PortFree(std::int64_t port);

// The local ports any binding uses, reserves or wants: reserved ports, tcp
// forwards, dropped entries' wanted and attempted ports, static ports and
// rules with a local port, enabled or not. Reverse ports and sockets do not
// count.
std::set<std::int64_t> UsedPorts(const std::vector<Binding>& list);
// The same ports as a sorted list without repeats.
std::vector<std::int64_t> UsedPortList(const std::vector<Binding>& list);

// The first port above want, nearest first, that no binding uses and free
// accepts; 0 when none is left.
std::int64_t NextFree(std::int64_t want, const std::vector<Binding>& list,
                      const std::function<bool(std::int64_t)>& free);

// Whether port of w reaches this computer as the same port number.
bool ForwardsPort(const std::vector<Binding>& list, const Workstation& w, std::int64_t port);

// The answers of Watches.
inline constexpr std::string_view kWatchYes = "yes";
inline constexpr std::string_view kWatchNo = "no";
inline constexpr std::string_view kWatchUnknown = "unknown";

// Whether this computer reaches the workstations of origin and namespace.
// scopes is nullopt when no scope list was read at all.
std::string_view Watches(const std::optional<std::vector<devicestatus::WorkstationScope>>& scopes,
                         std::string_view origin, std::string_view ns);

// ForwardsPort asked from a workstation object: false unless this computer
// watches the workstation, it runs on no other node, and it does not pull
// its configuration from this device itself.
bool CallbackForwarded(const std::vector<Binding>& list,
                       const std::optional<std::vector<devicestatus::WorkstationScope>>& scopes,
                       const termtree::Subjects& subjects, std::string_view ownNode,
                       std::string_view origin, std::string_view ns, std::string_view name,
                       const api::Object& ws, std::int64_t port);

// Whether b serves w.
bool targets(const Binding& b, const Workstation& w);
// Whether b claims local port p for something other than the served
// workstation's own port p (own: b serves that workstation).
bool claimsLocal(const Binding& b, std::int64_t p, bool own);
// Whether the daemon reports local port p held by anything but the
// workstation's own port p, or that port sent elsewhere or dropped.
bool heldElsewhere(const std::vector<Binding>& list, std::string_view key, std::int64_t p);
// Whether b forwards workstation port p to local port p.
bool forwardsAsIs(const Binding& b, std::int64_t p);

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_FORWARDS_H_
