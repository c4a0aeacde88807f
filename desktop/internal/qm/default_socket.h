// The default Docker socket card and the tool commands behind the local
// runtime's Docker buttons.
//
// The status read folds the classification of the default socket path into
// the card that the page shows (macOS only: OffersDefaultSocket), and the
// card's switch runs the tool, which does the privileged work:
//
//   if (qm::OffersDefaultSocket(goos)) card = qm::FoldDefaultSocket(host.DefaultSocket());
//   qm::Result r = qm::SetDefaultSocket(ctx, true);
//
// Thread-safety: the folds are pure; the commands share nothing.
#ifndef DESKTOP_INTERNAL_QM_DEFAULT_SOCKET_H_
#define DESKTOP_INTERNAL_QM_DEFAULT_SOCKET_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"
#include "internal/dockersock/defaultsocket/defaultsocket.h"

namespace qm {

// The page's default Docker socket card.
struct DefaultSocket {
  bool Known = false;
  bool On = false;
  bool CanChange = false;
  std::string Label{};
  std::string Hint{};
  std::string EnableNote{};
  std::string DisableNote{};
  std::string Waiting{};
  bool RemoveJob = false;
  std::string RemoveJobLabel{};
  // Derived by the core at every push.
  std::string Description{};

  // Waiting while busy, else Hint.
  std::string Line(bool busy) const;

  bool operator==(const DefaultSocket&) const = default;
  static const base::FieldSet<DefaultSocket>& JSONFields();
};

// The card for a classification, or for the error of reading it.
DefaultSocket FoldDefaultSocket(const base::Expected<defaultsocket::Report>& report);

// Only macOS has the setting.
bool OffersDefaultSocket(std::string_view goos);

inline constexpr std::chrono::seconds kSetDefaultSocketWait{600};
inline constexpr std::chrono::seconds kRepairDockerWait{30};
inline constexpr std::chrono::seconds kUseDockerContextWait{60};

// local-runtime default-socket enable|disable.
Result SetDefaultSocket(const base::Context& ctx, bool on,
                        const Launcher& launcher = Launcher::System());
// local-runtime repair-docker.
Result RepairDocker(const base::Context& ctx, const Launcher& launcher = Launcher::System());
// local-runtime use-docker-context.
Result UseDockerContext(const base::Context& ctx, const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_DEFAULT_SOCKET_H_
