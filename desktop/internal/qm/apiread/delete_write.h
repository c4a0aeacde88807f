// Deletes of a workstation and of a user authorisation through the daemon.
//
//   base::Expected<Doc> doc = DeleteWorkstation(ctx, socket, 180s, "team", "w1", facts.Home);
//   if (!doc && base::Is(doc.error(), ErrNotSent)) return RunTool();
//   if (!doc) return LostAnswer();
//   Show(*doc);  // "workstation/w1 deleted" or "... is being deleted"
//
// A workstation stored on this device that also exists at the home control
// plane is not deleted: the user is told which of the two to name.
//
// Thread-safety: each call shares nothing with another.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_DELETE_WRITE_H_
#define DESKTOP_INTERNAL_QM_APIREAD_DELETE_WRITE_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"

namespace qm::apiread {

// Deletes the workstation ns/name under timeout. home is the name of the
// home control plane, empty when there is none.
base::Expected<Doc> DeleteWorkstation(const base::Context& ctx, const std::string& socket,
                                      std::chrono::nanoseconds timeout, std::string_view ns,
                                      std::string_view name, std::string_view home);

// Deletes the user authorisation ns/name at origin (empty: "self") under
// timeout.
base::Expected<Doc> DeleteUserAuthorization(const base::Context& ctx, const std::string& socket,
                                            std::chrono::nanoseconds timeout,
                                            std::string_view origin, std::string_view ns,
                                            std::string_view name);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_DELETE_WRITE_H_
