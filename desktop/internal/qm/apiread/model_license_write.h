// Accepting a model runtime's licence on a model endpoint, through the
// daemon.
//
//   base::Expected<Doc> doc = AcceptModelLicense(ctx, socket, 60s, "", "team", "e1",
//                                                "nvidia-cuda-eula");
//   if (!doc && base::Is(doc.error(), ErrNotSent)) return RunTool();
//   if (!doc) return LostAnswer();
//   Show(*doc);  // exit code 0 done, 1 failed, 2 refused
//
// The Doc reads like a run of the companion tool's licence acceptance.
//
// Thread-safety: each call shares nothing with another.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_MODEL_LICENSE_WRITE_H_
#define DESKTOP_INTERNAL_QM_APIREAD_MODEL_LICENSE_WRITE_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"

namespace qm::apiread {

// Lists license in the accepted licences of the model endpoint ns/name at
// origin (empty: "self") under timeout, re-reading and writing again after
// a conflict.
base::Expected<Doc> AcceptModelLicense(const base::Context& ctx, const std::string& socket,
                                       std::chrono::nanoseconds timeout, std::string_view origin,
                                       std::string_view ns, std::string_view name,
                                       std::string_view license);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_MODEL_LICENSE_WRITE_H_
