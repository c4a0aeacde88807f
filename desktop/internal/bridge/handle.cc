// The road of one page call: decode, log, spawn, dispatch, answer.
#include <fmt/format.h>

#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/envelope.h"
#include "desktop/internal/bridge/script_safe.h"

namespace qm::bridge {

namespace {

// Holds only the decode error, the name as loggedName gives it, the id and the size, so args never
// reach the log. A field that did not decode is left out: a string id gives "(fn login, payload 57
// bytes)".
std::string unparsableLine(const EnvelopeError& e, std::size_t payloadBytes) {
  std::string detail;
  if (e.Fn) detail += fmt::format("fn {}, ", loggedName(*e.Fn));
  if (e.ID) detail += fmt::format("id {}, ", *e.ID);
  return fmt::format("bridge: unparsable envelope from the page: {} ({}payload {} bytes)",
                     e.Err.Text(), detail, payloadBytes);
}

}  // namespace

void App::Handle(std::string_view payload) {
  HandleWithReply(payload, [this](std::string script) { eval(std::move(script)); });
}

void App::HandleWithReply(std::string_view payload, std::function<void(std::string)> reply) {
  auto decoded = decodeEnvelope(payload);
  if (!decoded) {
    base::Log(unparsableLine(decoded.error(), payload.size()));
    return;
  }
  // The task may run after this function has returned and payload, a mere view, has gone, so the
  // closure shares ownership of the decoded envelope.
  auto env = std::make_shared<Envelope>(std::move(*decoded));
  const std::string name = loggedName(env->Fn);
  base::Logf("bridge <- {}#{}", name, env->ID);

  bool started = spawn([this, env, name, reply = std::move(reply)] {
    CallResult result = dispatch(env->Fn, env->Args);
    if (!result) base::Logf("bridge {}: {}", name, result.error().Text());
    // Id 0, which is also what a missing id yields, asks for no answer. The failure is logged
    // before this return.
    if (env->ID == 0 || !reply) return;
    if (result) {
      // An empty value would leave "window.__qmResolve(5,true,)", which is not valid script, so
      // null fills the place.
      const std::string_view value = result->empty() ? std::string_view("null") : *result;
      reply(fmt::format("window.__qmResolve({},true,{})", env->ID, scriptSafe(std::string(value))));
    } else {
      reply(fmt::format("window.__qmResolve({},false,{})", env->ID,
                        scriptSafe(callreply::Rejection(result.error()))));
    }
  });
  if (!started) base::Logf("bridge {}#{}: dropped, the app is shutting down", name, env->ID);
}

}  // namespace qm::bridge
