// The model half of the GitHub and MCP provider connections: one read of
// everything the GitHub section shows, and the companion tool's connection
// flows turned into events.
//
//   githubconnect::Snapshot snap = githubconnect::Read(ctx);
//   githubconnect::RunConnect(ctx, "GlobalCredentialProvider", "github",
//                             [&](const githubconnect::Event& e) { Show(e); });
//
// Every flow function blocks until the tool has ended and hands exactly one
// terminal event to onEvent, after any number of "url" and "code" events,
// all on the calling thread; failures arrive only as that terminal event.
//
// Thread-safety: nothing is kept between calls; every function may run on
// several threads at once.
#ifndef DESKTOP_INTERNAL_QM_GITHUBCONNECT_GITHUBCONNECT_H_
#define DESKTOP_INTERNAL_QM_GITHUBCONNECT_GITHUBCONNECT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm::githubconnect {

inline constexpr std::string_view kNamespaceProvider = "CredentialProvider";
inline constexpr std::string_view kOrgProvider = "OrgCredentialProvider";
inline constexpr std::string_view kGlobalProvider = "GlobalCredentialProvider";
inline constexpr std::string_view kBuiltInRef = "GlobalCredentialProvider/github";

// Longest text, in code points, that bounded lets through.
inline constexpr std::size_t maxText = 400;
// Most account logins an "installed on" list keeps.
inline constexpr std::size_t maxInstalledOn = 50;

struct Installation {
  std::int64_t ID = 0;
  std::string Account{};
};

// One credential or MCP provider.
struct Provider {
  std::string Kind{};
  std::string Namespace{};
  std::string Name{};
  std::vector<Installation> Installations{};
  std::string Org{};
  // The control plane the object came from; "self" is this computer.
  std::string Origin{};
  bool MCP = false;
  std::string MCPURL{};
  // The provider whose authorization this one relies on, or empty.
  std::string AuthorizationRef{};

  std::string Ref() const { return Kind + "/" + Name; }
  bool CanInstall() const { return Kind == kOrgProvider || Kind == kNamespaceProvider; }
  bool CanConnect() const { return Kind == kOrgProvider || Kind == kGlobalProvider; }
};

// One user authorization (a connection).
struct Authorization {
  std::string Name{};
  // kind/name of the provider it authorizes, or empty.
  std::string Provider{};
  std::string Account{};
  std::vector<std::string> Scopes{};
  std::string ExpiresAt{};
  std::string RefreshExpiresAt{};
  bool NeedsConsent = false;
  bool Connected = false;
  bool Local = false;
  std::string Namespace{};
  std::string Origin{};
};

// A credential injection a workstation cannot make until the user connects
// the provider.
struct BoxNeed {
  std::string Kind{};
  std::string Name{};
  std::string Origin{};
  // The workstation's owning subject.
  std::string Owner{};

  std::string Ref() const { return Kind + "/" + Name; }
  bool operator==(const BoxNeed&) const = default;
};

struct Snapshot {
  std::vector<Provider> Providers{};
  std::vector<Provider> MCPProviders{};
  bool MCPFailed = false;
  std::vector<Authorization> Authorizations{};
  std::vector<BoxNeed> Needs{};
  // The reason of each read that failed, in read order.
  std::vector<std::string> Failed{};
};

struct InstallParams {
  std::string Kind{};
  std::string Name{};
  std::string Namespace{};
};

// A flow's step. "url" and "code" keep it open; every other non-empty word
// ends it.
using Phase = std::string;
namespace phase {
inline constexpr std::string_view URL = "url";
inline constexpr std::string_view Code = "code";
inline constexpr std::string_view Connected = "connected";
inline constexpr std::string_view Linked = "linked";
inline constexpr std::string_view Denied = "denied";
inline constexpr std::string_view Expired = "expired";
inline constexpr std::string_view Timeout = "timeout";
inline constexpr std::string_view Cancelled = "cancelled";
inline constexpr std::string_view Refused = "refused";
inline constexpr std::string_view Failed = "failed";
}  // namespace phase

bool Terminal(std::string_view p);

struct Event {
  githubconnect::Phase Phase{};
  std::string URL{};
  std::string UserCode{};
  // The control plane, not this computer, asked for the device code.
  bool ViaControlPlane = false;
  std::int64_t Installation = 0;
  std::string Account{};
  std::string Name{};
  std::string Reason{};
  std::string Title{};
  std::string Message{};
  // Absent: the tool did not say; empty: it said none.
  std::optional<std::vector<std::string>> InstalledOn{};

  bool operator==(const Event&) const = default;
};

using EventFunc = std::function<void(const Event&)>;

// The name rule for everything handed to the tool or taken from a list.
bool ValidName(std::string_view name);
// White space runs as one blank, trimmed, cut to maxText code points with
// "..." after.
std::string bounded(std::string_view text);
// text when it is a plain http or https address with a host and no user
// information; else empty.
std::string safeWebURL(std::string_view text);
// The reason word is one a user meets by connecting the provider.
bool ReasonOffersConnect(std::string_view reason);

Snapshot Read(const base::Context& ctx, const Launcher& launcher = Launcher::System());

void RunInstall(const base::Context& ctx, const InstallParams& p, const EventFunc& onEvent,
                const Launcher& launcher = Launcher::System());
void RunConnect(const base::Context& ctx, std::string_view kind, std::string_view name,
                const EventFunc& onEvent, const Launcher& launcher = Launcher::System());
void RunConnectAt(const base::Context& ctx, std::string_view kind, std::string_view name,
                  std::string_view origin, const EventFunc& onEvent,
                  const Launcher& launcher = Launcher::System());
void RunMCPConnect(const base::Context& ctx, std::string_view kind, std::string_view name,
                   const EventFunc& onEvent, const Launcher& launcher = Launcher::System());

// Deletes a; a name that breaks ValidName is refused with exit code -1 and
// nothing sent.
Result RunDelete(const base::Context& ctx, const WriteGate& gate, const Authorization& a,
                 const Launcher& launcher = Launcher::System());

}  // namespace qm::githubconnect

#endif  // DESKTOP_INTERNAL_QM_GITHUBCONNECT_GITHUBCONNECT_H_
