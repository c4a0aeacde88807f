// The Ports page in the App: refreshes, their generations, failures, the
// managed sign-in hold, the probe and the overlay of running writes.
#include <gtest/gtest.h>

#include <thread>

#include "base/json/record.h"
#include "desktop/internal/bridge/bindings_test_util.h"
#include "desktop/internal/bridge/route_decisions.h"
#include "desktop/internal/qm/bindings/lines.h"

namespace qm::bridge {
namespace {

using bindings::Binding;

// The starting point of most tests here: one binding with a single forward, 8080 to 8080, and no
// dropped ports. Its row comes out under the key team/web.
Binding web() {
  Binding b = NamedBinding("web", "web");
  b.Ports = {{.Remote = 8080, .Local = 8080}};
  return b;
}

TEST(BindingsRefreshTest, FoldsAndPushesOnlyOnChange) {
  BindingsFixture f;
  f.Set({web()});
  // Only the difference from this count is checked, so pushes made while the fixture was set up
  // don't matter.
  const int before = f.Pushes();
  BindingsTestPeer::Refresh(*f.app);
  ASSERT_EQ(f.Page().Page.Rows.size(), 1u);
  EXPECT_EQ(f.Page().Page.Rows[0].Key, "team/web");
  EXPECT_TRUE(f.Page().Loaded);
  EXPECT_EQ(f.Page().Page.Machine, "This PC");
  EXPECT_EQ(f.Pushes(), before + 1);

  // The same answer again: nothing to send.
  BindingsTestPeer::Refresh(*f.app);
  // The second fold finds its memo unchanged and the rest of the document equal to the old one, so
  // refreshBindings skips push().
  EXPECT_EQ(f.Pushes(), before + 1);
}

// Rows whose inputs did not change are taken over from the previous fold:
// each refresh and fleet change must still show exactly what it read, and
// push only when something changed.
TEST(BindingsRefreshTest, RowsFollowEachReadAndTheFleet) {
  BindingsFixture f;
  Binding api = NamedBinding("api", "api");
  api.Ports = {{.Remote = 3000, .Local = 13000}};
  f.Set({web(), api});
  BindingsTestPeer::Refresh(*f.app);
  // Kept whole, because later steps compare a single row and then the entire document against it.
  const Bindings first = BindingsTestPeer::Stored(*f.app);
  ASSERT_EQ(first.Page.Rows.size(), 2u);
  int pushes = f.Pushes();

  // Only web gains a port, so its row has to be rebuilt while api's inputs stay the same.
  Binding wider = web();
  wider.Ports.push_back({.Remote = 8081, .Local = 8081});
  f.Set({wider, api});
  BindingsTestPeer::Refresh(*f.app);
  const Bindings second = BindingsTestPeer::Stored(*f.app);
  ASSERT_EQ(second.Page.Rows.size(), 2u);
  // The read lists web first, yet api's row comes out at index 0. That is the row with unchanged
  // inputs, and it must equal its earlier self field by field.
  EXPECT_EQ(second.Page.Rows[0].Key, "team/api");
  EXPECT_EQ(second.Page.Rows[0], first.Page.Rows[0]);
  EXPECT_EQ(second.Page.Rows[1].Lines.size(), 2u);
  EXPECT_EQ(f.Pushes(), ++pushes);

  f.Set({web(), api});
  BindingsTestPeer::Refresh(*f.app);
  // Going back to the first list must give the first document again. A line left over from the
  // wider binding, or a row lost when it was taken over, would break this equality.
  EXPECT_EQ(BindingsTestPeer::Stored(*f.app), first);
  EXPECT_EQ(f.Pushes(), ++pushes);
  BindingsTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Pushes(), pushes);

  qm::Workstation stopped;
  stopped.Namespace = "team";
  stopped.Name = "api";
  stopped.Phase = "stopped";
  BindingsTestPeer::SetFleet(*f.app, {stopped});
  // No refresh ran since the fleet was set, so this state comes from a fold over the bindings
  // already held.
  EXPECT_EQ(BindingsTestPeer::Stored(*f.app).Page.Rows[0].WsState, "Stopped");
  // The fleet's fold is the one the next refresh starts from.
  pushes = f.Pushes();
  BindingsTestPeer::Refresh(*f.app);
  EXPECT_EQ(BindingsTestPeer::Stored(*f.app).Page.Rows[0].WsState, "Stopped");
  EXPECT_EQ(f.Pushes(), pushes);
}

TEST(BindingsRefreshTest, FailedReadKeepsRowsAndIsBounded) {
  BindingsFixture f;
  f.Set({web()});
  BindingsTestPeer::Refresh(*f.app);
  // 500 bytes ending in two-byte characters.
  std::string reason(400 - 1, 'x');
  while (reason.size() < 500) reason += "\u00e9";
  f.Fail(reason);
  BindingsTestPeer::Refresh(*f.app);
  Bindings page = f.Page();
  // A failed read only sets the error text; the list and the loaded mark from the last good read
  // stay, so the page keeps its row next to the message.
  EXPECT_EQ(page.Page.Rows.size(), 1u);
  EXPECT_TRUE(page.Loaded);
  EXPECT_EQ(page.ErrorTitle, "Couldn't read this computer's bindings");
  EXPECT_TRUE(page.Error.ends_with("\u2026"));
  // 400 bytes of text plus the three bytes the ellipsis takes in UTF-8. After 399 single-byte
  // characters the first two-byte one fills bytes 400 and 401, so a cut at exactly 400 would split
  // it.
  EXPECT_LE(page.Error.size(), 400u + 3u);
  EXPECT_EQ(page.Error.substr(0, 399), std::string(399, 'x'));

  f.Set({web()});
  BindingsTestPeer::Refresh(*f.app);
  page = f.Page();
  EXPECT_EQ(page.ErrorTitle, "");
  EXPECT_EQ(page.Error, "");
  const std::string doc = base::EncodeJSON(page);
  // An empty title is left out of the JSON altogether, and the brace right after the loaded mark
  // shows that no error text follows it.
  EXPECT_EQ(doc.find("\"errorTitle\""), std::string::npos);
  EXPECT_NE(doc.find("\"loaded\":true}"), std::string::npos);
}

TEST(BindingsRefreshTest, AReadOvertakenByANewerOneIsDropped) {
  BindingsFixture f;
  f.Set({web()});
  // Blocks the first read until Open, which lets the second refresh start later and finish
  // earlier.
  f.Hold(1);
  std::thread first([&] { BindingsTestPeer::Refresh(*f.app); });
  ASSERT_TRUE(f.WaitReads(1));
  Binding api = NamedBinding("api", "api");
  f.Set({web(), api});
  // Runs to its end on this thread while the first read is still held. It takes the higher
  // generation and applies it, so the first refresh later finds appliedGen at or above its own and
  // returns without folding.
  BindingsTestPeer::Refresh(*f.app);
  // Has to come before the join, since the first thread can't finish while its read is held.
  f.Open();
  first.join();
  EXPECT_EQ(f.Page().Page.Rows.size(), 2u);
}

TEST(BindingsRefreshTest, ManagedSignInHoldsReads) {
  BindingsFixture f;
  f.Set({web()});
  BindingsTestPeer::SetManagedSignIn(*f.app, true);
  BindingsTestPeer::Refresh(*f.app);
  // The hold is checked before a generation is taken or a read starts, so the count stays at zero.
  EXPECT_EQ(f.Reads(), 0);
  EXPECT_FALSE(f.Page().Loaded);
  BindingsTestPeer::SetManagedSignIn(*f.app, false);
  BindingsTestPeer::Refresh(*f.app);
  EXPECT_EQ(f.Reads(), 1);
}

TEST(BindingsRefreshTest, WorkstationsComeFromTheFleet) {
  BindingsFixture f;
  qm::Workstation stopped;
  stopped.Namespace = "team";
  stopped.Name = "dev";
  stopped.Phase = "stopped";
  BindingsTestPeer::SetFleet(*f.app, {stopped});
  const Bindings page = f.Page();
  ASSERT_EQ(page.Page.Rows.size(), 1u);
  EXPECT_EQ(page.Page.Rows[0].WsState, "Stopped");
  EXPECT_EQ(page.Page.Rows[0].Group, "idle");
  // The fleet alone is enough to make a row, but only a successful read sets the loaded mark.
  EXPECT_FALSE(page.Loaded);
}

TEST(BindingsRefreshTest, ProbeAnswersGoToTheFold) {
  BindingsFixture f;
  Binding b = web();
  b.Ports = {{.Remote = 3000, .Local = 3000}};
  b.Status.Dropped = {{.Kind = "tcp",
                       .Workstation = "team/web",
                       .RemotePort = 3000,
                       .WantedLocalPort = 3000,
                       .Taken = true}};
  f.Set({b});
  // Only 3005 is free near 3000.
  BindingsTestPeer::UseProbe(*f.app, [](std::int64_t p) { return p == 3005; });
  // The wanted port 3000 is taken, so probeFree asks about 3001 to 3032 and gets one yes.
  // knownFree hands those answers to the fold, which offers 3005 as the port to move to.
  BindingsTestPeer::Refresh(*f.app);
  const Bindings page = f.Page();
  const auto& line = page.Page.Rows.at(0).Lines.at(0);
  ASSERT_TRUE(line.Fix) << base::EncodeJSON(page.Page.Rows.at(0));
  EXPECT_EQ(line.Fix->Use, 3005);
}

TEST(BindingsProbeTest, PortsNearTakenOnesOnce) {
  // Records the calls in order, so the comparisons below also catch a port probed twice.
  std::vector<std::int64_t> probed;
  const auto free = [&](std::int64_t p) {
    probed.push_back(p);
    return p % 2 == 0;
  };
  const auto taken = [](std::int64_t wanted) {
    return bindings::Dropped{.Kind = "tcp", .WantedLocalPort = wanted, .Taken = true};
  };
  Binding b;
  // Only the first drop leads to probes: 65530 + 32 is capped at 65535, which leaves five ports. A
  // wanted port of 0 is skipped, and so is 7000, whose drop isn't marked taken.
  b.Status.Dropped = {taken(65530), taken(0),
                      bindings::Dropped{.Kind = "tcp", .WantedLocalPort = 7000}};
  auto answers = probeFree({b}, free);
  ASSERT_TRUE(answers);
  EXPECT_EQ(probed, (std::vector<std::int64_t>{65531, 65532, 65533, 65534, 65535}));

  probed.clear();
  b.Status.Dropped = {taken(3000), taken(3001)};
  b.Ports = {{.Remote = 1, .Local = 3010}};
  answers = probeFree({b}, free);
  std::vector<std::int64_t> want;
  // The drop at 3000 covers 3001 to 3032 and the one at 3001 covers 3002 to 3033. The overlap is
  // probed once, so the second drop adds only 3033.
  for (std::int64_t p = 3001; p <= 3033; ++p) {
    // 3001 is wanted by a drop, 3010 is a static port: both in use.
    if (p != 3001 && p != 3010) want.push_back(p);
  }
  EXPECT_EQ(probed, want);

  EXPECT_FALSE(probeFree({b}, {}));

  // Without gathered answers the result is an empty function, which differs from a lookup that
  // answers no.
  EXPECT_FALSE(knownFree(std::nullopt));
  const auto known = knownFree(std::map<std::int64_t, bool>{{1, true}, {2, false}});
  EXPECT_TRUE(known(1));
  EXPECT_FALSE(known(2));
  // Port 3 was never probed, and a missing answer counts as not free.
  EXPECT_FALSE(known(3));
}

TEST(BindingsDecisionsTest, RunningWritesOnThePushedCopyOnly) {
  Bindings doc;
  bindings::Row row;
  row.Key = "team/web";
  row.Enabled = false;
  row.OnWord = "Off";
  row.Lines.resize(2);
  row.Lines[0].ID = "web|port|1";
  row.Lines[1].ID = "web|port|2";
  doc.Page.Rows = {row};
  const std::string k = bindings::BusyKey("team/web");

  struct Case {
    std::string name;
    std::map<std::string, bool> busy;
    bool busyRow, enabled, forwardAll, pending0, pending1;
  };
  // Cases that mark something on this row also hold the bare key, as Busy comes from it and line
  // marks are only set on a busy row. A line's key is the row key, "|" and the line ID, which has
  // bars of its own.
  const std::vector<Case> cases = {
      {"none", {}, false, false, false, false, false},
      {"switch on", {{k, true}, {k + "|switch:on", true}}, true, true, false, false, false},
      {"one line", {{k, true}, {k + "|web|port|2", true}}, true, false, false, false, true},
      {"forward all", {{k, true}, {k + "|forwardAll:on", true}}, true, false, true, false, false},
      {"another row", {{bindings::BusyKey("team/api"), true}}, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Every case starts from the same doc, so a mark written through to it would show up in the
    // cases after it.
    const Bindings got = withBindingDecisions(doc, c.busy);
    const bindings::Row& r = got.Page.Rows[0];
    EXPECT_EQ(r.Busy, c.busyRow) << c.name;
    EXPECT_EQ(r.Enabled, c.enabled) << c.name;
    EXPECT_EQ(r.OnWord, c.enabled ? "On" : "Off") << c.name;
    EXPECT_EQ(r.ForwardAll, c.forwardAll) << c.name;
    EXPECT_EQ(r.Lines[0].Pending, c.pending0) << c.name;
    EXPECT_EQ(r.Lines[1].Pending, c.pending1) << c.name;
  }
}

TEST(BindingsAddedTest, AFailedAddPutsTheRecordBack) {
  BindingsFixture f;
  auto& app = *f.app;
  // MarkAdded changes the record at once and returns a function that takes the outcome: true keeps
  // the change, false undoes it.
  BindingsTestPeer::MarkAdded(app, "team/web", {"a"})(true);
  BindingsTestPeer::MarkAdded(app, "team/web", {"b"})(true);
  // Adding a again moves it to the end; the add fails and it goes back.
  auto undo = BindingsTestPeer::MarkAdded(app, "team/web", {"a"});
  EXPECT_EQ(BindingsTestPeer::Added(app)["team/web"], (std::vector<std::string>{"b", "a"}));
  // Meanwhile another call added c.
  BindingsTestPeer::MarkAdded(app, "team/web", {"c"})(true);
  undo(false);
  // The undo works on the record as it is now, not on a saved copy: b, a, c becomes a, b, c, so a
  // returns to the front and the other call's c survives.
  EXPECT_EQ(BindingsTestPeer::Added(app)["team/web"], (std::vector<std::string>{"a", "b", "c"}));
}

TEST(BindingsComputerNameTest, FirstLabelOnly) {
  EXPECT_EQ(ComputerName().find('.'), std::string::npos);
}

}  // namespace
}  // namespace qm::bridge

namespace qm::bridge {
namespace {

// A read-only line is refused with the reason it cannot be changed here.
TEST(BindingTargetTest, ReadOnlyRefusalsSayWhy) {
  bindingTarget t;
  t.row.Namespace = "team";
  t.row.Name = "dev";
  const auto addLine = [&](std::string id, std::string binding, bool readOnly) {
    bindings::Line l;
    l.ID = std::move(id);
    l.Binding = std::move(binding);
    l.ReadOnly = readOnly;
    t.row.Lines.push_back(l);
  };
  // Each of these four bindings gives a different reason for refusal: host access, switched off,
  // named like its workstation, and naming no workstation at all.
  bindings::Binding access = NamedBinding("host-access:dev", "dev");
  access.HostAccess = true;
  bindings::Binding off = NamedBinding("off", "dev");
  off.Enabled = false;
  bindings::Binding own = NamedBinding("dev", "dev");
  bindings::Binding labels = NamedBinding("labels", "");
  t.list = {access, off, own, labels};
  addLine("a", "host-access:dev", true);
  addLine("b", "off", true);
  addLine("c", "dev", true);
  addLine("d", "labels", true);
  // Shares its binding with line c but isn't read-only, so line() must return it: the refusal
  // depends on the line's own mark.
  addLine("e", "dev", false);

  const struct {
    std::string id;
    std::string want;
  } cases[] = {
      {"a",
       "that forward is set on the workstation; change it in its manifest, under ports and "
       "defaultLocalBinding, and apply it with qm apply"},
      {"b", "that forward's binding is off; turn it on first"},
      {"c",
       "that forward's binding can't reach dev, which sets its own ports; change them where "
       "dev is defined"},
      {"d", "that forward comes from a binding that selects by label; change it with qm binding"},
      {"gone", "that forward is no longer in the binding"},
  };
  for (const auto& c : cases) {
    const auto got = t.line(c.id);
    ASSERT_FALSE(got) << c.id;
    EXPECT_EQ(got.error().Text(), c.want) << c.id;
  }
  ASSERT_TRUE(t.line("e"));
  EXPECT_EQ(t.line("e")->ID, "e");
}

}  // namespace
}  // namespace qm::bridge
