// The Ports page document: its fixed texts, its counts, and the written
// JSON of one full page against testdata/page.json. QM_UPDATE_GOLDEN=1
// rewrites that file; review the diff before keeping it.
#include "desktop/internal/qm/bindings/page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/json/non_null_codec.h"
#include "base/json/record.h"
#include "desktop/internal/qm/bindings/lines.h"

namespace qm::bindings {
namespace {

// QM_BINDINGS_TESTDATA is a macro the build must define as the test data folder; "page" becomes
// page.json inside it.
std::filesystem::path goldenPath(const std::string& name) {
  return std::filesystem::path(QM_BINDINGS_TESTDATA) / (name + ".json");
}

// Covers both machine words and both host cases, since the here word and the host are the only
// inputs that change these texts.
TEST(PageTest, PageTexts) {
  const Page mac = startPage("This Mac", "studio");
  EXPECT_EQ(mac.Here, "this Mac");
  EXPECT_EQ(mac.Overline, "On this Mac \u00b7 studio");
  EXPECT_EQ(mac.Subtitle, mac.Overline);
  EXPECT_EQ(mac.Words.ChooseTitle, "Choose a port on this Mac");
  // An empty host must leave no trailing separator.
  EXPECT_EQ(startPage("This Mac", "").Overline, "On this Mac");

  const Page pc = startPage("This PC", "");
  EXPECT_EQ(pc.IdleGroup, "Not connected to this PC");
  EXPECT_EQ(pc.MapLede, "Every bridge to this PC at once. Pick a name to work on one.");
  EXPECT_EQ(pc.EmptyText,
            "A workstation shows here once you have one, with the ports this PC forwards to it.");
}

// No workstations: every list an array, `used` an object, no panel.
TEST(PageTest, EmptyPage) {
  const Page page = startPage("This PC", "");
  EXPECT_EQ(page.AllLine, "0 connected \u00b7 0 on");
  EXPECT_EQ(page.ShowAll, "All 0");
  EXPECT_FALSE(page.Filter);
  const nlohmann::json doc = nlohmann::json::parse(base::EncodeJSON(page));
  // Compared with an empty array and not just checked for emptiness, because a null would also
  // count as empty but break the promise that lists are arrays.
  EXPECT_EQ(doc.at("rows"), nlohmann::json::array());
  EXPECT_EQ(doc.at("used"), nlohmann::json::object());
  EXPECT_FALSE(doc.contains("taken"));

  // A row straight from newRow, not shared, so every optional text and record is still empty and
  // its key must be missing.
  const Row row = newRow(Workstation{.Namespace = "team", .Name = "dev"}, "This PC");
  const nlohmann::json r = nlohmann::json::parse(base::EncodeJSON(row));
  EXPECT_EQ(r.at("lines"), nlohmann::json::array());
  EXPECT_EQ(r.at("chips"), nlohmann::json::array());
  for (const char* absent : {"callout", "taken", "reverseNote", "readOnlyNote", "deleteTitle",
                             "deleteSentence", "socketPath"}) {
    EXPECT_FALSE(r.contains(absent)) << absent;
  }
}

// Covers the three ways a row can count: in the total, as connected, and as on, with the look
// count independent of the last two.
TEST(PageTest, Counts) {
  Page page = startPage("This PC", "");
  auto add = [&](std::string binding, std::string cls, bool look) {
    Row row;
    row.Binding = std::move(binding);
    row.Class = std::move(cls);
    row.NeedsLook = look;
    page.Rows.push_back(std::move(row));
  };
  // Of the three connected rows, "running" and "warn" are on and "stopped" is not, which gives 3
  // connected and 2 on.
  add("a", "running", false);
  add("b", "stopped", false);
  add("c", "warn", true);
  // Not connected: counted only among all rows and those needing a look.
  add("", "warn", true);
  countRows(page);
  EXPECT_EQ(page.NeedsLook, 2);
  EXPECT_EQ(page.AllLine, "3 connected \u00b7 2 on \u00b7 2 needs a look");
  EXPECT_EQ(page.ShowAll, "All 4");
  EXPECT_EQ(page.ShowOn, "On 2");
  EXPECT_EQ(page.ShowNeedsLook, "Needs a look 2");
  EXPECT_FALSE(page.Filter);

  // Four rows plus six make exactly FilterAfter, the largest count without a filter; the next row
  // crosses it. Calling countRows again on the same page also shows that counts do not pile up.
  for (int i = 0; i < 6; ++i) add("", "stopped", false);
  countRows(page);
  EXPECT_FALSE(page.Filter) << "ten rows";
  add("", "stopped", false);
  countRows(page);
  EXPECT_TRUE(page.Filter) << "eleven rows";
}

// The flag and the note must change together: an own workstation has neither a ban nor a text, a
// shared one has both. The second row uses the other machine word to show that it lands in the
// note.
TEST(PageTest, SharedRowsReachNothingHere) {
  const Row own = newRow(Workstation{.Namespace = "team", .Name = "dev"}, "This PC");
  EXPECT_TRUE(own.CanReverse);
  EXPECT_EQ(own.ReverseNote, "");
  const Row shared =
      newRow(Workstation{.Namespace = "team", .Name = "dev", .Shared = true}, "This Mac");
  EXPECT_FALSE(shared.CanReverse);
  EXPECT_EQ(shared.ReverseNote, "A shared workstation can't reach this Mac.");
}

// One page with something in every record: a forwarding row with a taken
// port, an override offer and a socket, and a shared row with a callout.
Page fullPage() {
  // The texts are written by hand and not computed by a fold, so the golden file pins the encoding
  // and the helpers called here, not the fold's wording.
  Page page = startPage("This PC", "studio");

  Row dev = newRow(Workstation{.Namespace = "team", .Name = "dev", .Provider = "aws"}, "This PC");
  dev.Group = "mine";
  dev.Binding = "dev";
  dev.CanEdit = dev.Enabled = dev.CanSwitch = true;
  dev.OnWord = "On";
  dev.Word = "Needs a look";
  dev.Class = "warn";
  dev.Line = "Needs a look \u00b7 1 of 2";
  dev.MacLine = "1 waiting for a port";
  dev.NeedsLook = dev.StartsOpen = true;
  dev.ForwardAll = dev.URLForward = true;

  Line web;
  // The ids come from the same helpers the program uses, so a change to their format shows up in
  // the golden file.
  web.ID = PortLineID("dev", 3000, true);
  web.Binding = "dev";
  web.Direction = "out";
  web.Remote = ":3000";
  web.Kind = "port";
  web.Local = "localhost:3000";
  web.Port = 3000;
  web.State = "taken";
  web.Pill = "Taken";
  web.PillLabel = "localhost:3000 is taken";
  web.PillTitle = "Another program on this PC already uses it";
  web.DetailTitle = "localhost:3000 is taken";
  web.DetailText = "dev:3000 waits for a free port.";
  web.Fix = Fix{.Title = "localhost:3000 is taken",
                .Sentence = "Another program on this PC already uses it, so dev:3000 is waiting.",
                .Use = 3001,
                .UseLabel = "Use localhost:3001 instead",
                .CanMove = true,
                .StopLabel = "Stop forwarding :3000 from dev",
                .Holder = "used by another program"};
  // The holder's three fields are filled in although they are not encoded; if one gained an entry
  // in the field list, the golden file would differ.
  web.Override = Override{.Port = 3000,
                          .Note = "api gives up localhost:3000 and gets another port.",
                          .Holder = "team/api",
                          .HolderRemote = 3000,
                          .HolderOrigin = "auto"};

  Line sock;
  // The path goes in with spaces around it, so the written id also pins how SocketLineID treats
  // them.
  sock.ID = SocketLineID("dev", " /var/run/docker.sock ");
  sock.Binding = "dev";
  sock.Direction = "out";
  sock.Remote = "docker.sock";
  sock.Kind = "socket";
  sock.Local = "~/\u2026/dev/docker.sock";
  sock.LocalKind = "socket";
  sock.State = "enabled";
  sock.Pill = "Enabled";
  sock.PillLabel = "Forwarding docker.sock";
  sock.PillTitle = "Live now";
  sock.Working = true;
  sock.DetailTitle = "docker.sock";
  sock.DetailText = "dev's Docker socket opens here.";
  // The lines are copied, which leaves web usable for the panel row built from it next.
  dev.Lines = {web, sock};

  // Key and Line together point back to the taken line, and the holder text is taken from its fix,
  // so web.Fix must be set before this.
  const TakenRow item{.Key = dev.Key,
                      .Line = web.ID,
                      .Local = web.Local,
                      .What = web.Fix->Holder,
                      .Use = 3001,
                      .UseLabel = "Use 3001 instead",
                      .CanMove = true};
  // FixAll stays unset in both panels, so the golden file has no fixAll key.
  dev.Taken = Panel{.Title = "localhost:3000 is already used by another program on this PC",
                    .Text = "dev:3000 waits until it has a free port here.",
                    .Items = {item}};
  dev.Collapsed = "2 forwards, collapsed";
  dev.SumTag = "1 of 2 on \u00b7 1 waiting";
  dev.SumClass = "taken";
  dev.Chips = {"3000", "~/\u2026/dev/docker.sock"};
  dev.DeleteTitle = "Delete dev's binding?";
  dev.DeleteSentence = "Its ports close on this PC right away.";
  dev.SocketPath = "/home/me/.quarrymint/dev/docker.sock";
  dev.Busy = true;

  // Shared and stopped, the opposite of dev in both. It has no lines or chips, so the document
  // also shows empty arrays beside filled ones, and newRow gives it a reverseNote, which dev
  // lacks.
  Row lab = newRow(Workstation{.Namespace = "lab",
                               .Name = "gpu",
                               .Stopped = true,
                               .Shared = true,
                               .Owner = "user:bob@example.com",
                               .Provider = "gcp"},
                   "This PC");
  lab.Group = "shared";
  lab.Binding = "gpu";
  lab.CanEdit = lab.CanSwitch = true;
  lab.OnWord = "Off";
  lab.Word = "Off";
  lab.Class = "stopped";
  lab.Line = "Off until you turn it on";
  lab.MacLine = "Off";
  lab.Callout =
      Note{.Tone = "info", .Title = "bob shared gpu with you", .Text = "It arrived switched off."};
  lab.StartsOpen = true;
  lab.EmptyTitle = lab.ConnectTitle;
  lab.EmptyText = "Turn it on, and ports gpu starts will open here as localhost.";
  lab.Collapsed = "0 forwards, collapsed";
  lab.SumTag = "0 of 0 on";
  lab.SumClass = "off";

  // Rows takes copies, so any change to dev or lab has to come before this.
  page.Rows = {dev, lab};
  // The page's panel can mix workstations, so its copy puts the name first: "dev: used by another
  // program". The row's own panel keeps the text without it.
  TakenRow page_item = item;
  page_item.What = "dev: " + item.What;
  page.Taken = Panel{.Title = "1 port is taken on this PC",
                     .Text = "Something on this PC already uses these addresses, so they wait.",
                     .Items = {page_item}};
  page.Used = {{"3001", "api"}, {"8080", "dev"}};
  // Both rows are connected, but lab is "stopped", so the page says "2 connected · 1 on · 1 needs
  // a look".
  countRows(page);
  return page;
}

TEST(PageTest, GoldenDocument) {
  const std::string written = base::EncodeJSON(fullPage());
  // ordered_json keeps the keys in the order they were written, so a reordered field list fails
  // the comparison; the plain json type would sort them and hide that. The indentation makes a
  // difference readable line by line.
  const std::string pretty = nlohmann::ordered_json::parse(written).dump(2) + "\n";
  // In this mode the test passes without comparing anything, so it has to be run again without the
  // variable to check the file.
  if (std::getenv("QM_UPDATE_GOLDEN") != nullptr) {
    // The stream is a temporary, so it is flushed and closed when this statement ends.
    std::ofstream(goldenPath("page")) << pretty;
    return;
  }
  std::ifstream in(goldenPath("page"));
  ASSERT_TRUE(in) << "missing " << goldenPath("page") << "; run with QM_UPDATE_GOLDEN=1";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(pretty, want.str());
}

// What the page never sees: the holder of an override offer.
TEST(PageTest, OverrideHolderIsNeverWritten) {
  // Every field has a value that is not empty, so a key missing from the output is missing because
  // it has no entry, not because it was omitted as empty.
  const Override o{.Port = 3000,
                   .Note = "n",
                   .Holder = "team/api",
                   .HolderRemote = 3000,
                   .HolderOrigin = "auto"};
  // Compared as raw text, which pins the key order and the absence of spaces as well as the two
  // keys.
  EXPECT_EQ(base::EncodeJSON(o), R"({"port":3000,"note":"n"})");
}

}  // namespace
}  // namespace qm::bindings
