// Decoding bindings and host accesses from daemon objects, the clean object
// an edit starts from, and the small rules of the model.
#include "desktop/internal/qm/bindings/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "pkg/api/domain.h"

namespace qm::bindings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// EXPECT is used because ASSERT can only return from a void function. When decoding fails, the
// text is printed and the test carries on with whatever the object holds.
api::Object ObjectOf(const std::string& text) {
  api::Object o;
  auto decoded = api::DecodeObject(text, &o);
  EXPECT_TRUE(decoded) << text;
  return o;
}

// The spec is spliced in as raw text, so it must be a complete JSON value. The names are fixed,
// which gives the key "team/web", and there is no status.
Binding DecodeSpec(const std::string& spec) {
  return Decode(ObjectOf(R"({"metadata":{"name":"web","namespace":"team"},"spec":)" + spec + "}"));
}

// A check function per row, rather than an expected Binding, lets a row assert just the fields it
// is about.
struct SpecCase {
  std::string name;
  std::string spec;
  std::function<void(const Binding&)> check;
};

// Each row is decoded on its own, so no state passes between rows. Several rows pin the difference
// between a missing key, a key of the wrong type and an explicit 0, which the decoder treats
// differently from field to field.
TEST(DecodeTest, SpecFields) {
  const std::vector<SpecCase> cases = {
      {"no enabled key means on", R"({})", [](const Binding& b) { EXPECT_TRUE(b.Enabled); }},
      {"string false is not a boolean", R"({"enabled":"false"})",
       [](const Binding& b) { EXPECT_TRUE(b.Enabled); }},
      {"boolean false turns it off", R"({"enabled":false})",
       [](const Binding& b) { EXPECT_FALSE(b.Enabled); }},
      {"remote port alone forwards to the same port", R"({"ports":[{"remotePort":8080}]})",
       [](const Binding& b) { EXPECT_THAT(b.Ports, ElementsAre(StaticPort{8080, 8080, true})); }},
      {"a present local port 0 stays 0", R"({"ports":[{"remotePort":8080,"localPort":0}]})",
       [](const Binding& b) { EXPECT_THAT(b.Ports, ElementsAre(StaticPort{8080, 0, true})); }},
      {"a port given as text", R"({"ports":[{"remotePort":"3000","enabled":false}]})",
       [](const Binding& b) { EXPECT_THAT(b.Ports, ElementsAre(StaticPort{3000, 3000, false})); }},
      {"entries without a remote port above 0 are left out",
       R"({"ports":[{"remotePort":0},{"localPort":9000},"junk",{"remotePort":"x"}]})",
       [](const Binding& b) { EXPECT_THAT(b.Ports, IsEmpty()); }},
      {"a float port truncates", R"({"ports":[{"remotePort":8080.9,"localPort":-1.5}]})",
       [](const Binding& b) { EXPECT_THAT(b.Ports, ElementsAre(StaticPort{8080, -1, true})); }},
      {"reverse port with only a local port", R"({"reversePorts":[{"localPort":5432}]})",
       [](const Binding& b) { EXPECT_THAT(b.Reverse, ElementsAre(StaticPort{5432, 5432, true})); }},
      {"reverse port with only a remote port gives nothing",
       R"({"reversePorts":[{"remotePort":5432}]})",
       [](const Binding& b) { EXPECT_THAT(b.Reverse, IsEmpty()); }},
      {"sockets need both paths",
       R"({"sockets":[{"remotePath":"/r","localPath":""},{"remotePath":"/a","localPath":"/b"},
                      {"remotePath":"/d","localPath":"/e","docker":true,"enabled":false}],
           "reverseSockets":[{"remotePath":"/x"},{"remotePath":"/y","localPath":"/z","docker":true}]})",
       [](const Binding& b) {
         // The "/r" entry is gone because its local path is empty. The other two keep their order,
         // and the disabled one stays in the list with its flag off.
         EXPECT_THAT(b.Sockets, ElementsAre(StaticSocket{"/a", "/b", true, false},
                                            StaticSocket{"/d", "/e", false, true}));
         // "/x" has no local path and is dropped. The entry for "/y" asks for docker, yet the flag
         // stays false because reverse sockets ignore that key.
         EXPECT_THAT(b.RevSocks, ElementsAre(StaticSocket{"/y", "/z", true, false}));
       }},
      {"the later rule for a port wins",
       R"({"autoForward":{"forwardAll":true,"portOffset":"10","ports":[
            {"port":3000,"enabled":false},{"port":3000,"localPort":0},{"port":0},{"port":4000,"localPort":"4001"}]}})",
       [](const Binding& b) {
         EXPECT_TRUE(b.ForwardAll);
         // The offset is given as the text "10", which the number rule parses.
         EXPECT_EQ(b.PortOffset, 10);
         // Four rules leave two entries: the one for port 0 is dropped and the two for 3000 share
         // a key.
         ASSERT_EQ(b.AutoRules.size(), 2u);
         // Enabled is true although the first rule for 3000 said false. The second rule replaces
         // it whole and has no enabled key, so the default applies; a merge would have kept false.
         EXPECT_EQ(b.AutoRules.at(3000), (AutoRule{true, true, 0}));
         EXPECT_EQ(b.AutoRules.at(4000), (AutoRule{true, true, 4001}));
       }},
      {"selector by name and labels",
       R"({"workstationSelector":{"matchName":"dev","matchLabels":{"team":"a","n":3}}})",
       [](const Binding& b) {
         EXPECT_EQ(b.MatchName, "dev");
         ASSERT_TRUE(b.MatchLabels.has_value());
         // The label "n" has the number 3 as its value, so the key remains with an empty string.
         EXPECT_EQ(*b.MatchLabels, (std::map<std::string, std::string>{{"n", ""}, {"team", "a"}}));
         EXPECT_TRUE(b.CanOverride());
       }},
      {"labels that are not an object are absent",
       R"({"workstationSelector":{"matchLabels":["a"]},"urlForward":{"enabled":true}})",
       [](const Binding& b) {
         EXPECT_FALSE(b.MatchLabels.has_value());
         // Without a matchName the binding selects no workstation by name, so it may not take a
         // port from another one.
         EXPECT_FALSE(b.CanOverride());
         EXPECT_TRUE(b.URLForward);
       }},
      {"url forward that is not an object", R"({"urlForward":true,"autoForward":[1]})",
       [](const Binding& b) {
         // A bare true is no shorthand for {"enabled":true}; the value has to be an object.
         EXPECT_FALSE(b.URLForward);
         EXPECT_FALSE(b.ForwardAll);
       }},
  };
  for (const SpecCase& c : cases) {
    // Adds the row's name to failures raised inside its check function, which do not show the spec
    // themselves.
    SCOPED_TRACE(c.name);
    c.check(DecodeSpec(c.spec));
  }
}

TEST(DecodeTest, Annotations) {
  // The keys are spelled out because annotationKey is local to decode.cc. This also pins the exact
  // key format, which a shared helper would hide.
  const std::string generated = "localbinding." + std::string(api::APIGroupDomain()) +
                                "/generated-from";
  const std::string seeded = "localbinding." + std::string(api::APIGroupDomain()) +
                             "/seeded-disabled";
  struct Case {
    std::string value_generated, value_seeded;
    bool want_generated, want_seeded;
  };
  // The first row holds the near misses, an empty value and a capitalised "True", and expects both
  // flags off. The second holds values that turn both on.
  for (const Case& c : std::vector<Case>{{"", "True", false, false}, {"hostaccess/x", "true", true, true}}) {
    api::Object o;
    o.Metadata.Annotations = {{generated, c.value_generated}, {seeded, c.value_seeded}};
    const Binding b = Decode(o);
    EXPECT_EQ(b.Generated, c.want_generated) << c.value_generated;
    EXPECT_EQ(b.SeededDisabled, c.want_seeded) << c.value_seeded;
  }
}

TEST(DecodeTest, Status) {
  // One status mixes good entries with ones to skip or to default: a bare 7 among the bindings, a
  // port given as text, a string where a boolean belongs, a reserved port of 0 and a condition of
  // another type.
  const Binding b = Decode(ObjectOf(R"({"metadata":{"name":"web"},"status":{
      "bindings":[{"kind":"tcp","workstation":"team/dev","remotePort":3000,"localPort":3001,
                   "wantedLocalPort":"3000","origin":"auto","active":true,"daemonSelected":"yes"},7],
      "reservedPorts":[{"workstation":"team/dev","localPort":0},{"localPort":9000,"remotePort":90}],
      "dropped":[{"kind":"unix","remotePath":"/r","wantedLocalPath":"/l","reason":"in use",
                  "taken":true,"heldBy":"team/other","heldByWorkstation":"team/x","attemptedLocalPort":5}],
      "conditions":[{"type":"Other","status":"False","reason":"No"},
                    {"type":"Ready","status":"False","reason":"NotConnected","message":"down"}]}})"));
  // The bare 7 is not an object, so a single forward remains.
  ASSERT_EQ(b.Status.Forwards.size(), 1u);
  // The wanted port "3000" is parsed from text, while "yes" is not a boolean and leaves
  // DaemonSelected false. Comparing the whole struct also shows that the fields not named here
  // keep their defaults.
  EXPECT_EQ(b.Status.Forwards[0],
            (Forward{.Kind = "tcp", .Workstation = "team/dev", .RemotePort = 3000,
                     .LocalPort = 3001, .WantedLocalPort = 3000, .Origin = "auto",
                     .Active = true, .DaemonSelected = false}));
  // The entry with local port 0 is dropped although it names a workstation; the one kept has no
  // workstation, which is not required.
  EXPECT_THAT(b.Status.ReservedPorts, ElementsAre(ReservedPort{"", 9000, 90, ""}));
  ASSERT_EQ(b.Status.Dropped.size(), 1u);
  EXPECT_EQ(b.Status.Dropped[0].HeldBy, "team/other");
  EXPECT_EQ(b.Status.Dropped[0].AttemptedLocalPort, 5);
  EXPECT_TRUE(b.Status.Dropped[0].Taken);
  EXPECT_TRUE(b.Status.Read);
  // The "Other" condition is also "False" and comes first, but its reason "No" is ignored because
  // only the "Ready" type is read.
  EXPECT_EQ(b.Status.Reason, "NotConnected");
  EXPECT_EQ(b.Status.Message, "down");

  const Binding ready = Decode(ObjectOf(
      R"({"status":{"conditions":[{"type":"Ready","status":"True","reason":"Fine","message":"m"}]}})"));
  EXPECT_TRUE(ready.Status.Read);
  // The condition does carry "Fine" and "m", but a status of "True" keeps both out, so a ready
  // binding has no reason text.
  EXPECT_EQ(ready.Status.Reason, "");
  EXPECT_EQ(ready.Status.Message, "");
  // With no conditions at all Read stays false, which sets an unreported state apart from a ready
  // one.
  EXPECT_FALSE(DecodeSpec("{}").Status.Read);
}

TEST(DecodeTest, HostAccess) {
  // The default binding deliberately names another workstation, "other", so that the test shows
  // which name wins.
  const api::Object access = ObjectOf(R"({"metadata":{"name":"ha","namespace":"team","uid":"u"},
      "spec":{"workstationName":"dev","fields":{"defaultLocalBinding":{
          "workstationSelector":{"matchName":"other"},"ports":[{"remotePort":22}]}}},
      "status":{"seededForwards":{"bindingKey":"seed/dev","bindings":[{"kind":"tcp","localPort":22}]}}})");
  auto [b, ok] = DecodeHostAccess(access);
  ASSERT_TRUE(ok);
  EXPECT_EQ(b.Key(), "team/host-access:dev");
  // The workstationName of the spec replaces the selector from the defaults.
  EXPECT_EQ(b.MatchName, "dev");
  EXPECT_TRUE(b.HostAccess);
  // MatchName is set here, so it is the HostAccess flag alone that refuses the override.
  EXPECT_FALSE(b.CanOverride());
  EXPECT_EQ(b.holderKey, "seed/dev");
  // The binding must not expose the synthetic object it was decoded from.
  EXPECT_EQ(b.object, api::Object{});
  EXPECT_THAT(b.Ports, ElementsAre(StaticPort{22, 22, true}));
  // The forwards come from seededForwards, which is read in the same shape as the status of a
  // LocalBinding.
  ASSERT_EQ(b.Status.Forwards.size(), 1u);
  const auto refused = b.writable();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "dev's ports are set on the workstation, not in a binding on this computer");
  // writable() refused, so this is the stored object, which is empty for a host access.
  EXPECT_EQ(b.Object(), api::Object{});

  for (const std::string& text : {
           // Three ways to fall short: no seeded forwards, no workstation name, and seeded
           // forwards that are a list instead of an object.
           std::string(R"({"spec":{"workstationName":"dev"}})"),
           std::string(R"({"spec":{},"status":{"seededForwards":{}}})"),
           std::string(R"({"spec":{"workstationName":"dev"},"status":{"seededForwards":[]}})"),
       }) {
    auto [empty, listed] = DecodeHostAccess(ObjectOf(text));
    EXPECT_FALSE(listed) << text;
    // The whole binding is compared, so a rejected object may not leave half-decoded fields
    // behind.
    EXPECT_EQ(empty, Binding{}) << text;
  }
}

TEST(DecodeTest, WritableCarriesOnlyNamesLabelsAnnotationsAndSpec) {
  // The metadata is filled with fields that must not be carried over, along with an old
  // apiVersion. The port 12345678901234567 lies above 2^53 and is odd, so a double could not hold
  // it exactly and a round trip through one would show.
  const api::Object stored = ObjectOf(R"({"apiVersion":"old/v0","kind":"LocalBinding",
      "metadata":{"name":"web","namespace":"team","uid":"u1","resourceVersion":"7","generation":3,
                  "labels":{"a":"b"},"annotations":{"c":"d"},"finalizers":["f"],"origin":"cloud"},
      "spec":{"ports":[{"remotePort":12345678901234567}]},"status":{"x":1}})");
  const Binding b = Decode(stored);
  auto fresh = b.writable();
  ASSERT_TRUE(fresh);
  // Comparing the full text catches any extra field, such as uid, finalizers or status. The
  // apiVersion is the one writable() sets, not the stored "old/v0".
  EXPECT_EQ(base::EncodeJSON(*fresh),
            R"({"apiVersion":"core.)" + std::string(api::APIGroupDomain()) +
                R"(/v1","kind":"LocalBinding","metadata":{"name":"web","namespace":"team",)"
                R"("labels":{"a":"b"},"annotations":{"c":"d"}},)"
                R"("spec":{"ports":[{"remotePort":12345678901234567}]}})");
  // The copy is deep: editing it leaves the binding as read.
  fresh->Spec["ports"] = nlohmann::json::array();
  // The stored object also still has its status and uid: building the editable copy takes nothing
  // away from it.
  EXPECT_EQ(b.object, stored);

  const Binding bare = Decode(ObjectOf(R"({"metadata":{"name":"web"}})"));
  // The input has no spec, and the result is an empty object rather than null, so an edit can add
  // keys to it directly.
  EXPECT_EQ(base::ToJSON(bare.Object().Spec), "{}");
  EXPECT_TRUE(bare.Object().Metadata.Labels.empty());
}

// Covers the branches of num one by one, since ports, offsets and local ports all depend on it.
TEST(DecodeTest, NumberRule) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string json;
    std::int64_t want;
  };
  // 18446744073709551615 is 2^64 - 1 and takes the unsigned branch, while 1e300 takes the float
  // branch; both end at the maximum. The twenty-digit text gives 0 instead, because a string that
  // does not fit fails to parse, as does "12 " with its trailing space.
  for (const Case& c : std::vector<Case>{
           {"42", 42},
           {"-7", -7},
           {"9223372036854775807", kMax},
           {"18446744073709551615", kMax},
           {"3.99", 3},
           {"-3.99", -3},
           {"1e300", kMax},
           {"-1e300", kMin},
           {R"("-12")", -12},
           {R"("+12")", 12},
           {R"("12 ")", 0},
           {R"("99999999999999999999")", 0},
           {"true", 0},
           {"null", 0},
           {"[1]", 0},
       }) {
    auto v = base::ParseJSON(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(num(*v), c.want) << c.json;
  }
  // Parsing with kText keeps the digits as written. These 24 digits do not fit an int64, so the
  // exact reading fails and the double saturates.
  auto kept = base::ParseJSON("123456789012345678901234", {.numbers = base::Numbers::kText});
  ASSERT_TRUE(kept);
  EXPECT_EQ(num(*kept), kMax);
}

TEST(DecodeTest, AutoLocalPort) {
  struct Case {
    std::string spec;
    std::int64_t port, want;
  };
  // In order: 3000 + 10000 = 13000 is used; 66000 is above 65535 and 0 is below 1, so both fall
  // back to 3000, as does the sum that overflows int64. An explicit localPort of 0 beats the
  // offset, and a disabled rule without one still gets 3000 + 5.
  for (const Case& c : std::vector<Case>{
           {R"({"autoForward":{"portOffset":10000}})", 3000, 13000},
           {R"({"autoForward":{"portOffset":63000}})", 3000, 3000},
           {R"({"autoForward":{"portOffset":-3000}})", 3000, 3000},
           {R"({"autoForward":{"portOffset":9223372036854775807}})", 3000, 3000},
           {R"({"autoForward":{"portOffset":5,"ports":[{"port":3000,"localPort":0}]}})", 3000, 0},
           {R"({"autoForward":{"portOffset":5,"ports":[{"port":3000,"enabled":false}]}})", 3000, 3005},
       }) {
    EXPECT_EQ(DecodeSpec(c.spec).autoLocalPort(c.port), c.want) << c.spec;
  }
}

TEST(DecodeTest, SortIsStableInByteOrder) {
  // The tag goes into MatchName because Key() does not include it, so two bindings with equal keys
  // can be told apart after sorting.
  auto named = [](std::string ns, std::string name, std::string tag) {
    Binding b;
    b.Namespace = std::move(ns);
    b.Name = std::move(name);
    b.MatchName = std::move(tag);
    return b;
  };
  std::vector<Binding> list = {named("team", "web", "first"), named("team", "Web", ""),
                               named("team", "host-access:dev", ""), named("team", "web", "second"),
                               named("a", "z", "")};
  SortBindings(list);
  std::vector<std::string> order;
  for (const Binding& b : list) order.push_back(b.Key() + "#" + b.MatchName);
  // Upper case sorts before lower case in ASCII, so "Web" comes ahead of "host-access:dev" and
  // "web". The two "team/web" entries keep their input order, first then second, which an unstable
  // sort would not guarantee.
  EXPECT_THAT(order, ElementsAre("a/z#", "team/Web#", "team/host-access:dev#", "team/web#first",
                                 "team/web#second"));
}

}  // namespace
}  // namespace qm::bindings
