// The configuration page calls against the fake daemon: the store checks,
// lists, reads, dry runs, writes, reviews and related objects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/qm/configs/answers.h"
#include "desktop/internal/qm/configs/call.h"
#include "desktop/internal/qm/credentials/list.h"
#include "desktop/internal/qm/credentials/store_test_util.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/targeted.h"

namespace qm::configs {
namespace {

using credentials::objectJSON;
using credentials::RawArg;
using credentials::routeOf;
using qmtest::ListScript;
using qmtest::Response;
using qmtest::Route;

const std::string core = api::CoreGroupVersion();
const std::string wsgv = api::WorkstationsGroupVersion();

// Call takes each argument as JSON text, so a string needs its quotes around it. q("") is an empty
// string that was given, unlike an argument left out.
std::string q(std::string_view s) { return nlohmann::json(s).dump(); }

class ConfigCallTest : public credentials::StoreTest {
 protected:
  nlohmann::json Answer(std::string_view fn, std::vector<RawArg> args = {}) {
    std::string text = Call(base::Context(), send_, gate_, fn, args);
    // With exceptions off a broken answer parses to a discarded value, so the check can print the
    // text instead of ending the test by a throw.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text;
    return doc;
  }
  // The scope as configurationScope answered it.
  std::string Target() {
    // Asks as the page would, so the target later passed as the first argument is the one Call
    // itself gave. A status must be served before this.
    nlohmann::json s = Answer("configurationScope");
    EXPECT_TRUE(s["ok"].get<bool>()) << s.dump();
    return s["target"].dump();
  }
};

TEST_F(ConfigCallTest, ScopeAnswersTheStore) {
  ServeStatus({});
  nlohmann::json s = Answer("configurationScope");
  // The whole object is compared, so a key that should be omitted, such as a false "signedOut",
  // would fail it too; the empty "consoleUrl" in the target is still written.
  EXPECT_EQ(s, (nlohmann::json{{"ok", true},
                               {"target",
                                {{"origin", "self"},
                                 {"namespace", "local"},
                                 {"subject", "user:local"},
                                 {"consoleUrl", ""}}},
                               {"thisDevice", true},
                               {"title", "These configurations stay on this computer"},
                               {"sentence", "They apply to workstations on this computer."}}));
  // A denied local store reads as signed out, but with no route at all the store cannot be asked,
  // and the answer is the no-answer sentence instead.
  daemon_->ClearRoutes();
  ServeStatus({.LocalStoreDenied = true});
  EXPECT_TRUE(Answer("configurationScope")["signedOut"].get<bool>());
  daemon_->ClearRoutes();
  EXPECT_EQ(Answer("configurationScope")["sentence"], credentials::noAnswerSentence);
}

TEST_F(ConfigCallTest, EveryOtherCallChecksItsStore) {
  SignedInAtHub();
  std::string target = Target();
  nlohmann::json changed = nlohmann::json::parse(target);
  changed["consoleUrl"] = "https://elsewhere.example";
  // Target made requests of its own; clearing them lets the Sent check below speak for the refused
  // calls alone.
  daemon_->ClearRequests();
  EXPECT_EQ(Answer("configuration", {changed.dump(), q(""), q("c")}),
            (nlohmann::json{{"ok", false}, {"refusal", changedStoreSentence}}));
  // A list call fails as a View, with title and sentence in place of "refusal", and null items
  // because nothing was read.
  nlohmann::json v = Answer("configurations", {changed.dump()});
  EXPECT_EQ(v["title"], unreadableTitle);
  EXPECT_EQ(v["sentence"], changedStoreSentence);
  EXPECT_TRUE(v["items"].is_null());
  EXPECT_EQ(Answer("configuration", {})["refusal"], credentials::notTakenSentence);
  // Well-formed JSON, but a string does not decode as a Who.
  EXPECT_EQ(Answer("configuration", {q("hub")})["refusal"], credentials::notTakenSentence);
  EXPECT_TRUE(Sent().empty());

  daemon_->ClearRoutes();
  ServeStatus({.LocalStoreDenied = true});
  // The target is the one answered earlier, yet signedOut comes back: Call looks at the sign-in
  // before it reads args[0].
  EXPECT_EQ(Answer("createConfiguration", {target, "{}"}),
            (nlohmann::json{{"ok", false}, {"signedOut", true}, {"refusal", signedOutSentence}}));
  EXPECT_TRUE(Answer("allConfigurations", {target})["signedOut"].get<bool>());
}

TEST_F(ConfigCallTest, ListsOneOrEveryNamespace) {
  SignedInAtHub();
  std::string target = Target();
  // The "z" object comes from another origin and must drop out. The rest are given out of order,
  // and the expected order is by namespace, then name: b and c of ops, then a of team.
  daemon_->ServeList(routeOf(localapi::AllWorkstationConfigs(500, "")),
                     ListScript{.items = {objectJSON("WorkstationConfig", "b", "hub", "ops", ""),
                                          objectJSON("WorkstationConfig", "a", "hub", "team", ""),
                                          objectJSON("WorkstationConfig", "z", "other", "team", ""),
                                          objectJSON("WorkstationConfig", "c", "hub", "ops", "")}});
  nlohmann::json v = Answer("allConfigurations", {target, q("")});
  ASSERT_TRUE(v["ok"].get<bool>()) << v.dump();
  EXPECT_TRUE(v["allNamespaces"].get<bool>());
  std::vector<std::string> names;
  for (const auto& i : v["items"]) names.push_back(i["metadata"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a"}));

  // 21 pages: too long to read whole.
  std::vector<std::string> many;
  // At 500 a page, 10000 objects fill 20 pages and the last one needs the 21st. They are all of
  // another origin, so the limit counts what is read, not what would be listed.
  for (int i = 0; i < 10001; ++i) {
    many.push_back(objectJSON("WorkstationConfig", "c" + std::to_string(i), "other", "team", ""));
  }
  daemon_->ServeList(routeOf(localapi::WorkstationConfigs("team", 500, "")),
                     ListScript{.items = many});
  v = Answer("configurations", {target, q("")});
  EXPECT_FALSE(v["ok"].get<bool>());
  EXPECT_EQ(v["sentence"], credentials::tooLongSentence);
}

TEST_F(ConfigCallTest, ThisDeviceKeepsToItsNamespace) {
  ServeStatus({});
  std::string target = Target();
  daemon_->ClearRequests();
  // The store's namespace is "local" here, so asking for "team" is refused.
  nlohmann::json v = Answer("configurations", {target, q("team")});
  EXPECT_EQ(v["sentence"], credentials::notTakenSentence);
  for (const char* fn : {"configurationGrants", "configurationGroups"}) {
    EXPECT_EQ(Answer(fn, {target})["refusal"], credentials::notTakenSentence) << fn;
    // Rows carry an array even when refused, so the page can loop over items without a null check.
    EXPECT_EQ(Answer(fn, {target})["items"], nlohmann::json::array()) << fn;
  }
  EXPECT_EQ(Answer("configurationGrant", {target, q(""), q("g")})["refusal"],
            credentials::notTakenSentence);
  EXPECT_EQ(Answer("createConfigurationGrant", {target, R"({"metadata":{"name":"g"}})"})["refusal"],
            credentials::notTakenSentence);
  EXPECT_TRUE(Sent().empty());

  // The route for all namespaces answers with nothing, so the one item found below can only come
  // from "local": allConfigurations stays in the device's namespace.
  daemon_->ServeList(routeOf(localapi::AllWorkstationConfigs(500, "")), ListScript{});
  daemon_->ServeList(
      routeOf(localapi::WorkstationConfigs("local", 500, "")),
      ListScript{.items = {objectJSON("WorkstationConfig", "a", "self", "local", "")}});
  v = Answer("allConfigurations", {target, q("")});
  EXPECT_FALSE(v.contains("allNamespaces"));
  EXPECT_EQ(v["items"].size(), 1u);
}

TEST_F(ConfigCallTest, ReadsDryRunsAndWrites) {
  SignedInAtHub();
  std::string target = Target();
  // The call below passes an empty namespace, and the route is at "team": an empty one means the
  // signed-in namespace.
  auto read = localapi::ReadAt("hub", wsgv, "workstationconfigs", "team", "missing");
  daemon_->Serve(routeOf(read), Response::Status(404, "NotFound", "no such configuration"));
  EXPECT_EQ(Answer("configuration", {target, q(""), q("missing")}),
            (nlohmann::json{{"ok", false},
                            {"refusal", "no such configuration"},
                            {"refused", true},
                            {"notFound", true},
                            {"status", 404},
                            {"reason", "NotFound"}}));

  auto dry = localapi::DryRunCreateAt("hub", wsgv, "workstationconfigs", "team");
  // Echoes the request, so the answer shows what was sent: only metadata was given, and kind and
  // apiVersion have been filled in.
  daemon_->Handle(routeOf(dry),
                  [](const qmtest::RecordedRequest& r) { return Response::Json(200, r.body); });
  nlohmann::json o = Answer("dryRunCreateConfiguration", {target, R"({"metadata":{"name":"c"}})"});
  ASSERT_TRUE(o["ok"].get<bool>()) << o.dump();
  EXPECT_EQ(o["object"]["kind"], "WorkstationConfig");
  EXPECT_EQ(o["object"]["apiVersion"], wsgv);
  daemon_->ClearRequests();
  // A kind that contradicts the call and, next, a null metadata are refused locally; the empty
  // Sent shows that no write went out.
  EXPECT_EQ(Answer("dryRunCreateConfiguration",
                   {target, R"({"kind":"Secret","metadata":{"name":"c"}})"})["refusal"],
            credentials::notTakenSentence);
  EXPECT_EQ(Answer("createConfiguration", {target, R"({"metadata":null})"})["refusal"],
            credentials::notTakenSentence);
  EXPECT_TRUE(Sent().empty());

  auto create = localapi::CreateAt("hub", wsgv, "workstationconfigs", "team");
  // A real write goes to a target tied to connection "c1", unlike the dry run. Serving that exact
  // target means a create without the tie would find no route.
  std::string pinned = create.WithOriginConnection("hub", "c1")->Target;
  daemon_->Serve(Route::Exact("POST", pinned), Response::Status(409, "AlreadyExists", "c exists"));
  EXPECT_EQ(Answer("createConfiguration", {target, R"({"metadata":{"name":"c"}})"}),
            (nlohmann::json{{"ok", false},
                            {"refusal", "c exists"},
                            {"refused", true},
                            {"status", 409},
                            {"reason", "AlreadyExists"}}));
  // The request arrived but no reply came, so whether the object was created is unknown; "lost"
  // says that, where "refused" would claim it was not.
  daemon_->Serve(Route::Exact("POST", pinned),
                 Response::Failing(qmtest::Failure::kCloseAfterRequest));
  EXPECT_TRUE(
      Answer("createConfiguration", {target, R"({"metadata":{"name":"c"}})"})["lost"].get<bool>());
  daemon_->Serve(Route::Exact("POST", pinned),
                 Response::Json(201, objectJSON("WorkstationConfig", "c", "hub", "team", "")));
  EXPECT_EQ(Answer("createConfiguration",
                   {target, R"({"metadata":{"name":"c"}})"})["object"]["metadata"]["name"],
            "c");
}

TEST_F(ConfigCallTest, AccessAndSecretReview) {
  SignedInAtHub();
  std::string target = Target();
  daemon_->Serve(routeOf(localapi::SubjectAccessAt("hub")),
                 Response::Json(200, R"({"subject":"user:ana","global":[]})"));
  nlohmann::json a = Answer("configurationAccess", {target});
  EXPECT_TRUE(a["ok"].get<bool>());
  EXPECT_EQ(a["access"]["subject"], "user:ana");
  // A 200 whose body is an empty object is no usable access document and counts as no answer.
  daemon_->Serve(routeOf(localapi::SubjectAccessAt("hub")), Response::Json(200, R"({})"));
  EXPECT_EQ(Answer("configurationAccess", {target}),
            (nlohmann::json{{"ok", false}, {"refusal", credentials::noAnswerSentence}}));

  auto review = localapi::SecretAccessReviewAt("hub", "team", "k");
  daemon_->Serve(routeOf(review), Response::Json(200, R"({"allowed":["user:ana"],"denied":[]})"));
  // The fourth argument is left out, so subjectsArg yields an empty list and the body still
  // carries "subjects" as [].
  nlohmann::json r = Answer("configurationSecretReview", {target, q(""), q("k")});
  EXPECT_EQ(r["review"]["allowed"], (nlohmann::json{"user:ana"}));
  EXPECT_EQ(nlohmann::json::parse(daemon_->Requests().back().body),
            (nlohmann::json{{"subjects", nlohmann::json::array()}}));
}

TEST_F(ConfigCallTest, RelatedSecretsAreReReadAndRedacted) {
  SignedInAtHub();
  std::string target = Target();
  std::vector<std::string> items = {
      objectJSON("Secret", "own", "hub", "team", "user:bo", {{"data", {{"v", "hunter2"}}}})};
  // Each copy sits under "self" but can be read at the hub, where it holds data, so a re-read copy
  // would show the value unless redacted.
  for (int i = 0; i < 60; ++i) {
    std::string name = "copy" + std::to_string(i);
    items.push_back(objectJSON("Secret", name, "self", "team", "user:ana"));
    daemon_->Serve(routeOf(localapi::ReadAt("hub", core, "secrets", "team", name)),
                   Response::Json(200, objectJSON("Secret", name, "hub", "team", "user:ana",
                                                  {{"data", {{"v", "hunter2"}}}})));
  }
  daemon_->ServeList(routeOf(localapi::Secrets("team", 500, "")), ListScript{.items = items});
  nlohmann::json rows = Answer("configurationSecrets", {target, q("")});
  ASSERT_TRUE(rows["ok"].get<bool>()) << rows.dump().substr(0, 300);
  // 51 is "own" plus 50 of the 60 copies. Each copy has a working read route, so the other ten are
  // dropped by a bound and not by failed reads.
  EXPECT_EQ(rows["items"].size(), 51u);
  EXPECT_EQ(rows.dump().find("hunter2"), std::string::npos);

  // The list itself succeeds but reports that the hub failed; an empty success would hide this, so
  // the origin's message becomes the refusal.
  daemon_->ServeList(
      routeOf(localapi::Secrets("team", 500, "")),
      ListScript{.items = {},
                 .page_metadata = {R"({"originErrors":[{"origin":"hub","message":"down"}]})"}});
  EXPECT_EQ(
      Answer("configurationSecrets", {target, q("")}),
      (nlohmann::json{
          {"ok", false}, {"refusal", "down"}, {"items", nlohmann::json::array()}, {"cut", false}}));

  daemon_->ClearRequests();
  EXPECT_EQ(Answer("createConfigurationSecret",
                   {target, R"({"kind":"Grant","metadata":{"name":"s"}})"})["refusal"],
            credentials::notTakenSentence);
  EXPECT_TRUE(Sent().empty());
  auto create = localapi::CreateAt("hub", core, "secrets", "team");
  // The echo returns the secret's data, so the answer must strip it: "spec" stays and "data" goes.
  daemon_->Handle(Route::Exact("POST", create.WithOriginConnection("hub", "c1")->Target),
                  [](const qmtest::RecordedRequest& r) { return Response::Json(201, r.body); });
  nlohmann::json made =
      Answer("createConfigurationSecret",
             {target, R"({"metadata":{"name":"s"},"spec":{"data":{"v":"hunter2"}}})"});
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  EXPECT_EQ(made["object"]["kind"], "Secret");
  EXPECT_FALSE(made["object"]["spec"].contains("data"));
}

TEST_F(ConfigCallTest, WorkstationsOfOneOrEveryNamespace) {
  SignedInAtHub();
  std::string target = Target();
  // The two routes differ in count, 2 and 1, so the size tells which was read. The third argument
  // is a bare JSON true or false, not a quoted string.
  daemon_->ServeList(routeOf(localapi::Workstations(500, "")),
                     ListScript{.items = {objectJSON("Workstation", "w2", "hub", "ops", ""),
                                          objectJSON("Workstation", "w1", "hub", "team", "")}});
  daemon_->ServeList(routeOf(localapi::WorkstationsIn("team", 500, "")),
                     ListScript{.items = {objectJSON("Workstation", "w1", "hub", "team", "")}});
  EXPECT_EQ(Answer("configurationWorkstations", {target, q(""), "true"})["items"].size(), 2u);
  EXPECT_EQ(Answer("configurationWorkstations", {target, q(""), "false"})["items"].size(), 1u);
}

}  // namespace
}  // namespace qm::configs
