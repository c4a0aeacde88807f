// The local bindings and host accesses reads with the fake daemon at
// <home>/api.sock and the fake tool in the application's bin folder: which
// of the two answers, and how each failure reaches the caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/context.h"
#include "desktop/internal/qm/bindings/bindings.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "internal/cli/localapi/lists.h"
#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::bindings {
namespace {

using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::FakeTool;
using qmtest::ListScript;
using qmtest::Response;
using qmtest::Route;
using ::testing::IsEmpty;
using ::testing::StartsWith;

Route PathOf(const localapi::Request& r) {
  return Route::Exact("GET", r.Target.substr(0, r.Target.find('?')));
}

const std::string kBinding = R"({"kind":"LocalBinding","metadata":{"name":"web"}})";

class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }
  // Points the application at a home without a daemon.
  void DaemonDown() { elsewhere_.emplace("QUARRYMINT_HOME", home_.Join("nowhere")); }

  qmtest::TempDir home_{"qm-home-"};
  qmtest::ScopedEnv home_env_{"QUARRYMINT_HOME", home_.Path()};
  std::optional<qmtest::ScopedEnv> elsewhere_;
  testapp::FakeApp app_;
  FakeTool tool_{app_.MakeDir("app/bin")};
  Launcher launcher_ = app_.Launch({"PATH=/usr/bin:/bin"});
  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(BindingsTest, LocalBindingsFromTheDaemon) {
  daemon_->ServeList(PathOf(localapi::LocalBindings(500, "")), ListScript{.items = {kBinding}});
  auto [objects, r] = ListLocalBindings(base::Context(), launcher_);
  EXPECT_TRUE(r.OK()) << r.Reason();
  EXPECT_TRUE(r.ViaAPI);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].Metadata.Name, "web");
  EXPECT_THAT(tool_.Invocations(), IsEmpty());
}

TEST_F(BindingsTest, LocalBindingsRefusedOrMissingAreReportedNotFallenBackFrom) {
  for (std::optional<Response> answer :
       {std::optional<Response>(Response::Status(403, "Forbidden", "no access")),
        std::optional<Response>()}) {
    daemon_->ClearRoutes();
    if (answer) daemon_->Serve(PathOf(localapi::LocalBindings(500, "")), *answer);
    auto [objects, r] = ListLocalBindings(base::Context(), launcher_);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.ViaAPI);
    EXPECT_FALSE(r.Err.has_value());
    EXPECT_THAT(objects, IsEmpty());
    EXPECT_THAT(tool_.Invocations(), IsEmpty());
  }
}

TEST_F(BindingsTest, LocalBindingsFallBackToTheTool) {
  struct Case {
    const char* name;
    std::string out;
    std::size_t want_objects;
    const char* want_err;  // prefix; empty: none
  };
  const std::vector<Case> cases = {
      {"a list", "[" + kBinding + "]\n", 1, ""},
      {"nothing", "", 0, ""},
      {"null", "null\n", 0, ""},
      {"not a list", "{\"items\":[]}\n", 0, "decode binding list: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tool_.ClearInvocations();
    // Each case replaces the tool's answer; the recorded arguments show the
    // command it was run with.
    tool_.Default({.out = c.out});
    // The daemon takes the request in and drops it: the answer is lost.
    daemon_->Serve(PathOf(localapi::LocalBindings(500, "")),
                   Response::Failing(Failure::kCloseAfterRequest));
    auto [objects, r] = ListLocalBindings(base::Context(), launcher_);
    EXPECT_FALSE(r.ViaAPI);
    ASSERT_EQ(tool_.Invocations().size(), 1u);
    EXPECT_EQ(tool_.Invocations()[0].args,
              (std::vector<std::string>{"binding", "get", "-A", "-o", "json"}));
    EXPECT_EQ(objects.size(), c.want_objects);
    if (*c.want_err) {
      ASSERT_TRUE(r.Err.has_value());
      EXPECT_THAT(r.Err->Text(), StartsWith(c.want_err));
    } else {
      EXPECT_TRUE(r.OK()) << r.Reason();
    }
  }

  DaemonDown();
  tool_.ClearInvocations();
  tool_.Default({.out = "[" + kBinding + "]"});
  auto [objects, r] = ListLocalBindings(base::Context(), launcher_);
  EXPECT_EQ(objects.size(), 1u);
  EXPECT_EQ(tool_.Invocations().size(), 1u);
}

TEST_F(BindingsTest, HostAccessesComeFromTheDaemonOnly) {
  const Route route = PathOf(localapi::HostAccesses(500, ""));
  daemon_->ServeList(route, ListScript{.items = {kBinding, kBinding}});
  auto [objects, r] = ListHostAccesses(base::Context());
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(objects.size(), 2u);

  for (const Response& missing :
       {Response::Text(404, "404 page not found"), Response::Text(405, "method not allowed")}) {
    daemon_->Serve(route, missing);
    auto [none, empty] = ListHostAccesses(base::Context());
    EXPECT_TRUE(empty.OK()) << empty.Reason();
    EXPECT_EQ(empty.ExitCode, 0);
    EXPECT_THAT(none, IsEmpty());
  }

  daemon_->Serve(route, Response::Status(403, "Forbidden", "no access"));
  auto [refusedObjects, refused] = ListHostAccesses(base::Context());
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_TRUE(refused.ViaAPI);
  EXPECT_THAT(refusedObjects, IsEmpty());

  daemon_->Serve(route, Response::Json(200, R"({"kind":"List","items":[1]})"));
  auto [badObjects, bad] = ListHostAccesses(base::Context());
  EXPECT_EQ(bad.ExitCode, 1);

  DaemonDown();
  auto [downObjects, down] = ListHostAccesses(base::Context());
  EXPECT_THAT(downObjects, IsEmpty());
  EXPECT_EQ(down.ExitCode, 1);
  ASSERT_TRUE(down.Err.has_value());
  EXPECT_EQ(down.Err->Text(), "the daemon did not answer the host access read");
  EXPECT_EQ(down.Output, "");
  EXPECT_FALSE(down.ViaAPI);
  EXPECT_THAT(tool_.Invocations(), IsEmpty());
}

}  // namespace
}  // namespace qm::bindings
