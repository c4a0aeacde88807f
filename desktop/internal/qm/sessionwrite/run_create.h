// The create of one coding-agent session through the daemon. A form without
// a name gets a generated one, drawn again when the daemon says it is taken.
//
//   base::Expected<apiread::Doc> doc =
//       qm::sessionwrite::RunCreate(ctx, send, form, qm::sessionverb::NameSuffix);
//   if (!doc && base::Is(doc.error(), apiread::ErrNotSent)) return RunTool(form);
//   Show(*doc);  // "agentsession/dev-1a2b3c4d created → self (where its workstation is)"
//
// Only a request that never reached the daemon, or an answer lost in
// transport, comes back as an error; every other outcome is a Doc.
//
// Thread-safety: each call shares nothing with another.
#ifndef DESKTOP_INTERNAL_QM_SESSIONWRITE_RUN_CREATE_H_
#define DESKTOP_INTERNAL_QM_SESSIONWRITE_RUN_CREATE_H_

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/sessionwrite/sessionwrite.h"

namespace qm::sessionwrite {

// A fresh random suffix for a generated session name.
using SuffixSource = std::function<base::Expected<std::string>()>;

// Creates the session r describes.
base::Expected<apiread::Doc> RunCreate(const base::Context& ctx, const apiread::Exchange& send,
                                       const CreateRequest& r, const SuffixSource& suffix);

}  // namespace qm::sessionwrite

#endif  // DESKTOP_INTERNAL_QM_SESSIONWRITE_RUN_CREATE_H_
