// Rows taken over from the previous fold: a fold from the previous one must
// give exactly the page a fresh fold gives, and say rightly whether it
// changed, whatever input a row depends on changed.
#include "desktop/internal/qm/bindings/fold_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/qm/bindings/fold.h"
#include "desktop/internal/qm/bindings/fold_test_util.h"
#include "desktop/internal/qm/bindings/lines.h"

namespace qm::bindings {
namespace {

using test::named;
using test::ws;

// Builds an active static tcp forward and leaves WantedLocalPort unset. A row with only such
// forwards has no wanted port whose holder must be looked up, so nothing here keeps it from being
// taken over; base sets the field afterwards for the one forward that needs it.
Forward live(const std::string& key, std::int64_t remote, std::int64_t local) {
  return Forward{.Kind = "tcp",
                 .Workstation = key,
                 .RemotePort = remote,
                 .LocalPort = local,
                 .Origin = "static",
                 .Active = true};
}

// Gives the first binding of that name by reference, so that a change edits the input itself. The
// name must exist, as the result of the search is dereferenced without a check against the end.
// Adding or removing bindings invalidates the reference.
Binding& bindingNamed(Input& in, std::string_view name) {
  return *std::find_if(in.Bindings.begin(), in.Bindings.end(),
                       [&](const Binding& b) { return b.Name == name; });
}

// Compares Name alone and ignores the namespace, so of two workstations with one name the first in
// the list is returned. As with bindingNamed, the name must be present.
Workstation& workstationNamed(Input& in, std::string_view name) {
  return *std::find_if(in.Workstations.begin(), in.Workstations.end(),
                       [&](const Workstation& w) { return w.Name == name; });
}

// Every kind of row: own bindings, a binding by labels, host defaults, a
// workstation only a binding names, a taken port, a forward that wanted a
// port, lines added here and a busy mark.
Input base() {
  Input in{.GOOS = "linux", .Host = "desk", .Home = "/home/me"};
  Workstation web = ws("web");
  web.Labels = {{"tier", "front"}};
  Workstation box = ws("box");
  // Only host defaults concern box, so its row stands for a workstation without a binding of its
  // own.
  box.NodeBound = true;
  box.Local = true;
  in.Workstations = {ws("app"), web, box, ws("db"), ws("idle"), ws("busy")};

  Binding app = named("app", "app");
  app.Ports = {{.Remote = 3000, .Local = 13000}, {.Remote = 3001, .Local = 13001}};
  app.Status.Forwards = {live("team/app", 3000, 13000), live("team/app", 3001, 13001)};
  Binding web1 = named("web", "web");
  web1.Ports = {{.Remote = 80, .Local = 18080}};
  web1.Status.Forwards = {live("team/web", 80, 18080)};
  Binding front = named("front", "");
  // Reaches web through its tier=front label rather than by name, which makes web the row fed by
  // both an own binding and a labelled one.
  front.MatchLabels = std::map<std::string, std::string>{{"tier", "front"}};
  front.Ports = {{.Remote = 443, .Local = 18443}};
  front.Status.Forwards = {live("team/web", 443, 18443)};
  Binding defaults = named("host-access:box", "box");
  defaults.HostAccess = true;
  defaults.ForwardAll = true;
  Binding db = named("db", "db");
  db.Ports = {{.Remote = 5432, .Local = 15432}};
  // This drop makes db ask the port chooser, so its row is folded again every time, however little
  // changed.
  db.Status.Dropped = {Dropped{.Kind = "tcp",
                               .Workstation = "team/db",
                               .RemotePort = 5432,
                               .WantedLocalPort = 15432,
                               .Taken = true,
                               .HeldBy = "team/app",
                               .HeldByWorkstation = "team/app"}};
  // No workstation called ghost is listed, so the row exists through this binding alone and its
  // memo entry has no workstation index.
  Binding ghost = named("ghost", "ghost");
  ghost.Ports = {{.Remote = 22, .Local = 2222}};
  Binding wanted = named("busy", "busy");
  wanted.Ports = {{.Remote = 9000, .Local = 0}};
  Forward f = live("team/busy", 9000, 19000);
  // The forward runs on 19000 but wanted 9000, which sends the fold looking for the binding that
  // holds 9000. That is an input outside busy's own, so this row cannot be taken over either.
  f.WantedLocalPort = 9000;
  f.Origin = "auto";
  wanted.Status.Forwards = {f};
  in.Bindings = {app, web1, front, defaults, db, ghost, wanted};
  in.Added = {{"team/app", {"app|port|3000"}}};
  return in;
}

// base with nothing that asks the port chooser or another binding, so
// that every row can be taken over.
Input quiet() {
  Input in = base();
  bindingNamed(in, "db").Status.Dropped.clear();
  // Zero means that no port was wanted. The forward itself stays on 19000, so busy keeps its line
  // and only loses the lookup.
  bindingNamed(in, "busy").Status.Forwards[0].WantedLocalPort = 0;
  return in;
}

// One edit of an input, with the name shown when a check fails. It is run on inputs from base and
// from quiet, so it may rely only on bindings and workstations that both have.
struct inputChange {
  std::string name;
  std::function<void(Input&)> change;
};

const std::vector<inputChange>& changes() {
  // The edits reach workstation fields, list membership and order, binding settings, reported
  // status and page-wide inputs such as GOOS and Free. An input that rows newly depend on needs an
  // entry here, or a stale row could be taken over unnoticed.
  static const std::vector<inputChange> all = {
      {"nothing", [](Input&) {}},
      {"workstation stopped", [](Input& in) { workstationNamed(in, "app").Stopped = true; }},
      {"workstation shared", [](Input& in) { workstationNamed(in, "idle").Shared = true; }},
      {"workstation owner", [](Input& in) { workstationNamed(in, "app").Owner = "user:x"; }},
      {"workstation local", [](Input& in) { workstationNamed(in, "web").Local = true; }},
      {"workstation provider", [](Input& in) { workstationNamed(in, "web").Provider = "cloud"; }},
      {"workstation labels",
       [](Input& in) {
         // front still asks for tier=front, which web no longer has, so a binding leaves web's row
         // although no binding was touched.
         workstationNamed(in, "web").Labels = {{"tier", "back"}};
       }},
      {"workstation node-bound", [](Input& in) { workstationNamed(in, "box").NodeBound = false; }},
      {"workstation gone", [](Input& in) { std::erase(in.Workstations, ws("idle")); }},
      {"workstation first",
       [](Input& in) { in.Workstations.insert(in.Workstations.begin(), ws("aaa")); }},
      {"workstation listed only by a binding now",
       [](Input& in) { in.Workstations.push_back(ws("ghost")); }},
      {"same name in another namespace",
       [](Input& in) { in.Workstations.push_back(ws("app", "other")); }},
      {"static port added",
       [](Input& in) {
         bindingNamed(in, "app").Ports.push_back({.Remote = 3002, .Local = 13002});
       }},
      {"forward went down",
       [](Input& in) { bindingNamed(in, "app").Status.Forwards[0].Active = false; }},
      {"forward local port moved",
       [](Input& in) { bindingNamed(in, "web").Status.Forwards[0].LocalPort = 18081; }},
      {"binding switched off", [](Input& in) { bindingNamed(in, "app").Enabled = false; }},
      {"binding reason",
       [](Input& in) { bindingNamed(in, "app").Status.Reason = "NodeBoundByName"; }},
      {"binding unread", [](Input& in) { bindingNamed(in, "web").Status.Read = false; }},
      {"binding seeded off", [](Input& in) { bindingNamed(in, "app").SeededDisabled = true; }},
      {"binding forward-all", [](Input& in) { bindingNamed(in, "app").ForwardAll = true; }},
      {"binding URL forward", [](Input& in) { bindingNamed(in, "web").URLForward = true; }},
      {"binding generated", [](Input& in) { bindingNamed(in, "web").Generated = true; }},
      {"binding renamed", [](Input& in) { bindingNamed(in, "app").Name = "app2"; }},
      {"label binding gone", [](Input& in) { std::erase(in.Bindings, bindingNamed(in, "front")); }},
      {"label binding selects another label",
       [](Input& in) { (*bindingNamed(in, "front").MatchLabels)["tier"] = "back"; }},
      {"second binding by the same label",
       [](Input& in) {
         // The old memo cannot list this binding for web, since it did not exist then. Checking
         // only the bindings the memo recorded would miss it.
         Binding more = named("more", "");
         more.MatchLabels = std::map<std::string, std::string>{{"tier", "front"}};
         more.Ports = {{.Remote = 8080, .Local = 18888}};
         in.Bindings.push_back(more);
       }},
      {"host default off", [](Input& in) { bindingNamed(in, "host-access:box").Enabled = false; }},
      {"host default forward-all",
       [](Input& in) { bindingNamed(in, "host-access:box").ForwardAll = false; }},
      {"taken port freed", [](Input& in) { bindingNamed(in, "db").Status.Dropped.clear(); }},
      {"port taken on a reused row",
       [](Input& in) {
         // web's row could be taken over before this drop. Whether a row may be reused therefore
         // has to be judged on the new input, not just on how the old row was made.
         bindingNamed(in, "web").Status.Dropped = {Dropped{.Kind = "tcp",
                                                           .Workstation = "team/web",
                                                           .RemotePort = 80,
                                                           .WantedLocalPort = 18080,
                                                           .Taken = true}};
       }},
      {"holder of a taken port changed",
       [](Input& in) { bindingNamed(in, "app").Ports[0].Local = 13100; }},
      {"wanted port taken by another binding",
       [](Input& in) { bindingNamed(in, "app").Status.Forwards[0].LocalPort = 9000; }},
      {"probe says no", [](Input& in) { in.Free = [](std::int64_t) { return false; }; }},
      {"bindings reordered",
       [](Input& in) { std::reverse(in.Bindings.begin(), in.Bindings.end()); }},
      {"platform word", [](Input& in) { in.GOOS = "darwin"; }},
      {"host", [](Input& in) { in.Host = "other"; }},
      {"home", [](Input& in) { in.Home = "/home/you"; }},
      {"added line", [](Input& in) { in.Added["team/web"] = {"web|port|80"}; }},
      {"added lines reordered",
       [](Input& in) {
         // base has only the 3000 line here, so the entry grows to two with 3001 in front.
         in.Added["team/app"] = {"app|port|3001", "app|port|3000"};
       }},
      {"added lines gone", [](Input& in) { in.Added.clear(); }},
      {"busy mark", [](Input& in) { in.Busy[BusyKey("team/app")] = true; }},
  };
  return all;
}

// Runs each change against both fixtures: fold the input, change a second copy, fold that from the
// first result, and compare with a fold that had no previous page. base mixes reusable rows with
// ones that must be folded again, while in quiet every row starts out reusable.
TEST(FoldMemoTest, RowsTakenOverEqualAFreshFold) {
  for (const auto& [fixture, make] :
       {std::pair<std::string, Input (*)()>{"base", base}, {"quiet", quiet}}) {
    for (const inputChange& c : changes()) {
      SCOPED_TRACE(fixture + ": " + c.name);
      // The Previous below views this input's lists through spans, so it must stay alive and
      // unaltered until the second fold has finished.
      const Input before = make();
      FoldMemo memo;
      Page page = Fold(before, {}, &memo);
      // Asking for a memo must not alter the page.
      ASSERT_EQ(page, Fold(before));
      // A second copy of the old page, because the next fold moves rows out of page and leaves it
      // unfit for comparison.
      const Page fresh = Fold(before);

      Input after = make();
      c.change(after);
      FoldMemo nextMemo;
      const Page next = Fold(after,
                             Previous{.Bindings = before.Bindings,
                                      .Workstations = before.Workstations,
                                      .Folded = &page,
                                      .Memo = &memo},
                             &nextMemo);
      const Page want = Fold(after);
      EXPECT_EQ(next, want);
      // Checked in both directions: an edit that happens not to show on the page must be reported
      // as unchanged, and one that does show must not.
      EXPECT_EQ(nextMemo.unchanged, want == fresh);
      // The rows of app, web, box and idle never ask anything shared, so some
      // are taken over unless the platform word changed.
      if (after.GOOS == before.GOOS) {
        EXPECT_GT(nextMemo.copied, 0U);
      }

      // And once more from that fold, with nothing changed.
      FoldMemo again;
      // The fold takes rows out of the page it is given, so it gets a copy that it may empty.
      // nextMemo may describe rows that were themselves taken over, and this round shows that such
      // a memo is still a sound basis for another fold.
      Page kept = next;
      const Page third = Fold(after,
                              Previous{.Bindings = after.Bindings,
                                       .Workstations = after.Workstations,
                                       .Folded = &kept,
                                       .Memo = &nextMemo},
                              &again);
      EXPECT_EQ(third, want);
      // True after every edit, the platform word included, since this time both folds had the same
      // input.
      EXPECT_TRUE(again.unchanged);
    }
  }
}

TEST(FoldMemoTest, RowsAskingSharedThingsAreFoldedAgain) {
  const Input in = base();
  FoldMemo memo;
  Page page = Fold(in, {}, &memo);
  FoldMemo next;
  const Page again = Fold(
      in,
      Previous{
          .Bindings = in.Bindings, .Workstations = in.Workstations, .Folded = &page, .Memo = &memo},
      &next);
  // db has a taken port and busy a forward that wanted one: of the eight
  // seven rows (app, web, box, db, idle, busy, ghost), those two are
  // folded again.
  EXPECT_EQ(again.Rows.size(), 7U);
  // Seven rows less db and busy leaves five.
  EXPECT_EQ(next.copied, 5U);
  // Folding a row again does not by itself count as a change; db and busy come out as they were.
  EXPECT_TRUE(next.unchanged);
}

TEST(FoldMemoTest, AMemoOfOtherInputsIsNotUsed) {
  const Input in = base();
  FoldMemo memo;
  Page page = Fold(in, {}, &memo);
  Input shorter = base();
  // Drops the last binding, busy, so six bindings are handed over beside a memo made from seven.
  // Its indices cannot be relied on for such a list.
  shorter.Bindings.pop_back();
  FoldMemo next;
  // The memo was made from a list of another length than the one given as
  // its input: nothing is taken over, and the pages are compared whole.
  const Page again = Fold(in,
                          Previous{.Bindings = shorter.Bindings,
                                   .Workstations = in.Workstations,
                                   .Folded = &page,
                                   .Memo = &memo},
                          &next);
  EXPECT_EQ(again, Fold(in));
  EXPECT_EQ(next.copied, 0U);
  // Reuse and equality are separate answers: no row was taken over, yet the page is the same
  // because in itself did not change.
  EXPECT_TRUE(next.unchanged);
}

}  // namespace
}  // namespace qm::bindings
