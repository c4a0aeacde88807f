// The provider reads against the fake daemon: the MCP provider list passed
// through once checked, and the local provider report built from the node
// information, or from the device alone when the daemon has none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "base/context.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/provider_reads.h"
#include "pkg/api/domain.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using ::testing::StartsWith;

// Starts a daemon without routes for each test, so a request that a test did not prepare meets a
// missing route.
class ProviderReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }
  const std::string& Socket() const { return daemon_->SocketPath(); }
  Route NodeRoute() const {
    return Route::Exact("GET", "/apis/" + api::CoreGroupVersion() + "/nodeinfos/self");
  }
  // Runs the whole path from request to printed text and gives back the parsed report. On a
  // transport error it returns JSON null after recording the failure, and text that doesn't parse
  // becomes a discarded value instead of an exception.
  nlohmann::json Report() {
    base::Expected<Doc> doc = ProviderStatus(base::Context(), Socket(), 5s);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return nullptr;
    EXPECT_EQ(doc->ExitCode, 0) << doc->Stderr;
    EXPECT_TRUE(doc->Stdout.ends_with("}\n"));
    return nlohmann::json::parse(doc->Stdout, nullptr, false);
  }

  std::unique_ptr<FakeDaemon> daemon_;
};

// Walks one route through each outcome in turn: success, a body of the wrong shape, a refusal, a
// missing route and a lost answer. The first three are Docs, the last two errors.
TEST_F(ProviderReadsTest, MCPProviders) {
  const Route route = Route::Exact("GET", "/device/v1/connectable-mcp-providers");
  // The uneven space and the extra member would be lost if the list were decoded and written out
  // again, so the comparison below proves that the text is passed through.
  const std::string list = R"([{"kind":"github", "name":"gh","extra":true}])";
  daemon_->Serve(route, Response::Json(200, "  " + list + "\n\n"));
  base::Expected<Doc> ok = MCPProviders(base::Context(), Socket(), 5s);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(*ok, Doc{.Stdout = list + "\n"});

  // Valid JSON, but one object where a list is expected, so it fails the type check and not the
  // parser.
  daemon_->Serve(route, Response::Json(200, R"({"kind":"github"})"));
  base::Expected<Doc> object = MCPProviders(base::Context(), Socket(), 5s);
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->ExitCode, 1);
  EXPECT_THAT(object->Stderr, StartsWith("mcp-providers: the daemon's answer did not decode: "));

  daemon_->Serve(route, Response::Status(401, "Unauthorized", "sign in first"));
  base::Expected<Doc> refused = MCPProviders(base::Context(), Socket(), 5s);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Stderr, "mcp-providers: sign in first\n");

  // Without routes the daemon answers that it doesn't know the path. The caller must see
  // ErrNotSent, which lets it fall back to the tool.
  daemon_->ClearRoutes();
  base::Expected<Doc> missing = MCPProviders(base::Context(), Socket(), 5s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), ErrNotSent));
  EXPECT_EQ(missing.error().Text(),
            ErrNotSent.Text() + ": the daemon does not serve /device/v1/connectable-mcp-providers");

  daemon_->Serve(route, Response::Failing(Failure::kCloseAfterRequest));
  base::Expected<Doc> lost = MCPProviders(base::Context(), Socket(), 5s);
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error(), ErrAnswerLost));
}

TEST_F(ProviderReadsTest, ProviderStatusWithoutNodeInformationReportsTheDevice) {
  // A plain text 404 looks like an unknown route and the other is a status document about an
  // absent object. The MCP list treats the first as an error; here both give the device's report.
  for (const Response& r : {Response::Text(404, "404 page not found"),
                            Response::Status(404, "NotFound", "no nodeinfo")}) {
    daemon_->Serve(NodeRoute(), r);
    EXPECT_EQ(Report(),
              nlohmann::json::parse(
                  R"({"daemon":{"running":true},"local":{"source":"device","providers":[]}})"));
  }
}

TEST_F(ProviderReadsTest, ProviderStatusFoldsTheCapabilityDetails) {
  // vz is unavailable and lima available, so the fallback has one candidate among the details
  // sent.
  daemon_->Serve(NodeRoute(), Response::Json(200, R"({"spec":{"os":"darwin"},"status":{
      "capabilityDetails":{"vz":{"available":false,"reason":"no entitlement"},
                           "lima":{"available":true,"onBecause":"setting"}}}})"));
  const nlohmann::json report = Report();
  EXPECT_EQ(report["local"]["source"], "daemon");
  EXPECT_EQ(report["local"]["runtimeFallback"], "lima");
  EXPECT_FALSE(report["local"].contains("noProvider"));  // lima still runs named workstations
  // The details name two providers but the report lists three, so it is not a plain copy of the
  // members received.
  EXPECT_EQ(report["local"]["providers"].size(), 3u);
  EXPECT_EQ(report["local"]["optIn"][0]["name"], "lima");

  // The sole detail is unavailable, which turns both results round: noProvider appears and the
  // fallback disappears.
  daemon_->Serve(NodeRoute(), Response::Json(200, R"({"spec":{"os":"linux"},"status":{
      "capabilityDetails":{"qemu":{"available":false}}}})"));
  const nlohmann::json none = Report();
  EXPECT_EQ(none["local"]["noProvider"], true);
  EXPECT_FALSE(none["local"].contains("runtimeFallback"));

  // Empty details and odd types leave the device's report.
  daemon_->Serve(NodeRoute(),
                 Response::Json(200, R"({"spec":"x","status":{"capabilityDetails":{}}})"));
  // The spec is a string, so the os reads as "", and the details are an empty object; neither may
  // cause a failure.
  EXPECT_EQ(Report()["local"]["source"], "device");
}

TEST_F(ProviderReadsTest, ProviderStatusFailures) {
  daemon_->Serve(NodeRoute(), Response::Status(500, "InternalError", "store down"));
  base::Expected<Doc> refused = ProviderStatus(base::Context(), Socket(), 5s);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Stderr, "status: store down\n");

  // Of the failing statuses, 404 alone stands for absent node information. A 405 without a status
  // document must still end as a failed Doc, not as the device's report.
  daemon_->Serve(NodeRoute(), Response::Text(405, "method not allowed"));
  base::Expected<Doc> wrongMethod = ProviderStatus(base::Context(), Socket(), 5s);
  ASSERT_TRUE(wrongMethod.has_value());
  EXPECT_EQ(wrongMethod->ExitCode, 1);

  // A 200 with a broken body must not pass for missing information either: it is reported as a
  // decoding failure.
  daemon_->Serve(NodeRoute(), Response::Json(200, "{not json"));
  base::Expected<Doc> bad = ProviderStatus(base::Context(), Socket(), 5s);
  ASSERT_TRUE(bad.has_value());
  EXPECT_THAT(bad->Stderr, StartsWith("status: the daemon's answer did not decode: "));

  // Unlike the answers above, a lost one has nothing to show, so it comes back as an error.
  daemon_->Serve(NodeRoute(), Response::Failing(Failure::kCloseAfterRequest));
  base::Expected<Doc> lost = ProviderStatus(base::Context(), Socket(), 5s);
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error(), ErrAnswerLost));
}

}  // namespace
}  // namespace qm::apiread
