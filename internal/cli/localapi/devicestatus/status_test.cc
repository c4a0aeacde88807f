/*
 * Checks the device status in three directions: strict decoding, encoding, and trimming to the
 * capability headers of a request. One full document serves as the common fixture; the decode
 * tests compare it with literal values, the round trip feeds its encoding back into Decode, and
 * the trimming tests cut it down header by header. Absent, false and empty are kept apart
 * throughout, since clients read them as different answers.
 */
#include "internal/cli/localapi/devicestatus/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/parse.h"
#include "internal/cli/localapi/devicestatus/capabilities.h"

namespace qm::devicestatus {
namespace {

// Holds every key that the field tables define, so a key dropped from a table makes the strict
// decode of this text fail. `localStoreDenied` is false on purpose of coverage: it must survive as
// a reported value.
const char kFull[] = R"({
  "localStoreDenied": false,
  "daemon": {"pid": 4242, "version": "1.8.0"},
  "dataDir": "/home/ana/.quarrymint",
  "nodeUID": "node-1",
  "origins": [{"name": "hub", "url": "https://hub.example", "user": "ana",
               "defaultNamespace": "team", "subject": "user:ana", "loggedIn": true,
               "writeConnection": "c7", "sessionExpiresAt": "2024-03-01T10:00:00Z",
               "backendVersion": "2.1", "reachable": true, "needsReauth": false}],
  "placements": [{"origin": "hub", "namespace": "team", "name": "w1", "text": "at hub"}],
  "localFleet": {"hasWorkstations": true, "unstampedRuntime": false},
  "remoteWorkstationNamespaces": [{"origin": "hub", "namespace": "team"}],
  "managed": {"controlPlaneURL": "https://cp.example", "org": "acme", "signedIn": true,
              "refusal": "no seat"}
})";

// Decodes afresh on each call, so a test can compare a Status it has worked on with an untouched
// one.
Status Full() { return Decode(kFull).value(); }

TEST(DecodeTest, ReadsEveryItem) {
  Status s = Full();
  // An absent optional does not equal false, so this line also proves that the item was reported.
  EXPECT_EQ(s.LocalStoreDenied, false);
  EXPECT_EQ(s.Daemon, (Daemon{4242, "1.8.0"}));
  EXPECT_EQ(s.DataDir, "/home/ana/.quarrymint");
  EXPECT_EQ(s.NodeUID, "node-1");
  ASSERT_EQ(s.Origins.size(), 1u);
  EXPECT_EQ(s.Origins[0], (Origin{"hub", "https://hub.example", "ana", "team", "user:ana", true,
                                  "c7", "2024-03-01T10:00:00Z", "2.1", true, false}));
  EXPECT_EQ(s.Placements, (std::vector<Placement>{{"hub", "team", "w1", "at hub"}}));
  EXPECT_EQ(s.LocalFleet, (LocalFleet{true, false}));
  EXPECT_EQ(s.RemoteWorkstationNamespaces, (std::vector<WorkstationScope>{{"hub", "team"}}));
  EXPECT_EQ(s.Managed, (Managed{"https://cp.example", "acme", true, "no seat"}));
}

// `origins` is null and `placements` is missing here, and neither makes the strict read fail:
// strictness is about unknown keys, not about incomplete documents.
TEST(DecodeTest, AbsentItemsStayAbsent) {
  auto s = Decode(R"({"daemon":{"pid":1,"version":"v"},"dataDir":"/d","origins":null,
                      "remoteWorkstationNamespaces":[]})");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_FALSE(s->LocalStoreDenied.has_value());
  EXPECT_FALSE(s->LocalFleet.has_value());
  EXPECT_FALSE(s->Managed.has_value());
  // Reported empty is not the same as not reported.
  ASSERT_TRUE(s->RemoteWorkstationNamespaces.has_value());
  EXPECT_TRUE(s->RemoteWorkstationNamespaces->empty());
}

// Unknown keys are tried at the top and inside a list item, a plain record and an optional record,
// because a nested record that let them through would hide a newer dialect just as well.
TEST(DecodeTest, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::string name;
    std::string data;
    std::string error;
  };
  // The pid 4294967296 is 2 to the power 32; cut to 32 bits it would become 0 and look like a
  // valid value, so the decoder has to report the range error instead.
  const std::vector<Case> cases = {
      {"an unknown top-level key", R"({"dataDir":"/d","shiny":true})",
       R"(decode the device status: json: unknown field "shiny")"},
      {"an unknown key in an origin", R"({"origins":[{"name":"hub","colour":"red"}]})",
       R"(decode the device status: json: unknown field "colour")"},
      {"an unknown key in the daemon", R"({"daemon":{"pid":1,"uptime":5}})",
       R"(decode the device status: json: unknown field "uptime")"},
      {"an unknown key in managed", R"({"managed":{"org":"acme","seats":3}})",
       R"(decode the device status: json: unknown field "seats")"},
      {"a second document", R"({"dataDir":"/d"} {"dataDir":"/e"})",
       "decode the device status: data after the document"},
      {"a stray letter", R"({"dataDir":"/d"}x)",
       "decode the device status: data after the document"},
      {"a wrong type", R"({"daemon":{"pid":"1"}})",
       "decode the device status: json: cannot decode string into field daemon.pid of type "
       "int32"},
      {"a pid beyond int", R"({"daemon":{"pid":4294967296}})",
       "decode the device status: json: cannot decode number 4294967296 into field daemon.pid of "
       "type int32"},
      {"malformed", R"({"dataDir":)", "decode the device status: invalid json"},
      {"empty", "", "decode the device status: invalid json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Decode(c.data);
    ASSERT_FALSE(s.has_value());
    // Only the start of the message is compared, which leaves room for parser detail after
    // "invalid json". The full text is printed when the start differs.
    EXPECT_EQ(s.error().Text().substr(0, c.error.size()), c.error) << s.error().Text();
  }
}

// Strictness does not extend to the case of keys: `DAEMON` fills the same field as `daemon`.
TEST(DecodeTest, TrailingWhiteSpaceAndKeyCaseAreFine) {
  auto s = Decode("{\"DataDir\":\"/d\",\"DAEMON\":{\"PID\":3}} \r\n\t");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->DataDir, "/d");
  EXPECT_EQ(s->Daemon.PID, 3);
}

// The error keeps its identity under the "decode the device status" prefix, so callers can test
// for it with base::Is and need not compare text.
TEST(DecodeTest, AfterTheDocumentIsItsOwnError) {
  auto s = Decode(R"({"dataDir":"/d"} 1)");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(base::Is(s.error(), base::ErrDataAfterDocument));
}

// A default Status shows the smallest document: the optional items and the empty `nodeUID` vanish,
// while `daemon`, `dataDir` and both lists stay.
TEST(MarshalJSONTest, ListsAreAlwaysArrays) {
  EXPECT_EQ(Status{}.MarshalJSON(),
            R"({"daemon":{"pid":0,"version":""},"dataDir":"","origins":[],"placements":[]})");

  Status reported_empty;
  // emplace() makes the list present but empty, which must be written as [] and not left out.
  reported_empty.RemoteWorkstationNamespaces.emplace();
  reported_empty.LocalStoreDenied = false;
  EXPECT_EQ(reported_empty.MarshalJSON(),
            R"({"daemon":{"pid":0,"version":""},"dataDir":"","localStoreDenied":false,)"
            R"("origins":[],"placements":[],"remoteWorkstationNamespaces":[]})");
}

// Encoding must write no key that the strict decode refuses, and must lose no item on the way.
TEST(MarshalJSONTest, RoundTripsThroughTheStrictDecode) {
  const Status full = Full();
  auto again = Decode(full.MarshalJSON());
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(*again, full);

  // With only the name set, the empty optional strings disappear, but `url` and the three flags
  // are still written.
  Origin bare;
  bare.Name = "hub";
  Status s;
  s.Origins = {bare};
  EXPECT_EQ(s.MarshalJSON(),
            R"({"daemon":{"pid":0,"version":""},"dataDir":"","origins":[{"loggedIn":false,)"
            R"("name":"hub","needsReauth":false,"reachable":false,"url":""}],"placements":[]})");
}

// The four booleans of a case say which item survives. Each header acts alone, so a request may
// keep one item and lose the others.
TEST(ForHeadersTest, KeepsOnlyWhatTheRequestVouchesFor) {
  struct Case {
    std::string name;
    Headers headers;
    bool policy;
    bool fleet;
    bool connection;
    bool remote;
  };
  // In the last case the policy header arrives as "0" and then "1", and the item is dropped; the
  // fleet header arrives as "1" and then "0", and the item is kept. The later value never
  // overrules the first.
  const std::vector<Case> cases = {
      {"all four", CapabilityHeaders(), true, true, true, true},
      {"none", {}, false, false, false, false},
      {"names in any case",
       {{"x-quarrymint-device-policy", "1"},
        {"X-QUARRYMINT-DEVICE-FLEET", "1"},
        {"x-Quarrymint-Device-Origin-Connection", "1"},
        {"x-quarrymint-device-remote-workstation-namespaces", "2"}},
       true,
       true,
       true,
       true},
      {"values must match exactly",
       {{"X-Quarrymint-Device-Policy", "true"},
        {"X-Quarrymint-Device-Fleet", " 1"},
        {"X-Quarrymint-Device-Origin-Connection", "2"},
        {"X-Quarrymint-Device-Remote-Workstation-Namespaces", "1"}},
       false,
       false,
       false,
       false},
      {"the first value counts",
       {{"X-Quarrymint-Device-Policy", "0"},
        {"X-Quarrymint-Device-Policy", "1"},
        {"X-Quarrymint-Device-Fleet", "1"},
        {"X-Quarrymint-Device-Fleet", "0"}},
       false,
       true,
       false,
       false},
  };
  const Status full = Full();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status trimmed = full.ForHeaders(c.headers);
    EXPECT_EQ(trimmed.LocalStoreDenied.has_value(), c.policy);
    EXPECT_EQ(trimmed.LocalFleet.has_value(), c.fleet);
    EXPECT_EQ(trimmed.RemoteWorkstationNamespaces.has_value(), c.remote);
    // Without its header the origin itself stays in the list; only its connection is blanked.
    ASSERT_EQ(trimmed.Origins.size(), 1u);
    EXPECT_EQ(trimmed.Origins[0].WriteConnection, c.connection ? "c7" : "");
    // Everything else is left as it was.
    EXPECT_EQ(trimmed.Origins[0].Name, "hub");
    EXPECT_EQ(trimmed.Managed, full.Managed);
    EXPECT_EQ(trimmed.Placements, full.Placements);
  }
  EXPECT_EQ(full, Full());  // the source's origins keep their connections
}

}  // namespace
}  // namespace qm::devicestatus
