// Reading the account status: from the daemon's device status, or from the
// tool's `auth status -o json` when the daemon cannot be reached; and the
// user's groups on each control plane, which only the tool reports.
//
//   auto [status, r] = qm::Status(ctx);
//   if (!status.Read) return ShowUnknown(r.Reason());   // nothing learnt
//   for (const qm::Origin& o : status.Origins) Show(o.Name, o.StatusText());
//
//   std::optional<std::map<std::string, qm::OriginGroups>> groups = qm::ReadOriginGroups(ctx);
//
// Signing out runs the tool:
//
//   qm::Result r = qm::Logout(ctx, "prod");
//
// Thread-safety: free functions without shared state; each read opens its
// own connection or runs its own tool child.
#ifndef DESKTOP_INTERNAL_QM_AUTH_READS_H_
#define DESKTOP_INTERNAL_QM_AUTH_READS_H_

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/auth_status.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "internal/cli/localapi/devicestatus/status.h"

namespace qm {

// The bounds of the status reads: the daemon's answer, and the tool run
// that stands in for it (also the bound of sign-out).
inline constexpr std::chrono::seconds statusAPITimeout{10};
inline constexpr std::chrono::seconds statusCLITimeout{25};

// The user's groups on one origin.
struct OriginGroups {
  // Organisation to the user's group names in it.
  std::map<std::string, std::vector<std::string>> ByOrg{};
  // The groups could not be read (origin unreachable, or the tool said so).
  bool Unreadable = false;

  bool operator==(const OriginGroups&) const = default;
  static const base::FieldSet<OriginGroups>& JSONFields();
};

// The account status and the Result of the read: the daemon's device status
// (bounded by statusAPITimeout); the tool's answer (statusCLITimeout) only
// when the daemon was not reached. A daemon that answered with a failure
// gives an empty status and its Result, ViaAPI set.
std::pair<AuthStatus, Result> Status(const base::Context& ctx,
                                     const Launcher& launcher = Launcher::System());

// The tool's account status; the empty status (Read false) when the run
// failed or its output is not the document.
AuthStatus ParseAuthStatus(const Result& r);

// The daemon's device status as the account status.
AuthStatus authStatusOfDevice(const devicestatus::Status& doc);

// One daemon origin record; nothing when it lacks a name or a URL.
std::optional<Origin> originOf(const devicestatus::Origin& o);
// The usable records, in order; groups stay empty.
std::vector<Origin> originsOf(std::span<const devicestatus::Origin> origins);
// The tool's usable entries, in order, with their groups.
std::vector<Origin> cliOriginsOf(std::span<const cliOrigin> origins);

// The host (with its port) of the URL u; u itself when it does not parse as
// a URL or names no host.
std::string hostOf(std::string_view u);

// The groups of each signed-in origin, by origin name.
std::map<std::string, OriginGroups> GroupsOf(std::span<const Origin> origins);

// GroupsOf the tool's account status; nothing when it could not be read.
std::optional<std::map<std::string, OriginGroups>> ReadOriginGroups(
    const base::Context& ctx, const Launcher& launcher = Launcher::System());

// Signs out of origin through the tool (`auth logout <origin>`, bounded by
// statusCLITimeout). A name beginning with "-" is refused without a run, so
// that it cannot reach the tool as an option.
Result Logout(const base::Context& ctx, std::string_view origin,
              const Launcher& launcher = Launcher::System());

// The error for a value that would reach the tool as an option.
inline const base::Error ErrOptionLikeArgument{"a name or address must not begin with \"-\""};

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_AUTH_READS_H_
