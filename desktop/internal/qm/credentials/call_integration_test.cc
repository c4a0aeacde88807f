// The credential page calls against the fake daemon: every answer's shape,
// paged lists, refusals, lost answers, the device copy and the agent
// rollback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/credentials/call.h"
#include "desktop/internal/qm/credentials/store_test_util.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/targeted.h"

namespace qm::credentials {
namespace {

using qmtest::ListScript;
using qmtest::Response;
using qmtest::Route;

const std::string core = api::CoreGroupVersion();
const std::string wsgv = api::WorkstationsGroupVersion();

class CredentialCallTest : public StoreTest {
 protected:
  // Runs one call through Call itself, so the tests see the JSON text a page would get.
  nlohmann::json Answer(std::string_view fn, std::vector<RawArg> args = {}) {
    std::string text = Call(base::Context(), send_, gate_, fn, args);
    // The last argument turns parse exceptions off: bad text gives a discarded value, and the
    // check below then prints that text. It is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text;
    return doc;
  }
  void ServeList(const localapi::Request& req, std::vector<std::string> items,
                 std::string pageMeta = "") {
    ListScript script{.items = std::move(items)};
    // Page metadata is set only when given; ListsAreCutOrFail uses it to put an origin error into
    // an otherwise empty list.
    if (!pageMeta.empty()) script.page_metadata = {pageMeta};
    daemon_->ServeList(routeOf(req), std::move(script));
  }
  // The credentials call reads all three lists of a store, so a store meant to look empty needs
  // all three served.
  void ServeEmptyLists(std::string_view ns) {
    ServeList(localapi::Secrets(ns, 500, ""), {});
    ServeList(localapi::Integrations(ns, 500, ""), {});
    ServeList(localapi::WorkstationsIn(ns, 500, ""), {});
  }
};

// Gives the JSON text a RawArg holds: k becomes a quoted string. Passed bare, it would not be a
// JSON string and stringArg would read it as empty.
std::string q(std::string_view s) { return nlohmann::json(s).dump(); }

// The four Secrets take different paths: b-mine is at hub and is kept, theirs belongs to another
// subject and is left out, and a-copy and gone are listed from self, so each is read again at hub
// before it may appear.
TEST_F(CredentialCallTest, CredentialsShowsTheControlPlaneAndThisDevice) {
  SignedInAtHub();
  nlohmann::json value = {{"token", "hunter2"}};
  ServeList(localapi::Secrets("team", 500, ""),
            {objectJSON("Secret", "b-mine", "hub", "team", "user:ana", {{"data", value}}),
             objectJSON("Secret", "theirs", "hub", "team", "user:bo", {{"data", value}}),
             objectJSON("Secret", "a-copy", "self", "team", "user:ana", {{"data", value}}),
             objectJSON("Secret", "gone", "self", "team", "user:ana")});
  ServeList(localapi::Integrations("team", 500, ""),
            {objectJSON("Integration", "gh", "hub", "team", "")});
  ServeList(localapi::WorkstationsIn("team", 500, ""),
            {objectJSON("Workstation", "w1", "hub", "team", "user:ana"),
             objectJSON("Workstation", "w2", "hub", "team", "user:bo")});
  // The second read finds a-copy at hub, so it is shown; its data is served too and must still be
  // missing from the answer.
  daemon_->Serve(routeOf(localapi::ReadAt("hub", core, "secrets", "team", "a-copy")),
                 Response::Json(200, objectJSON("Secret", "a-copy", "hub", "team", "user:ana",
                                                {{"data", value}})));
  daemon_->Serve(routeOf(localapi::ReadAt("hub", core, "secrets", "team", "gone")),
                 Response::Status(404, "NotFound", "gone"));
  // A signed-in view also reads this device's store, so its lists have to be served or the local
  // part could not come back complete.
  ServeEmptyLists("local");

  nlohmann::json v = Answer("credentials");
  ASSERT_TRUE(v["ok"].get<bool>()) << v.dump();
  std::vector<std::string> names;
  for (const auto& s : v["secrets"]) {
    names.push_back(s["metadata"]["name"]);
    // The loop variable is const, and indexing a const object by a missing key is undefined, so
    // contains has to come before at.
    EXPECT_FALSE(s.contains("spec") && s.at("spec").contains("data"));
  }
  // The list served b-mine first, so this also checks that the answer is ordered by name.
  EXPECT_EQ(names, (std::vector<std::string>{"a-copy", "b-mine"}));
  EXPECT_EQ(v["integrations"].size(), 1u);
  // Only w1 counts, because w2 belongs to user:bo. The integration above has no subject and is
  // kept all the same.
  EXPECT_EQ(v["workstations"].size(), 1u);
  EXPECT_EQ(v["workstationStatus"]["w1"]["label"], "Unknown");
  EXPECT_EQ(v["origin"], "hub");
  EXPECT_EQ(v["consoleUrl"], "https://hub.example");
  EXPECT_FALSE(v["cut"].get<bool>());
  ASSERT_TRUE(v.contains("local"));
  EXPECT_TRUE(v["local"]["thisDevice"].get<bool>());
  EXPECT_EQ(v["local"]["secrets"], nlohmann::json::array());
  // Call adds a local view to the outer view only, so the nesting is one level deep.
  EXPECT_FALSE(v["local"].contains("local"));
  // The missing re-read ("gone") adds nothing and records no failure.
  EXPECT_FALSE(v.contains("unreadTitle"));

  // The same second read now fails with 403 instead of 404. Absence is an ordinary result, but a
  // refusal means something may be missing, so the view stays ok and carries a title and the
  // daemon's message.
  daemon_->Serve(routeOf(localapi::ReadAt("hub", core, "secrets", "team", "gone")),
                 Response::Status(403, "Forbidden", "not yours"));
  v = Answer("credentials");
  EXPECT_TRUE(v["ok"].get<bool>());
  EXPECT_EQ(v["unreadTitle"], "Some of your credentials could not be read");
  EXPECT_EQ(v["unread"], "not yours");
}

// Three device states in turn: signed out with a local store, signed out with that store denied,
// and no status at all. Routes are cleared between them so that an answer from the state before
// cannot be picked up.
TEST_F(CredentialCallTest, CredentialsStoresWithoutASignIn) {
  ServeStatus({});
  ServeEmptyLists("local");
  nlohmann::json v = Answer("credentials");
  EXPECT_TRUE(v["thisDevice"].get<bool>());
  EXPECT_EQ(v["title"], "These credentials stay on this computer");
  // This device is already the main view here, so it is not repeated as a local one.
  EXPECT_FALSE(v.contains("local"));

  daemon_->ClearRoutes();
  ServeStatus({.LocalStoreDenied = true});
  v = Answer("credentials");
  EXPECT_TRUE(v["signedOut"].get<bool>());
  // Null differs from the empty array in the test above: null means the list was not read, an
  // empty array that it was read and held nothing.
  EXPECT_TRUE(v["secrets"].is_null());

  // With no routes left the status read fails, and Call answers the unreadable view without trying
  // a list.
  daemon_->ClearRoutes();
  v = Answer("credentials");
  EXPECT_FALSE(v["ok"].get<bool>());
  EXPECT_EQ(v["title"], "Your credentials could not be read");
  EXPECT_EQ(v["sentence"], noAnswerSentence);
}

TEST_F(CredentialCallTest, ListsAreCutOrFail) {
  SignedInAtHub();
  std::vector<std::string> many;
  // One more than the 2000 the view keeps, so the answer holds 2000 and is marked cut. All rows
  // are at hub and belong to user:ana, so neither the subject filter nor a second read changes the
  // count.
  for (int i = 0; i < 2001; ++i) {
    many.push_back(objectJSON("Secret", "s" + std::to_string(i), "hub", "team", "user:ana"));
  }
  ServeList(localapi::Secrets("team", 500, ""), many);
  ServeList(localapi::Integrations("team", 500, ""), {});
  ServeList(localapi::WorkstationsIn("team", 500, ""), {});
  ServeEmptyLists("local");
  nlohmann::json v = Answer("credentials");
  EXPECT_EQ(v["secrets"].size(), 2000u);
  EXPECT_TRUE(v["cut"].get<bool>());

  // An origin the list could not reach fails the read with its message.
  ServeList(localapi::Secrets("team", 500, ""), {},
            R"({"originErrors":[{"origin":"hub","message":"hub is unreachable"}]})");
  // The list itself arrived and was empty, yet the view must not pass that off as having no
  // Secrets: the origin error fails the whole view and leaves secrets null.
  v = Answer("credentials");
  EXPECT_FALSE(v["ok"].get<bool>());
  EXPECT_EQ(v["sentence"], "hub is unreachable");
  EXPECT_TRUE(v["secrets"].is_null());
}

TEST_F(CredentialCallTest, CreateAnswersTheObjectOrTheRefusal) {
  SignedInAtHub();
  auto create = localapi::CreateAt("hub", core, "secrets", "team");
  // Writes go to the target bound to connection c1. The route below is exact, so a create sent
  // without the connection would not match it.
  std::string pinned = create.WithOriginConnection("hub", "c1")->Target;
  // The daemon echoes the value back, so the missing data checked below shows that the call
  // removes it from the answer.
  daemon_->Serve(Route::Exact("POST", pinned),
                 Response::Json(201, objectJSON("Secret", "k", "hub", "team", "user:ana",
                                                {{"data", {{"v", "hunter2"}}}}, "42")));
  std::string body = R"({"metadata":{"name":"k"},"spec":{"data":{"v":"hunter2"}}})";
  nlohmann::json o = Answer("createCredential", {q("secret"), body});
  ASSERT_TRUE(o["ok"].get<bool>()) << o.dump();
  EXPECT_EQ(o["object"]["metadata"]["resourceVersion"], "42");
  EXPECT_FALSE(o["object"]["spec"].contains("data"));
  // The page's body had no namespace and the sent one has team, which is the pinning done by
  // checked. Taking the last request also relies on nothing being sent after the create.
  auto sent = daemon_->Requests().back();
  EXPECT_EQ(nlohmann::json::parse(sent.body)["metadata"]["namespace"], "team");

  // Serving the same route again replaces its answer, so each step of this test changes only what
  // the daemon says.
  daemon_->Serve(Route::Exact("POST", pinned), Response::Status(409, "AlreadyExists", "k exists"));
  o = Answer("createCredential", {q("secret"), body});
  // The whole object is compared, so an extra member, such as lost or an object, would fail the
  // test too.
  EXPECT_EQ(o, (nlohmann::json{{"ok", false},
                               {"refusal", "k exists"},
                               {"refused", true},
                               {"status", 409},
                               {"reason", "AlreadyExists"}}));

  // The connection closes after the request was received, so the write may or may not have
  // happened. The answer therefore says lost rather than refused, and has no status or reason.
  daemon_->Serve(Route::Exact("POST", pinned),
                 Response::Failing(qmtest::Failure::kCloseAfterRequest));
  o = Answer("createCredential", {q("secret"), body});
  EXPECT_EQ(
      o, (nlohmann::json{{"ok", false}, {"refusal", std::string(lostSentence)}, {"lost", true}}));

  // The body is the same one accepted above, so only the kind can be the cause of this refusal.
  o = Answer("createCredential", {q("certificate"), body});
  EXPECT_EQ(o["refusal"], notTakenSentence);
}

// The hub is signed in but has an empty connection, so there is nothing to bind a write to. The
// call has to refuse before sending, with the control plane's sentence and without the refused
// flag, which stands for a daemon's answer.
TEST_F(CredentialCallTest, AnOriginWithoutAWriteConnectionSendsNothing) {
  SignedInAtHub("");
  // Drops whatever the setup sent, so the check at the end sees only this call.
  daemon_->ClearRequests();
  nlohmann::json o = Answer("createCredential", {q("secret"), R"({"metadata":{"name":"k"}})"});
  EXPECT_EQ(
      o, (nlohmann::json{{"ok", false}, {"refusal", std::string(apiread::controlPlaneSentence)}}));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(CredentialCallTest, ReplaceAndDeleteBringTheDeviceCopyAlong) {
  SignedInAtHub();
  // A replace goes to the hub first, bound to the connection; the copy at self is then read and
  // written at its plain target.
  auto put = localapi::UpdateAt("hub", core, "secrets", "team", "k");
  daemon_->Serve(Route::Exact("PUT", put.WithOriginConnection("hub", "c1")->Target),
                 Response::Json(200, objectJSON("Secret", "k", "hub", "team", "user:ana",
                                                {{"data", {{"v", "new"}}}})));
  auto copyAt = localapi::ReadAt("self", core, "secrets", "team", "k");
  // The copy starts with an old value, an extra spec member x, an expiry annotation and a status,
  // so each thing that must not be carried over is there to be lost.
  nlohmann::json copy = nlohmann::json::parse(
      objectJSON("Secret", "k", "self", "team", "user:ana", {{"data", {{"v", "old"}}}, {"x", 1}}));
  copy["metadata"]["annotations"][std::string(QM_TEST_CONSOLE_DOMAIN) + "/expires-at"] = "soon";
  copy["status"] = {{"phase", "Ready"}};
  daemon_->Serve(routeOf(copyAt), Response::Json(200, copy.dump()));
  // The read and the write of the copy share one target and differ only in method, which is why
  // the loop below filters on PUT first.
  daemon_->Serve(Route::Exact("PUT", copyAt.Target), Response::Json(200, copy.dump()));

  std::string body = R"({"metadata":{"name":"k"},"spec":{"data":{"v":"new"}}})";
  nlohmann::json o = Answer("updateCredentialSecret", {body});
  ASSERT_TRUE(o["ok"].get<bool>()) << o.dump();
  EXPECT_FALSE(o["object"]["spec"].contains("data"));

  std::string writeID = api::DomainKey("secret-write-id");
  // One PUT goes to each store; the target tells them apart, and whatever is not the copy's is
  // taken as the hub's.
  nlohmann::json sentCopy, sentHub;
  for (const auto& r : daemon_->Requests()) {
    if (r.method != "PUT") continue;
    (r.target == copyAt.Target ? sentCopy : sentHub) = nlohmann::json::parse(r.body);
  }
  // Without this check a copy that was not written would leave sentCopy null, and the lookups
  // below would fail less clearly.
  ASSERT_FALSE(sentCopy.is_null());
  // The spec is replaced whole, not merged: the old value and x are both gone, and only the new
  // data is left.
  EXPECT_EQ(sentCopy["spec"], (nlohmann::json{{"data", {{"v", "new"}}}}));
  EXPECT_FALSE(sentCopy.contains("status"));
  EXPECT_FALSE(sentCopy["metadata"]["annotations"].contains(std::string(QM_TEST_CONSOLE_DOMAIN) +
                                                            "/expires-at"));
  // Both stores get the same id, so the two writes can be recognised as one replacement.
  EXPECT_EQ(sentCopy["metadata"]["annotations"][writeID],
            sentHub["metadata"]["annotations"][writeID]);
  EXPECT_EQ(sentHub["metadata"]["annotations"][writeID].get<std::string>().size(), 32u);

  // The copy refuses: the control plane's write stands, the answer says so.
  daemon_->Serve(Route::Exact("PUT", copyAt.Target), Response::Status(403, "Forbidden", "no"));
  o = Answer("updateCredentialSecret", {body});
  // Here ok is false although the hub's write succeeded, and neither status nor reason appears,
  // since the refusal concerns only the copy. The daemon's no gets a stop before Try again, as in
  // deviceCopyLeft.
  EXPECT_EQ(
      o, (nlohmann::json{{"ok", false},
                         {"refusal",
                          "The Secret was replaced at hub, but this device's own copy was not: no. "
                          "Try again."}}));

  auto del = localapi::DeleteAt("hub", core, "secrets", "team", "k");
  daemon_->Serve(Route::Exact("DELETE", del.WithOriginConnection("hub", "c1")->Target),
                 Response::Json(200, "{}"));
  daemon_->Serve(Route::Exact("DELETE", copyAt.Target), Response::Json(200, "{}"));
  daemon_->ClearRequests();
  // An empty row origin stands for the control plane, so this deletes at hub and then removes the
  // copy.
  o = Answer("deleteCredential", {q("secret"), q("k"), q("")});
  EXPECT_EQ(o, (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(Sent().back(), "DELETE " + copyAt.Target);

  // No copy: nothing more to do.
  daemon_->Serve(routeOf(copyAt), Response::Status(404, "NotFound", "gone"));
  daemon_->ClearRequests();
  // Naming hub works like the empty origin above, because it equals the origin of the store in
  // use.
  EXPECT_EQ(Answer("deleteCredential", {q("secret"), q("k"), q("hub")}),
            (nlohmann::json{{"ok", true}}));
  // The last request is the read of the copy, so its 404 ended the work and no DELETE followed.
  EXPECT_EQ(Sent().back(), "GET " + copyAt.Target);

  // A row of another control plane is refused without a request.
  daemon_->ClearRequests();
  EXPECT_EQ(Answer("deleteCredential", {q("secret"), q("k"), q("other")})["refusal"],
            notTakenSentence);
  EXPECT_TRUE(Sent().empty());
}

// A 404 on delete counts as success on this device, since the Secret is gone either way.
TEST_F(CredentialCallTest, ThisDeviceForgivesADeleteOfWhatIsGone) {
  ServeStatus({});
  auto del = localapi::DeleteAt("self", core, "secrets", "local", "k");
  daemon_->Serve(Route::Exact("DELETE", del.Target), Response::Status(404, "NotFound", "gone"));
  EXPECT_EQ(Answer("deleteCredential", {q("secret"), q("k"), q("self")}),
            (nlohmann::json{{"ok", true}}));
  // An empty origin means a control plane row, which cannot match this device, so the forgiving
  // path is not reached.
  EXPECT_EQ(Answer("deleteCredential", {q("secret"), q("k"), q("")})["refusal"], notTakenSentence);
}

// Agent calls name their own store in the first three arguments: origin, namespace and subject.
// The namespace here is ws-ns, not the team of the page's own store.
TEST_F(CredentialCallTest, AnAgentSecretCreatedThenRolledBackAtItsVersion) {
  SignedInAtHub();
  auto create = localapi::CreateAt("hub", core, "secrets", "ws-ns");
  daemon_->Serve(Route::Exact("POST", create.WithOriginConnection("hub", "c1")->Target),
                 Response::Json(201, objectJSON("Secret", "agent-key", "hub", "ws-ns", "user:ana",
                                                {{"data", {{"v", "x"}}}}, "77")));
  // The rollback is a conditional delete, sent as a POST whose body carries the version, rather
  // than as a DELETE.
  auto rollback = localapi::ConditionalDeleteAt("hub", core, "secrets", "ws-ns", "agent-key");
  daemon_->Serve(Route::Exact("POST", rollback.WithOriginConnection("hub", "c1")->Target),
                 Response::Json(200, "{}"));

  std::string body = R"({"metadata":{"name":"agent-key"},"spec":{"data":{"v":"x"}}})";
  nlohmann::json made =
      Answer("createAgentCredential", {q("hub"), q("ws-ns"), q("user:ana"), q("secret"), body});
  // Stops here on failure, because the version read next exists only in a successful answer.
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  std::string version = made["object"]["metadata"]["resourceVersion"];
  EXPECT_EQ(version, "77");

  nlohmann::json back = Answer("rollbackAgentCredential",
                               {q("hub"), q("ws-ns"), q("user:ana"), q("agent-key"), q(version)});
  EXPECT_EQ(back, (nlohmann::json{{"ok", true}}));
  // The body holds just the version that the create answered, 77, so the delete is tied to the
  // object as it was made.
  EXPECT_EQ(nlohmann::json::parse(daemon_->Requests().back().body),
            (nlohmann::json{{"metadata", {{"resourceVersion", "77"}}}}));

  daemon_->ClearRequests();
  // Each set of arguments breaks one thing: no version, a subject other than the signed-in one,
  // and local, the namespace of this device, given for hub. All three must be refused before a
  // request goes out.
  for (const auto& args : std::vector<std::vector<RawArg>>{
           {q("hub"), q("ws-ns"), q("user:ana"), q("agent-key"), q("")},
           {q("hub"), q("ws-ns"), q("user:bo"), q("agent-key"), q("77")},
           {q("hub"), q("local"), q("user:ana"), q("agent-key"), q("77")}}) {
    EXPECT_EQ(Answer("rollbackAgentCredential", args)["refusal"], notTakenSentence);
  }
  EXPECT_TRUE(Sent().empty());
}

// Configuration c1 is named by two references, for variables A and B, and again in the configs of
// w1, yet it may be read only once.
TEST_F(CredentialCallTest, ReferencesReadEachConfigurationOnce) {
  SignedInAtHub();
  daemon_->Serve(routeOf(localapi::SecretReferencesAt("hub", "team", "k")),
                 Response::Json(200, R"({"secret":"k","references":[
        {"kind":"WorkstationConfig","name":"c1","variable":"A"},
        {"kind":"WorkstationConfig","name":"c1","variable":"B"},
        {"kind":"Workstation","name":"w1","variable":"C"}],"hidden":2})"));
  auto cfg = localapi::ReadAt("hub", wsgv, "workstationconfigs", "team", "c1");
  // The served spec also holds env, which the answer must leave out: only selector is expected
  // below.
  daemon_->Serve(
      routeOf(cfg),
      Response::Json(200, objectJSON("WorkstationConfig", "c1", "hub", "team", "user:ana",
                                     {{"selector", {{"a", 1}}}, {"env", "x"}})));
  ServeList(localapi::WorkstationsIn("team", 500, ""),
            {objectJSON("Workstation", "w1", "hub", "team", "user:ana", {{"configs", {"c1"}}})});
  nlohmann::json r = Answer("credentialSecretReferences", {q("k")});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // The references stay three even though two share a configuration; only the configurations read
  // for them are merged.
  EXPECT_EQ(r["references"].size(), 3u);
  EXPECT_EQ(r["hidden"], 2);
  ASSERT_EQ(r["configs"].size(), 1u);
  EXPECT_EQ(r["configs"][0]["spec"], (nlohmann::json{{"selector", {{"a", 1}}}}));
  EXPECT_EQ(r["workstations"][0]["spec"], (nlohmann::json{{"configs", {"c1"}}}));
  int configReads = 0;
  // Adds one for each request whose target is the configuration's, so a second read of c1 would
  // make the count 2.
  for (const auto& req : daemon_->Requests()) configReads += req.target == cfg.Target;
  EXPECT_EQ(configReads, 1);

  daemon_->Serve(routeOf(localapi::SecretReferencesAt("hub", "team", "k")),
                 Response::Status(500, "InternalError", "boom"));
  // A failed read of the references answers a bare ok of false, with neither the status nor the
  // daemon's message.
  EXPECT_EQ(Answer("credentialSecretReferences", {q("k")}), (nlohmann::json{{"ok", false}}));
  // No route serves this integration; the answer is a null object and has no ok member, unlike the
  // other calls.
  EXPECT_EQ(Answer("credentialIntegration", {q("missing")}), (nlohmann::json{{"object", nullptr}}));
}

}  // namespace
}  // namespace qm::credentials
