/*
 * Holds the fixed sign-in records for the two coding agents, the wording of their log lines, and a
 * sender that holds back POSTs while the write gate is closed. A caller looks an agent up by name,
 * picks a flow with flowFor, and passes that flow to login to get the commands. Failed requests go
 * through logStep, which has logStepLine word the failure and logf put the agent's name in front.
 */
#include "desktop/internal/bridge/agentsignin_records.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/gotext/quote.h"
#include "base/log/log.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "pkg/api/domain.h"

namespace qm::bridge {

signInLogin signInAgent::login(std::string_view flow) const {
  if (flow == "browser") return browser;
  if (flow == "code") return code;
  return {};
}

// The condition groups as (forwarded || code.empty()). For claude, whose code login is empty, this
// is "browser" whatever the argument, so login never gets a flow the agent lacks from here.
std::string signInAgent::flowFor(bool forwarded) const {
  return forwarded || code.empty() ? "browser" : "code";
}

void signInAgent::logf(std::string_view message) const {
  base::Log(name + " sign-in: " + std::string(message));
}

void signInAgent::logStep(std::string_view step, const localapi::Request& req,
                          const base::Expected<apiread::Answer>& answer) const {
  logf(logStepLine(step, req, answer));
}

// An unknown word yields a default record along with false, so callers must check the flag before
// using the record.
std::pair<signInAgent, bool> signInAgentFor(std::string_view agent) {
  const std::string domain(api::APIGroupDomain());
  if (agent == "claude") {
    return {signInAgent{
                .name = "claude",
                .pane = "claude",
                .title = "Claude Code sign-in",
                .marker = domain + "/desktop-claude-sign-in",
                .prefix = "claude-sign-in-",
                .browser = {.shown = "claude auth login --claudeai",
                            .command = "env -u CLAUDE_CODE_OAUTH_TOKEN -u ANTHROPIC_AUTH_TOKEN -u "
                                       "ANTHROPIC_API_KEY BROWSER=www-browser claude auth login "
                                       "--claudeai"},
                .code = {},
                .callback = 0,
                .signedIn = "Login successful.",
                .errStart = errClaudeStart,
            },
            true};
  }
  if (agent == "codex") {
    return {signInAgent{
                .name = "codex",
                .pane = "codex",
                .title = "Codex sign-in",
                .marker = domain + "/desktop-codex-sign-in",
                .prefix = "codex-sign-in-",
                .browser = {.shown = "codex login", .command = "env BROWSER=www-browser codex login"},
                .code = {.shown = "codex login --device-auth",
                         .command = "codex login --device-auth"},
                .callback = 1455,
                .signedIn = "Successfully logged in",
                .errStart = errCodexStart,
            },
            true};
  }
  return {signInAgent{}, false};
}

namespace {

// The reason as the log shows it: at most 64 bytes, never ending inside a
// UTF-8 sequence, "…" after a cut, then quoted.
std::string quotedReason(std::string_view reason) {
  constexpr std::size_t kMax = 64;
  if (reason.size() <= kMax) return base::Quote(reason);
  std::string_view cut = reason.substr(0, kMax);
  // reason is longer than 64 bytes here, so reason[cut.size()] is in range. A continuation byte
  // just after the cut means a character was split. With 63 ASCII bytes and then a three-byte
  // character, byte 64 is a continuation, so the cut shrinks to 63; byte 63 is a lead byte and the
  // loop stops.
  while (!cut.empty() && (static_cast<unsigned char>(reason[cut.size()]) & 0xC0) == 0x80) {
    cut.remove_suffix(1);
  }
  // The ellipsis is added after the cut, so the text being quoted can reach 67 bytes.
  return base::Quote(std::string(cut) + "\u2026");
}

}  // namespace

// The checks run from least to most known about the request: answer is dereferenced only once it
// holds a value, and NotSent is tested before the status. What falls through is a 2xx answer, such
// as a 200 whose body failed to decode.
std::string logStepLine(std::string_view step, const localapi::Request& req,
                        const base::Expected<apiread::Answer>& answer) {
  const std::string head = fmt::format("couldn't {}: {} {}", step, req.Method, req.Target);
  if (!answer) {
    return fmt::format("{} got no answer ({})", head, apiread::ExchangeFailure(answer.error()));
  }
  if (answer->NotSent) return head + " got no answer (nothing was sent)";
  if (answer->Status < 200 || answer->Status > 299) {
    return fmt::format("{} answered {}, reason {}", head, answer->Status,
                       quotedReason(answer->Reason()));
  }
  return fmt::format("{} answered {} with a body the app could not use", head, answer->Status);
}

apiread::Exchange guardedSignInExchange(apiread::Exchange send, std::function<WriteGate()> gate) {
  return [send = std::move(send), gate = std::move(gate)](
             const base::Context& ctx, const localapi::Request& req,
             std::string_view body) -> base::Expected<apiread::Answer> {
    // The gate is asked again at each POST, so one that closes after this sender was made still
    // stops the next creation. Other methods go through without consulting it.
    if (req.Method == "POST" && !gate().Open()) return base::Fail(apiread::ErrNotSent);
    return send(ctx, req, body);
  };
}

}  // namespace qm::bridge
