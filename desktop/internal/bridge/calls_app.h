// The one tool step of the app family: asking the companion tool where the
// documentation lives and opening it.
//
//   qm::Result r = openDocs(ctx, [&](const std::string& url) { return app.openURL(url); });
//   app.finishAction(r, "Couldn't open the docs");
//
// Thread-safety: a plain function; call it from any task.
#ifndef DESKTOP_INTERNAL_BRIDGE_CALLS_APP_H_
#define DESKTOP_INTERNAL_BRIDGE_CALLS_APP_H_

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/result.h"

namespace qm::bridge {

// Runs `docs --url` and opens the address it prints, white space around it
// removed. An address that fails to open, or that is not a plain web
// address, fails the Result with that reason.
qm::Result openDocs(const base::Context& ctx,
                    const std::function<base::Expected<>(const std::string& url)>& open);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_CALLS_APP_H_
