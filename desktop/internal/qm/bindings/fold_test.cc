// Whole rows and pages from the fold.
#include "desktop/internal/qm/bindings/fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "desktop/internal/qm/bindings/fold_test_util.h"
#include "desktop/internal/qm/bindings/lines.h"

namespace qm::bindings {
namespace {

using test::named;
using test::ws;

// A tcp drop whose wanted local port equals its remote port, with no holder named, so panels blame
// another program. Tests where the two ports differ overwrite the fields afterwards.
Dropped takenDrop(std::string key, std::int64_t port) {
  return Dropped{.Kind = "tcp",
                 .Workstation = std::move(key),
                 .RemotePort = port,
                 .WantedLocalPort = port,
                 .Taken = true};
}

// Points into p.Rows, so the page must outlive the result. Gives nullptr when no row has the key;
// callers that dereference at once rely on the row being there.
const Row* rowOf(const Page& p, std::string_view key) {
  for (const Row& r : p.Rows) {
    if (r.Key == key) return &r;
  }
  return nullptr;
}

std::vector<std::string> keys(const Page& p) {
  std::vector<std::string> out;
  for (const Row& r : p.Rows) out.push_back(r.Key);
  return out;
}

TEST(FoldTest, EmptyPage) {
  // With no workstations and no bindings the summary texts are still filled in with zeros, while
  // the filter and the page's taken panel are absent.
  const Page p = Fold(Input{.GOOS = "linux"});
  EXPECT_TRUE(p.Rows.empty());
  EXPECT_EQ(p.AllLine, "0 connected \u00b7 0 on");
  EXPECT_EQ(p.ShowAll, "All 0");
  EXPECT_FALSE(p.Filter);
  EXPECT_FALSE(p.Taken);
}

TEST(FoldTest, WhichWorkstationsGetRowsAndInWhichOrder) {
  Workstation zeta = ws("zeta");
  zeta.Local = true;
  Workstation shared = ws("theirs");
  // Shared and without a binding, so it gets no row at all; lent is shared too but has one, and is
  // listed.
  shared.Shared = true;
  Workstation sharedServed = ws("lent");
  sharedServed.Shared = true;
  const Page p = Fold(Input{
      .GOOS = "darwin",
      .Bindings = {named("ghost", "ghost"), named("lent", "lent")},
      .Workstations = {ws("api", "b"), ws("alpha"), zeta, ws("api", "a"), shared, sharedServed},
  });
  // zeta comes first because it is local, although its name sorts last. The others follow by name:
  // alpha, api, api, ghost, lent. The two api rows are ordered by namespace, a before b, though
  // the input lists b first.
  EXPECT_EQ(keys(p), (std::vector<std::string>{"team/zeta", "team/alpha", "a/api", "b/api",
                                               "team/ghost", "team/lent"}));
  const Row* ghost = rowOf(p, "team/ghost");
  ASSERT_NE(ghost, nullptr);
  // ghost is known only from its binding, so there is no workstation to read: the state falls back
  // to Running, and Here and Shared to false.
  EXPECT_EQ(ghost->WsState, "Running");
  EXPECT_FALSE(ghost->Here);
  EXPECT_FALSE(ghost->Shared);
  EXPECT_EQ(rowOf(p, "team/lent")->Group, "shared");
  EXPECT_EQ(rowOf(p, "team/alpha")->Group, "idle");
}

TEST(FoldTest, StartsOpenAndFilter) {
  for (const std::size_t n : {6, 7, 10, 11}) {
    Input in{.GOOS = "linux"};
    for (std::size_t i = 0; i < n; ++i) in.Workstations.push_back(ws("w" + std::to_string(i)));
    // w0 needs a look: its only port is taken.
    Binding b = named("w0", "w0");
    b.Ports = {{.Remote = 3000, .Local = 3000}};
    b.Status.Dropped = {takenDrop("team/w0", 3000)};
    in.Bindings = {b};
    const Page p = Fold(in);
    ASSERT_EQ(p.Rows.size(), n);
    for (const Row& r : p.Rows) {
      // The limit itself still counts as small, so with exactly CollapseAfter rows all start open.
      // Beyond it only w0 does, because a row that needs a look is opened at every size.
      EXPECT_EQ(r.StartsOpen, n <= CollapseAfter || r.Key == "team/w0") << n << " " << r.Key;
    }
    // The filter appears only once the count is past FilterAfter, not at it.
    EXPECT_EQ(p.Filter, n > FilterAfter) << n;
    EXPECT_EQ(p.NeedsLook, 1);
  }
}

// The input order is labels, a-first, z-generated, and the lines come out in the reverse of it:
// the generated binding leads although its name sorts last, the other own binding follows, and the
// one selecting by label ends the row.
TEST(FoldTest, GeneratedBindingIsPrimaryAndLabelLinesAreReadOnly) {
  Binding a = named("a-first", "dev");
  a.Ports = {{.Remote = 1, .Local = 1}};
  Binding gen = named("z-generated", "dev");
  gen.Generated = true;
  gen.Ports = {{.Remote = 2, .Local = 2}};
  Binding lab = named("labels", "");
  lab.MatchLabels = std::map<std::string, std::string>{{"tier", "web"}};
  lab.Ports = {{.Remote = 3, .Local = 3}};
  Workstation dev = ws("dev");
  dev.Labels = {{"tier", "web"}};
  const Page p = Fold(Input{.Bindings = {lab, a, gen}, .Workstations = {dev}});
  const Row& r = p.Rows.at(0);
  EXPECT_EQ(r.Binding, "z-generated");
  ASSERT_EQ(r.Lines.size(), 3u);
  EXPECT_EQ(r.Lines[0].Binding, "z-generated");
  EXPECT_EQ(r.Lines[1].Binding, "a-first");
  EXPECT_EQ(r.Lines[2].Binding, "labels");
  // A label binding may serve other workstations too, so its line cannot be edited from this row,
  // while own lines stay editable.
  EXPECT_TRUE(r.Lines[2].ReadOnly);
  EXPECT_FALSE(r.Lines[0].ReadOnly);
  EXPECT_EQ(r.ReadOnlyNote,
            "Some lines come from a binding that selects workstations by label. Change those with "
            "qm binding.");
  // The first two lines show their ports, 2 and 1, and the third line is only counted as +1. The
  // collapsed text below counts all three, the read-only one included.
  EXPECT_EQ(r.Chips, (std::vector<std::string>{"2", "1", "+1"}));
  EXPECT_EQ(r.Collapsed, "3 forwards, collapsed");
}

// The status word of an own-binding row, with its lines and callout.
TEST(FoldTest, OwnBindingStatus) {
  // setup edits a plain enabled binding and its workstation, both called dev. The strings are what
  // the row must then show; an empty calloutTone means that there is no callout.
  struct Case {
    std::string name;
    std::function<void(Binding&, Workstation&)> setup;
    std::string word, cls, line, macLine, calloutTone;
  };
  const std::vector<Case> cases = {
      {"not ready", [](Binding& b, Workstation&) { b.Status.Read = false; }, "Waiting", "stopped",
       "Waiting to connect", "Waiting", ""},
      {"forwarding", [](Binding&, Workstation&) {}, "Forwarding", "running", "Forwarding 0 of 0",
       "0 open here", ""},
      {"off, own", [](Binding& b, Workstation&) { b.Enabled = false; }, "Off", "stopped", "Off",
       "Off", ""},
      {"off, shared",
       [](Binding& b, Workstation& w) {
         // Switching off one's own binding gives a bare Off. On a shared workstation, or with the
         // DisabledSeed reason in the next case, the line instead invites turning it on and an
         // info callout is added.
         b.Enabled = false;
         w.Shared = true;
         w.Owner = "user:ann@example.com";
       },
       "Off", "stopped", "Off until you turn it on", "Off", "info"},
      {"off, seeded",
       [](Binding& b, Workstation&) {
         b.Enabled = false;
         b.Status.Reason = "DisabledSeed";
       },
       "Off", "stopped", "Off until you turn it on", "Off", "info"},
      {"stopped beats taken",
       [](Binding& b, Workstation& w) {
         // Both conditions hold at once. Being stopped wins, so the row waits and does not ask for
         // a look at a port that could not be forwarded anyway.
         w.Stopped = true;
         b.Ports = {{.Remote = 3000, .Local = 3000}};
         b.Status.Dropped = {takenDrop("team/dev", 3000)};
       },
       "Waiting", "stopped", "Waiting \u00b7 stopped", "Waiting", "neutral"},
      {"taken",
       [](Binding& b, Workstation&) {
         // The single configured port is dropped, which gives 0 of 1 in Line, whereas MacLine
         // counts the ports that wait.
         b.Ports = {{.Remote = 3000, .Local = 3000}};
         b.Status.Dropped = {takenDrop("team/dev", 3000)};
       },
       "Needs a look", "warn", "Needs a look \u00b7 0 of 1", "1 waiting for a port", ""},
      {"nothing yet", [](Binding& b, Workstation&) { b.Status.Reason = "NoForwards"; },
       "Nothing to forward yet", "info", "Nothing to forward yet", "Nothing yet", ""},
      {"not allowed", [](Binding& b, Workstation&) { b.Status.Reason = "SharedWorkstation"; },
       "Owner hasn't allowed it", "info", "Owner hasn't allowed it", "Not allowed", "info"},
      {"node bound here",
       [](Binding&, Workstation& w) {
         // An own binding on a node-bound workstation forwards nothing, so even an enabled one is
         // reported as not used.
         w.NodeBound = true;
         w.Local = true;
       },
       "Binding not used", "warn", "Binding not used", "Not used", "warn"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that no setup leaks into the next.
    Binding b = named("dev", "dev");
    Workstation w = ws("dev");
    c.setup(b, w);
    const Page p = Fold(Input{.GOOS = "darwin", .Bindings = {b}, .Workstations = {w}});
    ASSERT_EQ(p.Rows.size(), 1u) << c.name;
    const Row& r = p.Rows[0];
    EXPECT_EQ(r.Word, c.word) << c.name;
    EXPECT_EQ(r.Class, c.cls) << c.name;
    EXPECT_EQ(r.Line, c.line) << c.name;
    EXPECT_EQ(r.MacLine, c.macLine) << c.name;
    EXPECT_EQ(r.Callout ? r.Callout->Tone : "", c.calloutTone) << c.name;
  }
}

// Node-bound but not local, with an own binding whose port is also taken. That the binding is of
// no use here outranks the taken port.
TEST(FoldTest, NodeBoundRowCannotBeEdited) {
  Binding b = named("dev", "dev");
  b.Ports = {{.Remote = 3000, .Local = 3000}};
  b.Status.Dropped = {takenDrop("team/dev", 3000)};
  Workstation w = ws("dev");
  w.NodeBound = true;
  const Page p = Fold(Input{.Bindings = {b}, .Workstations = {w}});
  const Row& r = p.Rows[0];
  EXPECT_FALSE(r.CanEdit);
  EXPECT_FALSE(r.CanSwitch);
  // The row still asks for a look, as the binding should be deleted, even though it can be neither
  // edited nor switched.
  EXPECT_TRUE(r.NeedsLook);
  EXPECT_EQ(r.Callout->Text,
            "dev runs on another computer, so a binding here forwards nothing. Delete this "
            "binding, and forward its ports from the computer it runs on.");
  for (const Line& l : r.Lines) {
    EXPECT_TRUE(l.ReadOnly);
    EXPECT_FALSE(l.Override);
  }
  // The drop alone would raise a taken panel; it is left out because moving the port would not
  // make this binding forward.
  EXPECT_FALSE(r.Taken);
}

TEST(FoldTest, ManifestAndIdleCases) {
  Workstation local = ws("box");
  local.NodeBound = true;
  local.Local = true;
  Workstation remote = ws("far");
  remote.NodeBound = true;
  Binding defaults = named("host-access:box", "box");
  // HostAccess makes this box's host defaults instead of an own binding. Without it box would read
  // Binding not used, as in the node-bound case of OwnBindingStatus.
  defaults.HostAccess = true;
  defaults.ForwardAll = true;
  const Page p = Fold(Input{.Bindings = {defaults}, .Workstations = {local, remote, ws("idle")}});
  const Row* box = rowOf(p, "team/box");
  EXPECT_EQ(box->Word, "Set on the workstation");
  EXPECT_EQ(box->Line, "Running \u00b7 ports set on the workstation");
  // Taken from the defaults binding, and the reason why the empty row promises that ports will
  // show up by themselves.
  EXPECT_TRUE(box->ForwardAll);
  EXPECT_EQ(box->EmptyTitle, "Forwarding is on. Ports box opens will show here.");
  // Node-bound, not local and without any binding: there is nothing to set here, so the row only
  // says where the workstation runs.
  const Row* far = rowOf(p, "team/far");
  EXPECT_EQ(far->Word, "Runs on another computer");
  EXPECT_EQ(far->Class, "stopped");
  const Row* idle = rowOf(p, "team/idle");
  EXPECT_TRUE(idle->CanConnect);
  EXPECT_EQ(idle->Group, "idle");
  EXPECT_EQ(idle->Line, "Running \u00b7 not connected");
  // A row without lines still gets a count, zero of zero, and the off class.
  EXPECT_EQ(idle->SumTag, "0 of 0 on");
  EXPECT_EQ(idle->SumClass, "off");
}

TEST(FoldTest, TakenPanels) {
  // One taken line: the row's panel speaks of that line.
  Binding one = named("one", "one");
  one.Ports = {{.Remote = 3000, .Local = 3000}};
  one.Status.Dropped = {takenDrop("team/one", 3000)};
  // Three taken lines, two of them able to move.
  Binding three = named("three", "three");
  three.Ports = {{.Remote = 3000, .Local = 3000}, {.Remote = 4000, .Local = 4000}};
  // A socket path has no port number to move to, so of three's taken lines only the two tcp ones
  // can be given a replacement.
  three.Sockets = {{.Remote = "/s", .Local = "/tmp/s"}};
  three.Status.Dropped = {
      takenDrop("team/three", 3000), takenDrop("team/three", 4000),
      Dropped{.Kind = "unix", .Workstation = "team/three", .RemotePath = "/s", .Taken = true}};
  const Page p = Fold(
      Input{.GOOS = "darwin", .Bindings = {one, three}, .Workstations = {ws("one"), ws("three")}});
  const Row* r1 = rowOf(p, "team/one");
  ASSERT_TRUE(r1->Taken);
  EXPECT_EQ(r1->Taken->Title, "localhost:3000 is already used by another program on this Mac");
  EXPECT_EQ(r1->Taken->Text, "one:3000 waits until it has a free port here.");
  ASSERT_EQ(r1->Taken->Items.size(), 1u);
  EXPECT_TRUE(r1->Taken->Items[0].UseLabel.ends_with(" instead"));
  // A single movable port has its own button, so the offer to fix all stays empty; it appears from
  // two on, as for three below.
  EXPECT_EQ(r1->Taken->FixAll, "");
  EXPECT_EQ(r1->SumTag, "0 of 1 on \u00b7 1 waiting");
  EXPECT_EQ(r1->SumClass, "taken");

  const Row* r3 = rowOf(p, "team/three");
  ASSERT_TRUE(r3->Taken);
  EXPECT_EQ(r3->Taken->Title, "3 ports on three are taken on this Mac");
  EXPECT_EQ(r3->Taken->FixAll, "Use free ports for the 2 ports that can move");

  // Two rows wanted 3000: their fixes propose different ports.
  EXPECT_NE(r1->Lines[0].Fix->Use, r3->Lines[0].Fix->Use);
  // The search goes upwards from the wanted 3000. one's row is served first and gets 3001, so
  // three has to step on to 3002; otherwise accepting both fixes would make them collide.
  EXPECT_EQ(r1->Lines[0].Fix->Use, 3001);
  EXPECT_EQ(r3->Lines[0].Fix->Use, 3002);

  ASSERT_TRUE(p.Taken);
  // The page adds up its rows: 1 + 3 taken ports, of which 1 + 2 can move. Its items name the
  // workstation, as they no longer stand under a row.
  EXPECT_EQ(p.Taken->Title, "4 ports are taken on this Mac");
  EXPECT_EQ(p.Taken->Items[0].What, "one: used by another program");
  EXPECT_EQ(p.Taken->FixAll, "Use free ports for the 3 ports that can move");
}

TEST(FoldTest, NoFreePortLeftDoesNotCountTowardsFixAll) {
  Binding b = named("dev", "dev");
  b.Ports = {{.Remote = 1, .Local = 3000}, {.Remote = 2, .Local = 4000}};
  // The zeros are placeholders. Remote and wanted ports differ here, 1 to 3000 and 2 to 4000, so
  // both are filled in below.
  b.Status.Dropped = {takenDrop("team/dev", 0), takenDrop("team/dev", 0)};
  b.Status.Dropped[0].RemotePort = 1;
  b.Status.Dropped[0].WantedLocalPort = 3000;
  b.Status.Dropped[1].RemotePort = 2;
  b.Status.Dropped[1].WantedLocalPort = 4000;
  // Only 3001 is free anywhere: the second line has nowhere to go.
  const Page p =
      Fold(Input{.Bindings = {b}, .Workstations = {ws("dev")}, .Free = [](std::int64_t port) {
                   return port == 3001;
                 }});
  const Row& r = p.Rows[0];
  // From 3000 the search finds 3001 at once. From 4000 upwards the probe refuses every port, so
  // the second line gets no target and no label.
  EXPECT_TRUE(r.Lines[0].Fix->CanMove);
  EXPECT_FALSE(r.Lines[1].Fix->CanMove);
  EXPECT_EQ(r.Lines[1].Fix->UseLabel, "");
  // One movable line out of two is not enough for a common fix, so the count goes by lines that
  // have a target and not by taken lines.
  EXPECT_EQ(r.Taken->FixAll, "");
  EXPECT_EQ(r.Taken->Items[1].UseLabel, "");
}

// The chooser steps over runs of ports in use, never hands a port out
// twice, and finds nothing above a run that reaches the last port.
TEST(FoldTest, FixesStepOverPortsInUse) {
  Binding a = named("a", "a");
  for (std::int64_t port = 3000; port <= 3004; ++port) {
    // Configured ports count as in use even though no forward is reported on them: this loop
    // blocks 3000 to 3004, and 3006 is added after it.
    a.Ports.push_back({.Remote = port, .Local = port});
  }
  a.Ports.push_back({.Remote = 1, .Local = 3006});
  a.Status.Dropped = {takenDrop("team/a", 3000)};
  Binding b = named("b", "b");
  b.Ports = {{.Remote = 3000, .Local = 3000}, {.Remote = 65533, .Local = 65533}};
  b.Status.Dropped = {takenDrop("team/b", 3000), takenDrop("team/b", 65533)};
  Binding top = named("top", "top");
  // These two close the range above 65533 up to the highest port there is.
  top.Ports = {{.Remote = 65534, .Local = 65534}, {.Remote = 65535, .Local = 65535}};
  const Page p = Fold(Input{.Bindings = {a, b, top}, .Workstations = {ws("a"), ws("b")}});
  // 3001 to 3004 are configured, which makes 3005 the first free port.
  EXPECT_EQ(rowOf(p, "team/a")->Lines[0].Fix->Use, 3005);
  const Row* rb = rowOf(p, "team/b");
  // b also starts at 3000, but 3005 has just been handed to a and 3006 is configured, which leaves
  // 3007.
  EXPECT_EQ(rb->Lines[0].Fix->Use, 3007);
  // 65534 and 65535 belong to top and there is no port beyond them. Zero stands for no proposal.
  EXPECT_EQ(rb->Lines[1].Fix->Use, 0);
  EXPECT_FALSE(rb->Lines[1].Fix->CanMove);
}

// The used ports are keyed by their text; when two bindings report one
// port, the later binding's workstation is named.
TEST(FoldTest, UsedPortsByTextLastReportWins) {
  Binding a = named("a", "a");
  a.Status.Forwards = {
      {.Kind = "tcp", .Workstation = "team/a", .RemotePort = 1, .LocalPort = 9000},
      {.Kind = "tcp", .Workstation = "team/a", .RemotePort = 2, .LocalPort = 10000}};
  Binding b = named("b", "b");
  b.Status.Forwards = {
      {.Kind = "tcp", .Workstation = "team/b", .RemotePort = 3, .LocalPort = 9000}};
  b.Status.ReservedPorts = {{.Workstation = "team/r", .LocalPort = 200},
                            {.Workstation = "team/r", .LocalPort = 20},
                            {.Workstation = "team/r", .LocalPort = -1},
                            {.Workstation = "team/r", .LocalPort = 2}};
  // b is listed first and still wins port 9000, so which binding counts as later does not follow
  // the order of this list.
  const Page p = Fold(Input{.Bindings = {b, a}, .Workstations = {ws("a"), ws("b")}});
  using Uses = std::vector<std::pair<std::string, std::string>>;
  // Keys sort as text, not as numbers: 10000 comes before 2, and 200 before 9000. Reserved ports
  // are included, even -1, and r is named although no such workstation is listed.
  const Uses want = {{"-1", "r"}, {"10000", "a"}, {"2", "r"},
                     {"20", "r"}, {"200", "r"},   {"9000", "b"}};
  EXPECT_EQ(Uses(p.Used.begin(), p.Used.end()), want);
}

TEST(FoldTest, BusyAddedUsedAndSocketPaths) {
  Binding b = named("dev", "dev");
  b.Ports = {{.Remote = 1, .Local = 1}, {.Remote = 2, .Local = 2}};
  b.Status.Forwards = {
      {.Kind = "tcp", .Workstation = "team/dev", .RemotePort = 1, .LocalPort = 1, .Active = true}};
  b.Status.ReservedPorts = {{.Workstation = "team/dev", .LocalPort = 9, .RemotePort = 9}};
  const Page p = Fold(Input{
      .Bindings = {b},
      .Workstations = {ws("dev"), ws("dev", "other"), ws("solo")},
      .Busy = {{BusyKey("team/dev"), true}},
      .Home = "/home/me",
      .Added = {{"team/dev", {"dev|port|1"}}},
  });
  const Row* dev = rowOf(p, "team/dev");
  EXPECT_TRUE(dev->Busy);
  EXPECT_EQ(dev->Lines[0].ID, "dev|port|2");
  EXPECT_EQ(dev->Lines[1].ID, "dev|port|1");
  // Chips keep the order before the added lines moved.
  EXPECT_EQ(dev->Chips, (std::vector<std::string>{"1", "2"}));
  // Two namespaces have a dev, so both paths carry the namespace to stay distinct. solo is the
  // only one of its name and gets the short path.
  EXPECT_EQ(dev->SocketPath, "/home/me/.quarrymint/team/dev/docker.sock");
  EXPECT_EQ(rowOf(p, "other/dev")->SocketPath, "/home/me/.quarrymint/other/dev/docker.sock");
  EXPECT_EQ(rowOf(p, "team/solo")->SocketPath, "/home/me/.quarrymint/solo/docker.sock");
  EXPECT_FALSE(rowOf(p, "team/solo")->Busy);
  EXPECT_EQ(p.Used.at("1"), "dev");
  // Port 9 is only reserved and has no forward, yet it counts as used just like port 1.
  EXPECT_EQ(p.Used.at("9"), "dev");
  // Of the three rows only dev is connected, and of its two ports only 1 has an active forward.
  EXPECT_EQ(p.AllLine, "1 connected \u00b7 1 on");
}

}  // namespace
}  // namespace qm::bindings
