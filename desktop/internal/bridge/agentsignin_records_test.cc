/*
 * Checks the sign-in records: the lookup of an agent by name, the texts and kinship of the errors,
 * the one-line log form of a failed request, and the exchange wrapper that ties a POST to the
 * write gate. The first three tests compare plain values. The last one puts a fake send function
 * under the wrapper and records each method that reaches it, so a request that was held back shows
 * as a missing entry.
 */
#include "desktop/internal/bridge/agentsignin_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/write_gate.h"
#include "pkg/api/domain.h"

namespace qm::bridge {
namespace {

TEST(SignInAgents, TwoAgentsAndTheirWays) {
  auto [claude, okClaude] = signInAgentFor("claude");
  auto [codex, okCodex] = signInAgentFor("codex");
  ASSERT_TRUE(okClaude);
  ASSERT_TRUE(okCodex);
  // The lookup is exact: a capital letter or an empty name gives false in the second member.
  EXPECT_FALSE(signInAgentFor("Claude").second);
  EXPECT_FALSE(signInAgentFor("").second);

  EXPECT_EQ(claude.marker, std::string(api::APIGroupDomain()) + "/desktop-claude-sign-in");
  EXPECT_EQ(codex.callback, 1455);
  EXPECT_TRUE(base::Is(codex.errStart, errCodexStart));
  // Claude has no device-code way, so it always signs in through the browser.
  EXPECT_EQ(claude.flowFor(false), "browser");
  EXPECT_EQ(codex.flowFor(false), "code");
  EXPECT_EQ(codex.flowFor(true), "browser");
  EXPECT_EQ(codex.login("code").command, "codex login --device-auth");
  EXPECT_EQ(codex.login("browser").command, "env BROWSER=www-browser codex login");
  // A way the agent does not offer gives an empty login, not the command of another way.
  EXPECT_TRUE(codex.login("other").empty());
  EXPECT_TRUE(claude.login("code").empty());
}

TEST(SignInErrors, UseTheTypographicApostropheAndACloseReadIsACloseFailure) {
  EXPECT_EQ(errSignInRead.Text(), "the app couldn\xE2\x80\x99t read this workstation");
  EXPECT_EQ(errSignInCloseRead.Text(), errSignInClose.Text());
  // A check for errSignInClose therefore also catches a failed read before the delete.
  EXPECT_TRUE(base::Is(errSignInCloseRead, errSignInClose));
}

TEST(SignInLog, FourFormsOfAFailedRequest) {
  const localapi::Request req{.Method = "POST", .Target = "/apis/x/v1/to/hub/terminalsessions"};
  const std::string head = "couldn't create: POST /apis/x/v1/to/hub/terminalsessions";
  EXPECT_EQ(logStepLine("create", req, base::Fail(apiread::ErrNotSent)),
            head + " got no answer (nothing was sent)");
  // NotSent outranks the status: the 412 does not appear, and the line is the same as for
  // ErrNotSent.
  EXPECT_EQ(logStepLine("create", req, apiread::Answer{.Status = 412, .NotSent = true}),
            head + " got no answer (nothing was sent)");
  EXPECT_EQ(logStepLine("create", req,
                        apiread::Answer{.Status = 409,
                                        .Body = R"({"kind":"Status","reason":"AlreadyExists"})"}),
            head + " answered 409, reason \"AlreadyExists\"");
  // A reason of 70 characters is cut to 64, and the ellipsis (three bytes in UTF-8) goes inside
  // the closing quote.
  const std::string longReason(70, 'r');
  EXPECT_EQ(logStepLine("create", req,
                        apiread::Answer{.Status = 403,
                                        .Body = R"({"kind":"Status","reason":")" + longReason +
                                                R"("})"}),
            head + " answered 403, reason \"" + std::string(64, 'r') + "\xE2\x80\xA6\"");
  EXPECT_EQ(logStepLine("create", req, apiread::Answer{.Status = 200, .Body = "x"}),
            head + " answered 200 with a body the app could not use");
}

struct versions {
  struct {
    bool Running = false;
    std::string Version{};
  } Daemon;
  std::string CLIVersion{};
};

// Both versions are equal whether the gate is open or not, so Daemon.Running alone makes the
// difference.
WriteGate gateOf(bool open) {
  versions v;
  v.Daemon.Running = open;
  v.Daemon.Version = "1.0.0";
  v.CLIVersion = "1.0.0";
  return WriteGateOf(v);
}

TEST(SignInExchange, APostWaitsForTheOpenGate) {
  std::vector<std::string> sent;
  apiread::Exchange send = [&](const base::Context&, const localapi::Request& r,
                               std::string_view) -> base::Expected<apiread::Answer> {
    sent.push_back(r.Method);
    return apiread::Answer{.Status = 200};
  };
  // Captured by reference below, so the wrapper built once must ask for the gate again on each
  // POST for the later change to take effect.
  bool open = false;
  apiread::Exchange guarded = guardedSignInExchange(send, [&] { return gateOf(open); });
  const base::Context ctx = base::Context::Background();
  auto post = guarded(ctx, {.Method = "POST", .Target = "/x"}, "");
  ASSERT_FALSE(post.has_value());
  EXPECT_TRUE(base::Is(post.error(), apiread::ErrNotSent));
  EXPECT_TRUE(guarded(ctx, {.Method = "DELETE", .Target = "/x"}, "").has_value());
  open = true;
  EXPECT_TRUE(guarded(ctx, {.Method = "POST", .Target = "/x"}, "").has_value());
  // The first POST is missing, so it was stopped before send and not just reported as failed. The
  // DELETE went through while the gate was closed.
  EXPECT_EQ(sent, (std::vector<std::string>{"DELETE", "POST"}));
}

}  // namespace
}  // namespace qm::bridge
