// The forward checks and the used-port set, over bindings decoded from
// daemon objects.
#include "desktop/internal/qm/bindings/forwards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/api/domain.h"

namespace qm::bindings {
namespace {

using ::testing::ElementsAre;

// A bare member without braces, so that a case can use it alone or after other status members.
// ForwardsPort counts a binding only when its status is read; the same spec with an empty status
// comes out false.
constexpr const char* kReady = R"("conditions":[{"type":"Ready","status":"True"}])";

// Uses EXPECT because the ASSERT macros need a function returning void. A failed decode prints the
// text and the test continues with whatever the object holds.
Binding Parse(const std::string& text) {
  api::Object o;
  EXPECT_TRUE(api::DecodeObject(text, &o)) << text;
  return Decode(o);
}

// A binding in namespace team with this spec and status.
Binding Named(const std::string& name, const std::string& spec, const std::string& status) {
  // The arguments are spliced in as raw JSON: spec and status must be complete objects, and name
  // is not escaped.
  return Parse(R"({"metadata":{"name":")" + name + R"(","namespace":"team"},"spec":)" + spec +
               R"(,"status":)" + status + "}");
}

// The daemon reports in the cases below refer to this workstation as team/dev.
Workstation Dev() { return Workstation{.Namespace = "team", .Name = "dev"}; }

// Checks which workstations a selector reaches. The labelled workstation carries only tier, so a
// selector with an empty zone is met by the label's absence, while a selector with no labels at
// all reaches nobody.
TEST(ForwardsTest, Targets) {
  Workstation labelled = Dev();
  labelled.Labels = {{"tier", "web"}};
  Workstation bound = Dev();
  // This covers the workstation's side of node binding. The case with the reason NodeBoundByName
  // uses an unbound Dev instead, which shows that the daemon's word is enough by itself.
  bound.NodeBound = true;
  Workstation elsewhere = Dev();
  elsewhere.Namespace = "other";
  struct Case {
    std::string name, spec, status;
    Workstation w;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"by name", R"({"workstationSelector":{"matchName":"dev"}})", "{}", Dev(), true},
           {"other namespace", R"({"workstationSelector":{"matchName":"dev"}})", "{}", elsewhere, false},
           {"node bound workstation", R"({"workstationSelector":{"matchName":"dev"}})", "{}", bound, false},
           {"daemon says node bound",
            R"({"workstationSelector":{"matchName":"dev"}})",
            R"({"conditions":[{"type":"Ready","status":"False","reason":"NodeBoundByName"}]})", Dev(), false},
           {"labels match", R"({"workstationSelector":{"matchLabels":{"tier":"web"}}})", "{}", labelled, true},
           {"an empty label matches a missing one",
            R"({"workstationSelector":{"matchLabels":{"tier":"web","zone":""}}})", "{}", labelled, true},
           {"labels differ", R"({"workstationSelector":{"matchLabels":{"tier":"db"}}})", "{}", labelled, false},
           {"empty labels serve nobody", R"({"workstationSelector":{"matchLabels":{}}})", "{}", labelled, false},
           {"no selector", R"({})", "{}", Dev(), false},
       }) {
    // The binding is called b, unlike the workstation, so a match can come only from the selector
    // and not from the binding's own name.
    EXPECT_EQ(targets(Named("b", c.spec, c.status), c.w), c.want) << c.name;
  }
}

// The baseline is a ready binding that forwards all ports of dev, so 3000 arrives as 3000.
// Refusals come from three stages: the workstation or port itself, the daemon's reports, and the
// walk over the enabled bindings. The other true cases mark the borders: a reservation of dev's
// own 3000 at 3000, a disabled claim, and a static port to the same number.
TEST(ForwardsTest, ForwardsPort) {
  const std::string own_auto = R"({"workstationSelector":{"matchName":"dev"},"autoForward":{"forwardAll":true}})";
  const Binding own = Named("dev", own_auto, std::string("{") + kReady + "}");
  // Same namespace and name as Dev, so the Shared flag alone turns the baseline answer to false.
  Workstation shared = Dev();
  shared.Shared = true;
  struct Case {
    std::string name;
    std::vector<Binding> list;
    Workstation w;
    std::int64_t port;
    bool want;
  };
  // In the case where another binding claims the port, x sends its port 22 to local 3000. It
  // stands second in the list and has an empty status, yet it overturns the match already found in
  // own, because claims are checked before Status.Read. With an offset of 1, port 3000 would land
  // on 3001, so it does not count as forwarded under its own number.
  for (const Case& c : std::vector<Case>{
           {"own binding forwards all", {own}, Dev(), 3000, true},
           {"port 0", {own}, Dev(), 0, false},
           {"shared workstation", {own}, shared, 3000, false},
           {"not ready yet", {Named("dev", own_auto, "{}")}, Dev(), 3000, false},
           {"disabled binding", {Named("dev", R"({"enabled":false,"workstationSelector":{"matchName":"dev"},"autoForward":{"forwardAll":true}})",
                                       std::string("{") + kReady + "}")}, Dev(), 3000, false},
           {"not connected",
            {Named("dev", own_auto, R"({"conditions":[{"type":"Ready","status":"False","reason":"NotConnected"}]})")},
            Dev(), 3000, false},
           {"daemon forwards it to another port",
            {Named("dev", own_auto,
                   std::string(R"({"bindings":[{"kind":"tcp","workstation":"team/dev","remotePort":3000,"localPort":3001}],)") +
                       kReady + "}")},
            Dev(), 3000, false},
           {"another workstation holds the port",
            {own, Named("x", "{}", R"({"reservedPorts":[{"workstation":"team/x","localPort":3000,"remotePort":3000}]})")},
            Dev(), 3000, false},
           {"own reservation of the same port is fine",
            {Named("dev", own_auto,
                   std::string(R"({"reservedPorts":[{"workstation":"team/dev","localPort":3000,"remotePort":3000}],)") +
                       kReady + "}")},
            Dev(), 3000, true},
           {"own forward dropped",
            {Named("dev", own_auto,
                   std::string(R"({"dropped":[{"kind":"tcp","workstation":"team/dev","remotePort":3000,"wantedLocalPort":3000}],)") +
                       kReady + "}")},
            Dev(), 3000, false},
           {"another binding claims the local port",
            {own, Named("x", R"({"workstationSelector":{"matchName":"x"},"ports":[{"remotePort":22,"localPort":3000}]})", "{}")},
            Dev(), 3000, false},
           {"a disabled claim does not count",
            {own, Named("x", R"({"workstationSelector":{"matchName":"x"},"ports":[{"remotePort":22,"localPort":3000,"enabled":false}]})", "{}")},
            Dev(), 3000, true},
           {"offset moves it",
            {Named("dev", R"({"workstationSelector":{"matchName":"dev"},"autoForward":{"forwardAll":true,"portOffset":1}})",
                   std::string("{") + kReady + "}")},
            Dev(), 3000, false},
           {"static port to the same number",
            {Named("dev", R"({"workstationSelector":{"matchName":"dev"},"ports":[{"remotePort":3000}]})",
                   std::string("{") + kReady + "}")},
            Dev(), 3000, true},
           {"rule turns it off",
            {Named("dev", R"({"workstationSelector":{"matchName":"dev"},"autoForward":{"forwardAll":true,"ports":[{"port":3000,"enabled":false}]}})",
                   std::string("{") + kReady + "}")},
            Dev(), 3000, false},
       }) {
    EXPECT_EQ(ForwardsPort(c.list, c.w, c.port), c.want) << c.name;
  }
}

TEST(ForwardsTest, Watches) {
  const std::optional<std::vector<devicestatus::WorkstationScope>> scopes =
      std::vector<devicestatus::WorkstationScope>{{"cloud", "team"}};
  // An empty list that was read differs from nullopt: the first answers no, the second unknown.
  const std::optional<std::vector<devicestatus::WorkstationScope>> read_empty =
      std::vector<devicestatus::WorkstationScope>{};
  // An empty origin matches a scope by namespace alone; with an origin given, both must agree, so
  // lab fails below.
  EXPECT_EQ(Watches(scopes, "", "team"), "yes");
  EXPECT_EQ(Watches(scopes, "cloud", "team"), "yes");
  EXPECT_EQ(Watches(scopes, "lab", "team"), "no");
  EXPECT_EQ(Watches(std::nullopt, "", "team"), "unknown");
  EXPECT_EQ(Watches(read_empty, "", "team"), "no");
  // An empty namespace stays unknown, whereas the namespace local and the origin self are answered
  // yes without any scope list.
  EXPECT_EQ(Watches(std::nullopt, "", ""), "unknown");
  EXPECT_EQ(Watches(std::nullopt, "cloud", "local"), "yes");
  EXPECT_EQ(Watches(std::nullopt, "self", "team"), "yes");
}

// Checks the refusals that come before ForwardsPort, and the fields carried over into the
// Workstation. The single binding would forward port 3000 of team/dev, so each false stems from
// the workstation object or its origin.
TEST(ForwardsTest, CallbackForwarded) {
  const std::vector<Binding> list = {
      Named("dev", R"({"workstationSelector":{"matchName":"dev"},"autoForward":{"forwardAll":true}})",
            std::string("{") + kReady + "}")};
  const std::optional<std::vector<devicestatus::WorkstationScope>> scopes =
      std::vector<devicestatus::WorkstationScope>{{"cloud", "team"}};
  // Ownership is settled per origin: this is the subject that counts as the user's own for rows
  // from cloud.
  const termtree::Subjects subjects(termtree::Subjects::Map{{"cloud", "user:ann@example.com"}});
  auto ws = [](const std::string& owner, const std::string& node, const std::string& delivery) {
    api::Object o;
    o.Metadata.Annotations = {{api::DomainKey("subject"), owner}};
    o.Spec = {{"node", node}};
    // configDelivery sits inside delivery because CallbackForwarded reads it by that path.
    o.Status = {{"delivery", {{"configDelivery", delivery}}}};
    return o;
  };
  struct Case {
    std::string name, origin;
    api::Object ws;
    bool want;
  };
  // The node me equals ownNode and passes the node check, but it makes the workstation node bound,
  // so the binding by name does not serve it. The origin self counts as watched without a scope,
  // so its false comes from the pull rule; the same pull delivery from cloud is accepted.
  for (const Case& c : std::vector<Case>{
           {"own workstation", "cloud", ws("user:ann@example.com", "", "push"), true},
           {"on this node", "cloud", ws("user:ann@example.com", "me", ""), false},
           {"on another node", "cloud", ws("user:ann@example.com", "other", ""), false},
           {"someone else's", "cloud", ws("user:bob@example.com", "", ""), false},
           {"not watched", "lab", ws("user:ann@example.com", "", ""), false},
           {"pulled on self", "self", ws("", "", "pull"), false},
           {"pulled from the cloud", "cloud", ws("user:ann@example.com", "", "pull"), true},
       }) {
    EXPECT_EQ(CallbackForwarded(list, scopes, subjects, "me", c.origin, "team", "dev", c.ws, 3000),
              c.want)
        << c.name;
  }
}

// Each local port in the binding has its own number from 8001 to 8008, so a number absent from the
// result shows which entry was left out.
TEST(ForwardsTest, UsedPortsAndNextFree) {
  const Binding b = Named(
      "dev",
      R"({"ports":[{"remotePort":1,"localPort":8001,"enabled":false}],
          "reversePorts":[{"localPort":8002}],
          "autoForward":{"ports":[{"port":2,"localPort":8003,"enabled":false},{"port":3}]}})",
      R"({"bindings":[{"kind":"tcp","localPort":8004},{"kind":"unix","localPort":8005}],
          "reservedPorts":[{"localPort":8006}],
          "dropped":[{"kind":"unix","wantedLocalPort":8007,"attemptedLocalPort":8008}]})");
  const std::set<std::int64_t> used = UsedPorts({b});
  // Missing are 8002, a reverse port, and 8005, a unix forward. The disabled entries 8001 and 8003
  // still count, as do both ports of the unix drop. The rule for port 3 has no local port and adds
  // nothing.
  EXPECT_THAT(used, ElementsAre(8001, 8003, 8004, 8006, 8007, 8008));

  // Records each port handed to free, which proves that used ports are skipped without being
  // probed. It is shared by all the callbacks, so it is cleared between searches.
  std::vector<std::int64_t> probed;
  auto accept_from = [&](std::int64_t first) {
    // first is captured by value because the returned callback outlives the call that received it.
    return [&probed, first](std::int64_t port) {
      probed.push_back(port);
      return port >= first;
    };
  };
  // 8001 is used, so 8002 is the first port probed and is accepted.
  EXPECT_EQ(NextFree(8000, {b}, accept_from(0)), 8002);
  EXPECT_THAT(probed, ElementsAre(8002));
  probed.clear();
  // 8004 is used, 8005 is probed and refused for being below 8006, 8006 to 8008 are used, and 8009
  // is accepted.
  EXPECT_EQ(NextFree(8003, {b}, accept_from(8006)), 8009);
  EXPECT_THAT(probed, ElementsAre(8005, 8009));
  probed.clear();
  // Nothing lies above 65535, so this returns before any probe. The next search probes 65535 alone
  // and is refused, which leaves one entry for both calls.
  EXPECT_EQ(NextFree(65535, {b}, accept_from(0)), 0);
  EXPECT_EQ(NextFree(65534, {b}, accept_from(70000)), 0);
  EXPECT_THAT(probed, ElementsAre(65535));
}

}  // namespace
}  // namespace qm::bindings
