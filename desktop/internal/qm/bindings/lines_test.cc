// Busy keys, and which of a binding's entries the daemon's reports belong
// to: static ports, automatic forwarding, dropped forwards.
#include "desktop/internal/qm/bindings/lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::bindings {
namespace {

// The line id goes into the key unescaped, so the bars inside a socket path survive; a decision
// word takes the same route.
TEST(LinesTest, BusyKeys) {
  EXPECT_EQ(BusyKey("team/dev"), "binding:team/dev");
  EXPECT_EQ(LineBusyKey("team/dev", "dev|socket|/a|b"), "binding:team/dev|dev|socket|/a|b");
  EXPECT_EQ(LineBusyKey("team/dev", "forwardAll"), "binding:team/dev|forwardAll");
}

TEST(LinesTest, StaticPortIDs) {
  Binding b;
  b.Name = "b";
  // The second entry is disabled but still makes remote 3000 ambiguous, so both entries for 3000
  // carry their local port. Remote 4000 occurs once and needs no suffix.
  b.Ports = {{3000, 3000, true}, {3000, 3001, false}, {4000, 4001, true}};
  EXPECT_EQ(staticPortID(b, b.Ports[0]), "b|port|3000:3000");
  EXPECT_EQ(staticPortID(b, b.Ports[1]), "b|port|3000:3001");
  EXPECT_EQ(staticPortID(b, b.Ports[2]), "b|port|4000");
  // Two entries of the same pair are one line.
  b.Ports = {{3000, 3001, true}, {3000, 3001, true}};
  EXPECT_EQ(staticPortID(b, b.Ports[1]), "b|port|3000");
}

// A binding with a static port 8080 to 9000, one 5000 the daemon picks,
// and automatic forwarding of every port with an offset of 10000.
Binding Mixed() {
  // Under the offset the automatic local port of 5000 is 15000, which the cases below set against
  // other local ports. The entry for 7000 is disabled and serves to show that such entries account
  // for nothing.
  Binding b;
  b.Name = "web";
  b.Ports = {{8080, 9000, true}, {5000, 0, true}, {7000, 7001, false}};
  b.ForwardAll = true;
  b.PortOffset = 10000;
  return b;
}

// Origin, wanted port and DaemonSelected stay at their defaults, so matching must rely on the port
// numbers alone until a case sets one of them.
Forward Tcp(std::int64_t remote, std::int64_t local) {
  return Forward{
      .Kind = "tcp", .Workstation = "team/dev", .RemotePort = remote, .LocalPort = local};
}

// The cases go through the checks of matchesTCPForward: origin and remote port first, then the
// daemon's own hints, then the local port, and last the rules for an entry whose local port the
// daemon picks.
TEST(LinesTest, MatchesTCPForward) {
  const Binding mixed = Mixed();
  Binding not_covered = mixed;
  // The disabled rule overrides ForwardAll for 5000. No automatic forward competes any more, so
  // even 15000 is credited to the static entry.
  not_covered.AutoRules[5000] = AutoRule{.Enabled = false};
  Binding also_pinned = mixed;
  // With 5000 to 5001 pinned as well, a forward on 5001 belongs to that entry and not to the one
  // the daemon picks for.
  also_pinned.Ports.push_back({5000, 5001, true});

  // Takes the forward by value, so each case changes its own copy.
  auto with = [](Forward f, auto change) {
    change(f);
    return f;
  };
  struct Case {
    std::string name;
    const Binding* b;
    std::int64_t remote, wanted;
    Forward f;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"same pair", &mixed, 8080, 9000, Tcp(8080, 9000), true},
           {"other remote", &mixed, 8080, 9000, Tcp(8081, 9000), false},
           {"an automatic origin never", &mixed, 8080, 9000,
            with(Tcp(8080, 9000), [](Forward& f) { f.Origin = "auto"; }), false},
           {"other local", &mixed, 8080, 9000, Tcp(8080, 9001), false},
           {"daemon-selected serves a picked port", &mixed, 5000, 0,
            with(Tcp(5000, 40000), [](Forward& f) { f.DaemonSelected = true; }), true},
           {"daemon-selected never a wanted one", &mixed, 8080, 9000,
            with(Tcp(8080, 9000), [](Forward& f) { f.DaemonSelected = true; }), false},
           {"wanted port reported wins over the local one", &mixed, 8080, 9000,
            with(Tcp(8080, 40000), [](Forward& f) { f.WantedLocalPort = 9000; }), true},
           {"wanted port reported for another entry", &mixed, 8080, 9000,
            with(Tcp(8080, 9000), [](Forward& f) { f.WantedLocalPort = 9001; }), false},
           {"picked: the automatic port is not ours", &mixed, 5000, 0, Tcp(5000, 15000), false},
           {"picked: any other port is", &mixed, 5000, 0, Tcp(5000, 40000), true},
           {"picked, rule off: even the automatic port", &not_covered, 5000, 0, Tcp(5000, 15000),
            true},
           {"picked: another static port names the pair", &also_pinned, 5000, 0, Tcp(5000, 5001),
            false},
       }) {
    EXPECT_EQ(matchesTCPForward(*c.b, c.remote, c.wanted, c.f), c.want) << c.name;
  }
}

// Asks both questions of each forward, because they are not exact opposites: an origin settles
// isAutoTCPForward without a look at the static ports.
TEST(LinesTest, StaticPortForAndAutomaticForwards) {
  const Binding b = Mixed();
  struct Case {
    std::string name;
    Forward f;
    std::optional<StaticPort> port;
    bool automatic;
  };
  // No static port has remote 6000, and 16000 is just where the offset would put it, so only the
  // origin keeps this forward from counting as automatic.
  Forward static_origin = Tcp(6000, 16000);
  static_origin.Origin = "static";
  // The reverse: the ports equal the static pair 8080 to 9000 exactly, yet the origin makes the
  // forward automatic and staticPortFor finds no entry.
  Forward auto_origin = Tcp(8080, 9000);
  auto_origin.Origin = "auto";
  for (const Case& c : std::vector<Case>{
           {"static port", Tcp(8080, 9000), StaticPort{8080, 9000, true}, false},
           {"picked static port", Tcp(5000, 40000), StaticPort{5000, 0, true}, false},
           {"automatic port", Tcp(5000, 15000), std::nullopt, true},
           {"a disabled entry serves nothing", Tcp(7000, 7001), std::nullopt, true},
           {"a static origin is believed", static_origin, std::nullopt, false},
           {"an automatic origin is believed", auto_origin, std::nullopt, true},
       }) {
    EXPECT_EQ(staticPortFor(b, c.f), c.port) << c.name;
    EXPECT_EQ(isAutoTCPForward(b, c.f), c.automatic) << c.name;
  }
}

// Without an origin, only an enabled entry with the same remote and wanted port makes a drop
// static. Remote 8080 wanting 18080, its port under the offset, is therefore automatic although
// 8080 has a static entry.
TEST(LinesTest, AutomaticDrops) {
  const Binding b = Mixed();
  struct Case {
    std::string name;
    Dropped d;
    bool want;
  };
  // The two origin cases contradict the port pairs on purpose: auto is given with the pair of a
  // static entry, static with ports that no entry names.
  for (const Case& c : std::vector<Case>{
           {"an enabled static pair",
            {.Kind = "tcp", .RemotePort = 8080, .WantedLocalPort = 9000},
            false},
           {"a disabled static pair",
            {.Kind = "tcp", .RemotePort = 7000, .WantedLocalPort = 7001},
            true},
           {"no static pair", {.Kind = "tcp", .RemotePort = 8080, .WantedLocalPort = 18080}, true},
           {"origin auto",
            {.Kind = "tcp", .RemotePort = 8080, .WantedLocalPort = 9000, .Origin = "auto"},
            true},
           {"origin static",
            {.Kind = "tcp", .RemotePort = 1, .WantedLocalPort = 2, .Origin = "static"},
            false},
       }) {
    EXPECT_EQ(isAutoTCPDrop(b, c.d), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qm::bindings
