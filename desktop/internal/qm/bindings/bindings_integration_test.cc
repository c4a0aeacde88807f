// The local bindings and host accesses reads with the fake daemon at
// <home>/api.sock and the fake tool in the application's bin folder: which
// of the two answers, and how each failure reaches the caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/files/files.h"
#include "base/json/record.h"
#include "desktop/internal/qm/bindings/bindings.h"
#include "desktop/internal/qm/bindings/verbs.h"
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

// Cuts the target at the query, so a route matches whatever page size or cursor the read asks for.
// Without a '?', find gives npos and substr keeps the whole target.
Route PathOf(const localapi::Request& r) {
  return Route::Exact("GET", r.Target.substr(0, r.Target.find('?')));
}

const std::string kBinding = R"({"kind":"LocalBinding","metadata":{"name":"web"}})";

// Member order matters: home_ must exist before home_env_ takes its path, and app_ before tool_
// and launcher_. Destruction runs in reverse, so the daemon goes before the folder holding its
// socket.
class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket has to sit at this name under QUARRYMINT_HOME, because that is where the reads
    // look for the daemon.
    auto started = FakeDaemon::Start({.socket_path = home_.Join("api.sock")});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }
  // Points the application at a home without a daemon.
  void DaemonDown() { elsewhere_.emplace("QUARRYMINT_HOME", home_.Join("nowhere")); }

  qmtest::TempDir home_{"qm-home-"};
  qmtest::ScopedEnv home_env_{"QUARRYMINT_HOME", home_.Path()};
  // Empty until DaemonDown fills it. Declared after home_env_, so it is undone first and the two
  // settings unwind in the right order.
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
  // The daemon's answer is enough, so the tool must not have been started at all.
  EXPECT_THAT(tool_.Invocations(), IsEmpty());
}

TEST_F(BindingsTest, LocalBindingsRefusedOrMissingAreReportedNotFallenBackFrom) {
  // The empty optional stands for a daemon that is up but has no such route. It must be reported
  // like the 403, not taken for an unreachable daemon.
  for (std::optional<Response> answer :
       {std::optional<Response>(Response::Status(403, "Forbidden", "no access")),
        std::optional<Response>()}) {
    // Drops the 403 of the first round; otherwise the second would meet it again instead of a
    // missing route.
    daemon_->ClearRoutes();
    if (answer) daemon_->Serve(PathOf(localapi::LocalBindings(500, "")), *answer);
    auto [objects, r] = ListLocalBindings(base::Context(), launcher_);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.ViaAPI);
    // Err stays unset because the daemon did answer; the refusal shows in the exit code.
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
  // Empty output and null both mean no bindings and are no error. The last case is valid JSON but
  // an object where an array is needed, so it fails in decoding even though the tool itself
  // succeeded.
  const std::vector<Case> cases = {
      {"a list", "[" + kBinding + "]\n", 1, ""},
      {"nothing", "", 0, ""},
      {"null", "null\n", 0, ""},
      {"not a list", "{\"items\":[]}\n", 0, "decode binding list: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the count below at one per case, since the fake tool is shared by the whole loop.
    tool_.ClearInvocations();
    // Each case replaces the tool's answer; the recorded arguments show the
    // command it was run with.
    tool_.Default({.out = c.out});
    // The daemon takes the request in and drops it: the answer is lost.
    daemon_->Serve(PathOf(localapi::LocalBindings(500, "")),
                   Response::Failing(Failure::kCloseAfterRequest));
    auto [objects, r] = ListLocalBindings(base::Context(), launcher_);
    // False shows that the Result came from the tool and not from the lost daemon answer.
    EXPECT_FALSE(r.ViaAPI);
    ASSERT_EQ(tool_.Invocations().size(), 1u);
    EXPECT_EQ(tool_.Invocations()[0].args,
              (std::vector<std::string>{"binding", "get", "-A", "-o", "json"}));
    EXPECT_EQ(objects.size(), c.want_objects);
    // Tests the first character: an empty string begins with the terminating zero, meaning that no
    // error is expected.
    if (*c.want_err) {
      ASSERT_TRUE(r.Err.has_value());
      EXPECT_THAT(r.Err->Text(), StartsWith(c.want_err));
    } else {
      EXPECT_TRUE(r.OK()) << r.Reason();
    }
  }

  // The other way to lose the daemon: here there is no socket to connect to, while above the
  // connection was dropped after the request.
  DaemonDown();
  tool_.ClearInvocations();
  tool_.Default({.out = "[" + kBinding + "]"});
  auto [objects, r] = ListLocalBindings(base::Context(), launcher_);
  EXPECT_EQ(objects.size(), 1u);
  EXPECT_EQ(tool_.Invocations().size(), 1u);
}

TEST_F(BindingsTest, HostAccessesComeFromTheDaemonOnly) {
  const Route route = PathOf(localapi::HostAccesses(500, ""));
  // The same object twice, with both expected back, so the read doesn't merge duplicates.
  daemon_->ServeList(route, ListScript{.items = {kBinding, kBinding}});
  auto [objects, r] = ListHostAccesses(base::Context());
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(objects.size(), 2u);

  // A 404 or 405 in plain text is how a daemon without this list answers; it counts as a
  // successful empty read, exit code 0.
  for (const Response& missing :
       {Response::Text(404, "404 page not found"), Response::Text(405, "method not allowed")}) {
    daemon_->Serve(route, missing);
    auto [none, empty] = ListHostAccesses(base::Context());
    EXPECT_TRUE(empty.OK()) << empty.Reason();
    EXPECT_EQ(empty.ExitCode, 0);
    EXPECT_THAT(none, IsEmpty());
  }

  // Unlike a missing route, a refusal stays a failure, so the caller can tell "none" from "not
  // allowed".
  daemon_->Serve(route, Response::Status(403, "Forbidden", "no access"));
  auto [refusedObjects, refused] = ListHostAccesses(base::Context());
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_TRUE(refused.ViaAPI);
  EXPECT_THAT(refusedObjects, IsEmpty());

  // A well-formed list whose one item is a number, not an object. It must fail rather than pass
  // for an empty list.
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
  // The failed Result is built from scratch with an exit code and an error, so Output and ViaAPI
  // keep their defaults.
  EXPECT_FALSE(down.ViaAPI);
  EXPECT_THAT(tool_.Invocations(), IsEmpty());
}

// Read: local bindings decide the outcome; host accesses join them sorted
// by key, or are left out when their read fails.
TEST_F(BindingsTest, ReadSortsHostAccessesIn) {
  // Served as web, then api, so the order expected below can't come from the daemon.
  daemon_->ServeList(PathOf(localapi::LocalBindings(500, "")),
                     ListScript{.items = {R"({"metadata":{"name":"web","namespace":"team"}})",
                                          R"({"metadata":{"name":"api","namespace":"team"}})"}});
  const Route accesses = PathOf(localapi::HostAccesses(500, ""));
  // The second access has no status.seededForwards, and no key for "none" is expected in the list.
  daemon_->ServeList(
      accesses,
      ListScript{
          .items = {
              R"({"metadata":{"namespace":"team"},"spec":{"workstationName":"dev"},"status":{"seededForwards":{}}})",
              R"({"metadata":{"namespace":"team"},"spec":{"workstationName":"none"}})"}});
  auto [list, r] = Read(base::Context(), launcher_);
  EXPECT_TRUE(r.OK()) << r.Reason();
  std::vector<std::string> keys;
  for (const Binding& b : list) keys.push_back(b.Key());
  // The host access sorts between the two local bindings, which shows that the lists are merged
  // and not just appended.
  EXPECT_EQ(keys, (std::vector<std::string>{"team/api", "team/host-access:dev", "team/web"}));

  // With the host accesses failing, the read still succeeds and keeps the two local bindings.
  daemon_->Serve(accesses, Response::Status(500, "InternalError", "broken"));
  auto [without, ok] = Read(base::Context(), launcher_);
  EXPECT_TRUE(ok.OK());
  EXPECT_EQ(without.size(), 2u);

  daemon_->Serve(PathOf(localapi::LocalBindings(500, "")),
                 Response::Status(403, "Forbidden", "no access"));
  // Host accesses are served properly again, so the empty list below is due to the refused local
  // bindings alone.
  daemon_->ServeList(
      accesses,
      ListScript{
          .items = {
              R"({"metadata":{"namespace":"team"},"spec":{"workstationName":"dev"},"status":{"seededForwards":{}}})"}});
  auto [none, refused] = Read(base::Context(), launcher_);
  EXPECT_FALSE(refused.OK());
  EXPECT_THAT(none, IsEmpty());
}

TEST_F(BindingsTest, NamedVerbsRunTheTool) {
  tool_.Default({.out = "kind: LocalBinding\n"});
  struct Case {
    std::function<Result()> run;
    std::vector<std::string> args;
  };
  const base::Context ctx;
  // Enable and disable share one function and differ by its flag. Each row gives the exact
  // argument list, with the name ahead of the namespace option.
  for (const Case& c : std::vector<Case>{
           {[&] { return SetEnabled(ctx, "team", "dev", true, launcher_); },
            {"binding", "enable", "dev", "-n", "team"}},
           {[&] { return SetEnabled(ctx, "team", "dev", false, launcher_); },
            {"binding", "disable", "dev", "-n", "team"}},
           {[&] { return Delete(ctx, "team", "dev", launcher_); },
            {"binding", "delete", "dev", "-n", "team"}},
           {[&] { return YAML(ctx, "team", "dev", launcher_); },
            {"binding", "get", "dev", "-n", "team", "-o", "yaml"}},
       }) {
    tool_.ClearInvocations();
    const Result r = c.run();
    EXPECT_TRUE(r.OK()) << r.Reason();
    EXPECT_EQ(r.Output, "kind: LocalBinding\n");
    ASSERT_EQ(tool_.Invocations().size(), 1u);
    EXPECT_EQ(tool_.Invocations()[0].args, c.args);
  }
  // Pins the two limits that the timeout sentences in VerbsNameTheirDeadlines spell out.
  EXPECT_EQ(commandBound, std::chrono::seconds(30));
  EXPECT_EQ(applyBound, std::chrono::seconds(60));
}

// A name or namespace the tool could read as an option never reaches it.
TEST_F(BindingsTest, BadNamesAreRefusedBeforeTheTool) {
  tool_.ClearInvocations();
  const base::Context ctx;
  // In turn: a name that looks like an option, a namespace that does, an empty name, and a
  // namespace with a capital letter.
  for (const Result& r :
       {SetEnabled(ctx, "team", "--all", false, launcher_), Delete(ctx, "-n", "dev", launcher_),
        YAML(ctx, "team", "", launcher_), Delete(ctx, "Team", "dev", launcher_)}) {
    EXPECT_EQ(r.ExitCode, 1);
    // The refusal is told through Reason alone; Err stays unset, as no run was attempted.
    EXPECT_FALSE(r.Err.has_value());
    EXPECT_THAT(r.Reason(), ::testing::HasSubstr("is not a valid"));
  }
  EXPECT_EQ(SetEnabled(ctx, "team", "--all", false, launcher_).Reason(),
            "\"--all\" is not a valid binding name");
  EXPECT_EQ(Delete(ctx, "-n", "dev", launcher_).Reason(), "\"-n\" is not a valid namespace");
  EXPECT_THAT(tool_.Invocations(), IsEmpty());
}

// Points TMPDIR at a fresh folder of its own, so a file left behind by Apply shows up as a folder
// that isn't empty. tmp_ comes before tmp_env_, which needs its path.
class ApplyTest : public BindingsTest {
 protected:
  bool TmpEmpty() const { return std::filesystem::is_empty(tmp_.Path()); }

  qmtest::TempDir tmp_{"qm-tmp-"};
  qmtest::ScopedEnv tmp_env_{"TMPDIR", tmp_.Path()};
  api::Object object_ = [] {
    api::Object o;
    o.APIVersion = "core.example/v1";
    o.Kind = "LocalBinding";
    o.Metadata.Name = "dev";
    o.Spec = {{"enabled", true}};
    return o;
  }();
};

TEST_F(ApplyTest, TheToolSeesAPrivateFileThatIsGoneAfterwards) {
  const Result r = Apply(base::Context(), object_, launcher_);
  EXPECT_EQ(r.ExitCode, 0) << r.Reason();
  ASSERT_EQ(tool_.Invocations().size(), 1u);
  const qmtest::Invocation run = tool_.Invocations()[0];
  // Option and path travel as one "--filename=" argument, so there are two arguments and not
  // three.
  ASSERT_EQ(run.args.size(), 2u);
  EXPECT_EQ(run.args[0], "apply");
  EXPECT_THAT(run.args[1], StartsWith("--filename=" + tmp_.Path() + "/qm-binding-"));
  EXPECT_THAT(run.args[1], ::testing::EndsWith(".json"));
  // The file is gone once Apply returns, so these details must have been recorded while the tool
  // was running.
  ASSERT_TRUE(run.file.has_value());
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(run.file->mode, 0600u);
  EXPECT_EQ(run.file->content, base::EncodeJSON(object_));
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(ApplyTest, TheFileIsRemovedOnFailureAndCancel) {
  // The trailing newline matters: Reason is expected without it, while the exit code 3 comes
  // through unchanged.
  tool_.Default({.err = "refused\n", .exit_code = 3});
  const Result failed = Apply(base::Context(), object_, launcher_);
  EXPECT_EQ(failed.ExitCode, 3);
  EXPECT_EQ(failed.Reason(), "refused");
  EXPECT_TRUE(TmpEmpty());

  auto [cancelled, cancel] = base::WithCancel(base::Context());
  // Cancelled before Apply is called, so the cleanup is checked on a context that is already over.
  cancel();
  const Result r = Apply(cancelled, object_, launcher_);
  EXPECT_EQ(r.Stderr, "cancelled");
  EXPECT_TRUE(TmpEmpty());
}

// A caller's shorter deadline ends the run; the sentence names the verb's
// own deadline.
TEST_F(ApplyTest, VerbsNameTheirDeadlines) {
  // Far longer than the 200 ms allowed below, so each run ends by its deadline and not because the
  // tool finished.
  tool_.Default({.delay = std::chrono::seconds(30)});
  struct Case {
    std::string name;
    std::function<Result(const base::Context&)> run;
    std::string want;
  };
  // The expected text names 1m0s for apply, its 60 second limit, and 30s for the others, though
  // each run is cut off after 200 ms.
  for (const Case& c : std::vector<Case>{
           {"apply", [&](const base::Context& ctx) { return Apply(ctx, object_, launcher_); },
            "timed out after 1m0s"},
           {"enable",
            [&](const base::Context& ctx) {
              return SetEnabled(ctx, "team", "dev", true, launcher_);
            },
            "timed out after 30s"},
           {"delete",
            [&](const base::Context& ctx) { return Delete(ctx, "team", "dev", launcher_); },
            "timed out after 30s"},
           {"yaml", [&](const base::Context& ctx) { return YAML(ctx, "team", "dev", launcher_); },
            "timed out after 30s"},
       }) {
    auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::milliseconds(200));
    // Releases each round's context at the end of its iteration, also if a check leaves early.
    base::Defer end(cancel);
    EXPECT_EQ(c.run(ctx).Reason(), c.want) << c.name;
  }
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(ApplyTest, AFileThatCannotBeMadeRunsNothing) {
  // Overrides the fixture's TMPDIR for this test with a folder that was never created, so making
  // the file fails.
  qmtest::ScopedEnv missing{"TMPDIR", tmp_.Join("missing")};
  tool_.ClearInvocations();
  const Result r = Apply(base::Context(), object_, launcher_);
  EXPECT_EQ(r.ExitCode, 1);
  // Here Err is set, unlike for a refused name, and the tool must not run without its file.
  EXPECT_TRUE(r.Err.has_value());
  EXPECT_THAT(tool_.Invocations(), IsEmpty());
}

}  // namespace
}  // namespace qm::bindings
