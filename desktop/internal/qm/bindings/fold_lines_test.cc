// Lines, fixes, holders, overrides and the added-lines order.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "desktop/internal/qm/bindings/fold.h"
#include "desktop/internal/qm/bindings/lines.h"

namespace qm::bindings {
namespace {

// The reports below name their workstation "team/dev", which has to equal this one's Key() or no
// entry would find its report.
const Workstation dev{.Namespace = "team", .Name = "dev"};
constexpr std::string_view kMac = "This Mac";

// Fills the decoded fields and the raw object alike, so code reading either sees the same name and
// selector. Enabled is left at its default, which the tests rely on being true.
Binding named(std::string name, std::string ws) {
  Binding b;
  b.Namespace = "team";
  b.Name = std::move(name);
  b.MatchName = std::move(ws);
  b.object.Metadata.Name = b.Name;
  b.object.Metadata.Namespace = b.Namespace;
  b.object.Spec = {{"workstationSelector", {{"matchName", b.MatchName}}}};
  return b;
}

// A chooser that hands out ports above want from a fixed set of free ones.
PortChooser freeAbove(std::set<std::int64_t> free) {
  // Shared through a pointer because a std::function may be copied; every copy must see the ports
  // already handed out, or two fixes could get the same one.
  auto chosen = std::make_shared<std::set<std::int64_t>>();
  return [free, chosen](std::int64_t want) -> std::int64_t {
    // The set is sorted, so the lowest unused port above want is returned: with {3001, 3002},
    // asking twice from 3000 gives 3001 and then 3002.
    for (std::int64_t p : free) {
      if (p > want && !chosen->contains(p)) {
        chosen->insert(p);
        return p;
      }
    }
    return 0;
  };
}

// By default no binding is known and no port is free, so a test gets a move only if it passes its
// own chooser.
std::vector<Line> lines(const Binding& b, const Workstation& w = dev, const ByKey& byKey = {},
                        const PortChooser& next = freeAbove({})) {
  return linesOf(b, w, false, byKey, kMac, next);
}

// The spec asks for local port 0 and nothing was dropped, so portRule falls through to the
// forward's 49152, and every text is built from that number.
TEST(FoldLinesTest, StaticPortPickedByTheDaemonIsLive) {
  Binding b = named("dev", "dev");
  b.Ports = {{.Remote = 8080, .Local = 0}};
  b.Status.Forwards = {{.Kind = "tcp",
                        .Workstation = "team/dev",
                        .RemotePort = 8080,
                        .LocalPort = 49152,
                        .Active = true,
                        .DaemonSelected = true}};
  const auto got = lines(b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "dev|port|8080");
  EXPECT_EQ(got[0].Port, 49152);
  EXPECT_EQ(got[0].Local, "localhost:49152");
  EXPECT_TRUE(got[0].Working);
  EXPECT_TRUE(got[0].CanOpen);
  EXPECT_EQ(got[0].DetailText, "Open localhost:49152 on this Mac to reach it.");
  EXPECT_EQ(got[0].PillLabel, "Forward dev:8080 to localhost:49152");
  EXPECT_EQ(got[0].DetailTitle, "dev:8080 \u2192 localhost:49152");
}

// The forward keeps the remote number 8080 although the static entry asks for 0, and it is not
// marked as chosen by the daemon. It is credited to the automatic line alone; the static line
// remains, but is not working.
TEST(FoldLinesTest, ForwardAsIsBelongsToTheAutomaticLine) {
  Binding b = named("dev", "dev");
  b.ForwardAll = true;
  b.Ports = {{.Remote = 8080, .Local = 0}};
  b.Status.Forwards = {{.Kind = "tcp",
                        .Workstation = "team/dev",
                        .RemotePort = 8080,
                        .LocalPort = 8080,
                        .Active = true}};
  const auto got = lines(b);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ID, "dev|port|8080");
  EXPECT_FALSE(got[0].Working);
  EXPECT_EQ(got[1].ID, "dev|auto|8080");
  EXPECT_TRUE(got[1].Working);
  EXPECT_EQ(got[1].Local, "localhost:8080");
}

// Follows one taken line through all of its texts. The drop names no holder, so the wording falls
// back to another program.
TEST(FoldLinesTest, TakenByAnotherProgram) {
  Binding b = named("dev", "dev");
  b.Ports = {{.Remote = 3000, .Local = 3000}};
  b.Status.Dropped = {{.Kind = "tcp",
                       .Workstation = "team/dev",
                       .RemotePort = 3000,
                       .WantedLocalPort = 3000,
                       .Reason = "address already in use",
                       .Taken = true}};
  // Of the two free ports, the lowest above 3000 is proposed.
  const auto got = lines(b, dev, {}, freeAbove({3001, 3002}));
  ASSERT_EQ(got.size(), 1u);
  const Line& l = got[0];
  EXPECT_EQ(l.State, "taken");
  EXPECT_EQ(l.Pill, "Taken");
  EXPECT_EQ(l.DetailText, "Waiting for a free port on this Mac.");
  ASSERT_TRUE(l.Fix);
  EXPECT_EQ(l.Fix->Holder, "used by another program");
  EXPECT_TRUE(l.Fix->CanMove);
  EXPECT_EQ(l.Fix->Use, 3001);
  EXPECT_EQ(l.Fix->UseLabel, "Use localhost:3001 instead");
  EXPECT_EQ(l.Fix->Title, "localhost:3000 is taken");
  EXPECT_EQ(l.Fix->StopLabel, "Stop forwarding :3000 from dev");
  // The daemon's reason is appended as a sentence of its own, with a capital and a full stop
  // added.
  EXPECT_EQ(l.Fix->Sentence,
            "Another program on this Mac already uses it, so dev:3000 is waiting. Address "
            "already in use.");
  EXPECT_EQ(l.PillTitle, "Taken: localhost:3000 is used by another program. Click for options");
  // Without a named holder there is nobody to take the port from, and a taken line is not working,
  // so neither override case applies.
  EXPECT_FALSE(l.Override);
}

// Nowhere to move: no "Use localhost:0".
TEST(FoldLinesTest, NoFreePortLeftOffersNoMove) {
  Binding b = named("dev", "dev");
  b.Ports = {{.Remote = 3000, .Local = 3000}};
  b.Status.Dropped = {{.Kind = "tcp",
                       .Workstation = "team/dev",
                       .RemotePort = 3000,
                       .WantedLocalPort = 3000,
                       .Taken = true}};
  // The default chooser returns 0, which must turn the move off and leave its label empty.
  const auto got = lines(b);
  ASSERT_TRUE(got[0].Fix);
  EXPECT_FALSE(got[0].Fix->CanMove);
  EXPECT_EQ(got[0].Fix->Use, 0);
  EXPECT_EQ(got[0].Fix->UseLabel, "");
  // No reason from the daemon: the sentence ends at its own full stop.
  EXPECT_EQ(got[0].Fix->Sentence,
            "Another program on this Mac already uses it, so dev:3000 is waiting.");
}

TEST(FoldLinesTest, TakenSocketCannotMove) {
  Binding b = named("dev", "dev");
  b.Sockets = {{.Remote = "/var/run/docker.sock", .Local = "/home/me/.quarrymint/dev/docker.sock"}};
  b.Status.Dropped = {{.Kind = "unix",
                       .Workstation = "team/dev",
                       .RemotePath = "/var/run/docker.sock",
                       .Reason = "path exists",
                       .Taken = true}};
  // Port 1 is above the line's port 0, so the chooser would hand it out if it were asked. Use
  // staying 0 shows that it is not asked for a socket.
  const auto got = lines(b, dev, {}, freeAbove({1}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Remote, "docker.sock");
  EXPECT_EQ(got[0].Local, "~/\u2026/dev/docker.sock");
  EXPECT_EQ(got[0].LocalKind, "socket");
  EXPECT_EQ(got[0].Port, 0);
  ASSERT_TRUE(got[0].Fix);
  EXPECT_FALSE(got[0].Fix->CanMove);
  EXPECT_EQ(got[0].Fix->Use, 0);
  EXPECT_EQ(got[0].Fix->Holder, "used by something else");
  EXPECT_TRUE(got[0].Fix->Sentence.starts_with("Something on this Mac already holds that path"));
}

// The holder binding of a reserved port: "reserved for", and an offer to
// take the port back.
TEST(FoldLinesTest, ReservedByAnotherBindingOffersOverride) {
  // The holder only reserves the port and reports no forward, which leads to the "reserved for"
  // wording and to a note about its next start. The reservation has no origin, so "static" is
  // derived from the holder's port 3000.
  Binding holder = named("api", "api");
  holder.Ports = {{.Remote = 3000, .Local = 3000}};
  holder.Status.ReservedPorts = {
      {.Workstation = "team/api", .LocalPort = 3000, .RemotePort = 3000}};
  // The port is put in the raw spec as well as in Ports, so the two agree when the offer checks
  // that the holder can move.
  holder.object.Spec["ports"] =
      nlohmann::json::array({{{"remotePort", 3000}, {"localPort", 3000}}});
  Binding b = named("dev", "dev");
  b.Ports = {{.Remote = 3000, .Local = 3000}};
  b.Status.Dropped = {{.Kind = "tcp",
                       .Workstation = "team/dev",
                       .RemotePort = 3000,
                       .WantedLocalPort = 3000,
                       .Taken = true,
                       .HeldBy = "team/api",
                       .HeldByWorkstation = "team/api"}};
  // The keys must equal each binding's Key(): fixFor finds the holder by the drop's HeldBy, and
  // the asking binding is recognised as itself.
  const ByKey byKey{{"team/api", &holder}, {"team/dev", &b}};
  const auto got = lines(b, dev, byKey, freeAbove({3005}));
  ASSERT_TRUE(got[0].Fix);
  EXPECT_EQ(got[0].Fix->Holder, "reserved for api");
  EXPECT_EQ(got[0].Fix->Sentence,
            "localhost:3000 is reserved for api on this Mac, so dev:3000 is waiting.");
  ASSERT_TRUE(got[0].Override);
  EXPECT_EQ(got[0].Override->Port, 3000);
  EXPECT_EQ(got[0].Override->Note,
            "localhost:3000 moves from api to dev. api uses another port when it starts.");
  EXPECT_EQ(got[0].Override->Holder, "team/api");
  EXPECT_EQ(got[0].Override->HolderRemote, 3000);
  EXPECT_EQ(got[0].Override->HolderOrigin, "static");
}

// There is no drop here: dev works on 3001 but wanted 3000. The offer comes from a search of all
// other bindings, which finds api's live forward on 3000, so api has to move now.
TEST(FoldLinesTest, WorkingOnAnotherPortOffersTheWantedOne) {
  Binding holder = named("api", "api");
  holder.ForwardAll = true;
  holder.object.Spec["autoForward"] = {{"forwardAll", true}};
  holder.Status.Forwards = {{.Kind = "tcp",
                             .Workstation = "team/api",
                             .RemotePort = 3000,
                             .LocalPort = 3000,
                             .Origin = "auto",
                             .Active = true}};
  Binding b = named("dev", "dev");
  b.ForwardAll = true;
  b.Status.Forwards = {{.Kind = "tcp",
                        .Workstation = "team/dev",
                        .RemotePort = 3000,
                        .LocalPort = 3001,
                        .WantedLocalPort = 3000,
                        .Origin = "auto",
                        .Active = true}};
  const ByKey byKey{{"team/api", &holder}, {"team/dev", &b}};
  // No chooser is passed, as a working line gets no fix and needs no free port.
  const auto got = lines(b, dev, byKey);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].DetailText, "Port 3000 was taken on this Mac, so this opens at localhost:3001.");
  ASSERT_TRUE(got[0].Override);
  EXPECT_EQ(got[0].Override->Note,
            "localhost:3000 moves from api to dev. api moves to another port now.");
  EXPECT_EQ(got[0].Override->HolderOrigin, "auto");
}

// The drop says taken and names a holder, but the disabled binding comes first: the line reads as
// disabled and gets neither a fix nor an offer.
TEST(FoldLinesTest, DisabledBindingIsReadOnlyWithoutFix) {
  Binding b = named("dev", "dev");
  b.Enabled = false;
  b.Ports = {{.Remote = 3000, .Local = 3000}};
  b.Status.Dropped = {{.Kind = "tcp",
                       .Workstation = "team/dev",
                       .RemotePort = 3000,
                       .WantedLocalPort = 3000,
                       .Taken = true,
                       .HeldBy = "team/api"}};
  const auto got = lines(b);
  EXPECT_EQ(got[0].State, "disabled");
  EXPECT_TRUE(got[0].ReadOnly);
  EXPECT_EQ(got[0].PillTitle, "dev is off, so its ports are disabled");
  EXPECT_EQ(got[0].DetailText, "dev is off.");
  EXPECT_FALSE(got[0].Fix);
  EXPECT_FALSE(got[0].Override);
}

// Runs one binding against a stopped and a running workstation to show which text wins. The drop
// is not marked taken, so its line stays enabled.
TEST(FoldLinesTest, DetailTexts) {
  Workstation stopped = dev;
  stopped.Stopped = true;
  Binding b = named("dev", "dev");
  b.Ports = {{.Remote = 3000, .Local = 3000}, {.Remote = 4000, .Local = 4000, .Enabled = false}};
  b.Reverse = {{.Remote = 5432, .Local = 5432}};
  b.Status.Dropped = {{.Kind = "tcp",
                       .Workstation = "team/dev",
                       .RemotePort = 3000,
                       .WantedLocalPort = 3000,
                       .Reason = "not yet"}};
  // Being stopped hides the drop's reason. The three lines are the two static ports, then the
  // reverse one.
  auto got = lines(b, stopped);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].DetailText, "dev is stopped. This opens when it runs.");
  EXPECT_FALSE(got[0].Working);

  got = lines(b);
  // The reason is shown word for word here, unlike in a fix, where it gets a capital and a full
  // stop.
  EXPECT_EQ(got[0].DetailText, "not yet");
  EXPECT_EQ(got[1].DetailText, "Switched off. Turn it on to forward this port.");
  EXPECT_EQ(got[1].PillTitle, "Click to enable");
  // For a reverse port the local side is the service being reached, so the title runs from this
  // computer to the workstation.
  const Line& rev = got[2];
  EXPECT_EQ(rev.Direction, "in");
  EXPECT_EQ(rev.Local, "localhost:5432");
  EXPECT_EQ(rev.LocalKind, "service");
  EXPECT_EQ(rev.PillLabel, "Let dev reach localhost:5432");
  EXPECT_EQ(rev.DetailTitle, "localhost:5432 on this Mac \u2192 dev:5432");
  EXPECT_EQ(rev.DetailText, "Inside dev, 127.0.0.1:5432 reaches this service on this Mac.");
}

// A rule that switches a port off still gets a line, so that the user can switch it on again.
TEST(FoldLinesTest, AutomaticRules) {
  Binding b = named("dev", "dev");
  b.AutoRules[5000] = {.Enabled = false};
  // Its local port equals an enabled static port of the same remote: no
  // automatic line while the daemon reports nothing.
  b.AutoRules[6000] = {.Enabled = true};
  // Remote 6000 with local 6000 is the same pair the rule for 6000 would produce, so only the
  // static line is listed for it.
  b.Ports = {{.Remote = 6000, .Local = 6000}};
  const auto got = lines(b);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ID, "dev|port|6000");
  EXPECT_EQ(got[1].ID, "dev|auto|5000");
  EXPECT_EQ(got[1].State, "disabled");
}

// Covers a plain path, a trailing slash, a path of slashes only, and a name without any slash.
TEST(FoldLinesTest, SocketRemoteElement) {
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {"/var/run/docker.sock", "docker.sock"}, {"/a/b/", "b"}, {"///", "/"}, {"plain", "plain"}};
  for (const auto& c : cases) {
    Binding b = named("dev", "dev");
    b.Sockets = {{.Remote = c.path, .Local = "/tmp/x.sock"}};
    EXPECT_EQ(lines(b)[0].Remote, c.want) << c.path;
  }
}

// The cases run in order of preference: workstation, then binding, then a general word that
// depends on whether a path or a port is held.
TEST(FoldLinesTest, HolderName) {
  const struct {
    Dropped d;
    std::string want;
  } cases[] = {
      {{.HeldBy = "team/api", .HeldByWorkstation = "team/api-ws"}, "api-ws"},
      {{.HeldBy = "team/api"}, "binding api"},
      {{.Kind = "unix"}, "something else"},
      {{.Kind = "reverse-unix"}, "something else"},
      {{.Kind = "tcp"}, "another program"},
  };
  for (const auto& c : cases) EXPECT_EQ(holderName(c.d), c.want) << c.want;
}

// Each binding does hold the port asked about, so the refusals come from the rules and not from an
// empty search: port 0 is no port, lab selects by labels and has no MatchName, and the other is a
// host access.
TEST(FoldLinesTest, OverrideRefusals) {
  Binding labels = named("lab", "");
  labels.MatchLabels = std::map<std::string, std::string>{{"a", "b"}};
  labels.Status.ReservedPorts = {{.Workstation = "team/x", .LocalPort = 3000, .RemotePort = 3000}};
  Binding access = named("host-access:x", "x");
  access.HostAccess = true;
  access.Status.ReservedPorts = {{.Workstation = "team/x", .LocalPort = 4000, .RemotePort = 4000}};
  const ByKey byKey{{"team/lab", &labels}, {"team/host-access:x", &access}};
  EXPECT_FALSE(overrideFor(byKey, 0, "", "", "team/dev", "dev"));
  EXPECT_FALSE(overrideFor(byKey, 3000, "", "", "team/dev", "dev"));
  EXPECT_FALSE(overrideFor(byKey, 4000, "", "", "team/dev", "dev"));
  // The binding asking is never its own holder.
  EXPECT_FALSE(overrideFor(byKey, 3000, "", "", "team/lab", "dev"));
}

// The lines carry only ids, since nothing else takes part in the ordering.
TEST(FoldLinesTest, AddedLast) {
  std::vector<Line> ls(3);
  ls[0].ID = "a";
  ls[1].ID = "b";
  ls[2].ID = "c";
  const auto ids = [](const std::vector<Line>& v) {
    std::string out;
    for (const Line& l : v) out += l.ID;
    return out;
  };
  EXPECT_EQ(ids(addedLast(ls, {})), "abc");
  // c ranks 1, a ranks 2 and b, not listed, ranks 0, hence "bca".
  EXPECT_EQ(ids(addedLast(ls, {"c", "a"})), "bca");
  // An id listed twice takes its later place.
  EXPECT_EQ(ids(addedLast(ls, {"a", "c", "a"})), "bca");
  // An id that matches no line is ignored, and the order stays as it was.
  EXPECT_EQ(ids(addedLast(ls, {"gone"})), "abc");
}

}  // namespace
}  // namespace qm::bindings
