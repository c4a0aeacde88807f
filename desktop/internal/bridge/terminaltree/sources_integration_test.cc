// The worktree sources of the new-session form, read from a fake daemon
// serving the home's socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "desktop/internal/bridge/terminaltree/actions.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/paths.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/temp_home.h"

namespace qm::terminaltree {
namespace {

using ::testing::ElementsAre;

// Checks ReadSources end to end against a fake daemon on the temporary home's socket: a 200 answer
// yields the listed sources in order, and a 403 yields an error whose text is the daemon's own
// sentence.
TEST(TreeSources, TheDaemonsListOrItsSentenceAsARefusal) {
  qmtest::TempHome home;
  auto started = qmtest::FakeDaemon::Start({.socket_path = home.Join("api.sock")});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  // Held to the end of the test so that the daemon outlives both reads.
  std::unique_ptr<qmtest::FakeDaemon> daemon = std::move(*started);
  const localapi::Request r = localapi::TerminalTreeSources("team", "ws");
  // The path is cut from the client's own request, so the route follows it; the query is dropped,
  // and a target without one is kept whole.
  const qmtest::Route route =
      qmtest::Route::Exact(r.Method, r.Target.substr(0, r.Target.find('?')));

  daemon->Serve(route, qmtest::Response::Json(200, R"({"sources":["~/src/a","~/src/b"]})"));
  auto sources = ReadSources(base::Context(), "team", "ws");
  ASSERT_TRUE(sources.has_value()) << sources.error().Text();
  EXPECT_THAT(*sources, ElementsAre("~/src/a", "~/src/b"));

  // Serving the same route again replaces the first answer, so the same call now meets a refusal.
  daemon->Serve(route, qmtest::Response::Status(403, "Forbidden", "Not your workstation."));
  sources = ReadSources(base::Context(), "team", "ws");
  ASSERT_FALSE(sources.has_value());
  EXPECT_EQ(sources.error().Text(), "Not your workstation.");
}

}  // namespace
}  // namespace qm::terminaltree
