/*
 * Builds the parts of the Ports page document that need no forwards, and fixes how each record is
 * written as JSON. startPage makes a page with its texts and zero counts, newRow makes a row from
 * one workstation, and countRows derives the counts and their texts from the rows. The caller
 * fills in the rest of each row, appends it to the page, and calls countRows again before
 * encoding. Each JSONFields list pairs keys with members; its order is the written order, and
 * kOmitEmpty marks what is left out when empty.
 */
#include "desktop/internal/qm/bindings/page.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/non_null_codec.h"
#include "base/json/record.h"
#include "desktop/internal/qm/bindings/text.h"

namespace qm::bindings {

using base::kOmitEmpty;

// The list is a function-local static, built on the first call and shared by later ones, which C++
// makes safe when threads race to it. No key here has kOmitEmpty, so an empty title or text is
// still written as an empty string.
const base::FieldSet<Note>& Note::JSONFields() {
  static const base::FieldSet<Note> fields{
      {"tone", &Note::Tone},
      {"title", &Note::Title},
      {"text", &Note::Text},
  };
  return fields;
}

// A fix that cannot move still writes use as 0 and canMove as false, so both keys are present in
// every fix.
const base::FieldSet<Fix>& Fix::JSONFields() {
  static const base::FieldSet<Fix> fields{
      {"title", &Fix::Title},       {"sentence", &Fix::Sentence}, {"use", &Fix::Use},
      {"useLabel", &Fix::UseLabel}, {"canMove", &Fix::CanMove},   {"stopLabel", &Fix::StopLabel},
      {"holder", &Fix::Holder},
  };
  return fields;
}

// Holder, HolderRemote and HolderOrigin have no entry, which alone keeps them out of the JSON. The
// defaulted equality still compares them, so two overrides with the same written form can be
// unequal.
const base::FieldSet<Override>& Override::JSONFields() {
  static const base::FieldSet<Override> fields{
      {"port", &Override::Port},
      {"note", &Override::Note},
  };
  return fields;
}

const base::FieldSet<TakenRow>& TakenRow::JSONFields() {
  static const base::FieldSet<TakenRow> fields{
      {"key", &TakenRow::Key},         {"line", &TakenRow::Line}, {"local", &TakenRow::Local},
      {"what", &TakenRow::What},       {"use", &TakenRow::Use},   {"useLabel", &TakenRow::UseLabel},
      {"canMove", &TakenRow::CanMove},
  };
  return fields;
}

// items has no kOmitEmpty, so a panel without ports writes an empty array, while a panel without a
// button loses the fixAll key.
const base::FieldSet<Panel>& Panel::JSONFields() {
  static const base::FieldSet<Panel> fields{
      {"title", &Panel::Title},
      {"text", &Panel::Text},
      {"fixAll", &Panel::FixAll, kOmitEmpty},
      {"items", &Panel::Items},
  };
  return fields;
}

// An absent fix or override drops its key instead of writing null. Numbers and flags stay even at
// zero or false: a socket line writes port 0, and pending is written before any overlay has set
// it.
const base::FieldSet<Line>& Line::JSONFields() {
  static const base::FieldSet<Line> fields{
      {"id", &Line::ID},
      {"binding", &Line::Binding},
      {"direction", &Line::Direction},
      {"remote", &Line::Remote},
      {"kind", &Line::Kind},
      {"local", &Line::Local},
      {"localKind", &Line::LocalKind, kOmitEmpty},
      {"port", &Line::Port},
      {"state", &Line::State},
      {"pill", &Line::Pill},
      {"pillLabel", &Line::PillLabel},
      {"pillTitle", &Line::PillTitle},
      {"working", &Line::Working},
      {"canOpen", &Line::CanOpen},
      {"readOnly", &Line::ReadOnly},
      {"detailTitle", &Line::DetailTitle},
      {"detailText", &Line::DetailText},
      {"fix", &Line::Fix, kOmitEmpty},
      {"override", &Line::Override, kOmitEmpty},
      {"pending", &Line::Pending},
  };
  return fields;
}

// line is the row's status text and lines is its list of forwards; the two differ by one letter in
// both the keys and the members. Flags are written even when false, while the optional records and
// the marked texts vanish when empty, so a reader must accept their absence.
const base::FieldSet<Row>& Row::JSONFields() {
  static const base::FieldSet<Row> fields{
      {"key", &Row::Key},
      {"namespace", &Row::Namespace},
      {"name", &Row::Name},
      {"group", &Row::Group},
      {"where", &Row::Where},
      {"wsState", &Row::WsState},
      {"binding", &Row::Binding},
      {"canEdit", &Row::CanEdit},
      {"enabled", &Row::Enabled},
      {"canSwitch", &Row::CanSwitch},
      {"onWord", &Row::OnWord},
      {"word", &Row::Word},
      {"class", &Row::Class},
      {"line", &Row::Line},
      {"macLine", &Row::MacLine},
      {"callout", &Row::Callout, kOmitEmpty},
      {"needsLook", &Row::NeedsLook},
      {"startsOpen", &Row::StartsOpen},
      {"shared", &Row::Shared},
      {"here", &Row::Here},
      {"canConnect", &Row::CanConnect},
      {"connectTitle", &Row::ConnectTitle},
      {"emptyTitle", &Row::EmptyTitle},
      {"emptyText", &Row::EmptyText},
      {"connectText", &Row::ConnectText},
      {"connectButton", &Row::ConnectButton},
      {"connectPopover", &Row::ConnectPopover},
      {"canReverse", &Row::CanReverse},
      {"reverseNote", &Row::ReverseNote, kOmitEmpty},
      {"forwardAll", &Row::ForwardAll},
      {"urlForward", &Row::URLForward},
      {"lines", &Row::Lines},
      {"taken", &Row::Taken, kOmitEmpty},
      {"collapsed", &Row::Collapsed},
      {"sumTag", &Row::SumTag},
      {"sumClass", &Row::SumClass},
      {"chips", &Row::Chips},
      {"readOnlyNote", &Row::ReadOnlyNote, kOmitEmpty},
      {"deleteTitle", &Row::DeleteTitle, kOmitEmpty},
      {"deleteSentence", &Row::DeleteSentence, kOmitEmpty},
      {"socketPath", &Row::SocketPath, kOmitEmpty},
      {"busy", &Row::Busy},
  };
  return fields;
}

// A new text has to be added in three places: the member in Words, an entry here, and its wording
// in wordsFor. The compiler does not notice a missing entry here; the key would just be absent
// from the document.
const base::FieldSet<Words>& Words::JSONFields() {
  static const base::FieldSet<Words> fields{
      {"draftInvalid", &Words::DraftInvalid},
      {"draftTaken", &Words::DraftTaken},
      {"draftOut", &Words::DraftOut},
      {"draftIn", &Words::DraftIn},
      {"draftNew", &Words::DraftNew},
      {"draftNewInside", &Words::DraftNewInside},
      {"draftService", &Words::DraftService},
      {"draftInUse", &Words::DraftInUse},
      {"chooseTitle", &Words::ChooseTitle},
      {"chooseField", &Words::ChooseField},
      {"chooseInvalid", &Words::ChooseInvalid},
      {"chooseUsed", &Words::ChooseUsed},
      {"chooseUse", &Words::ChooseUse},
      {"chooseUseEmpty", &Words::ChooseUseEmpty},
      {"chooseSentence", &Words::ChooseSentence},
      {"chooseTaken", &Words::ChooseTaken},
      {"chooseFor", &Words::ChooseFor},
      {"flipIn", &Words::FlipIn},
      {"flipOut", &Words::FlipOut},
      {"autoText", &Words::AutoText},
      {"autoPorts", &Words::AutoPorts},
      {"autoUrls", &Words::AutoUrls},
      {"autoUrlsNote", &Words::AutoUrlsNote},
      {"socketTitle", &Words::SocketTitle},
      {"socketText", &Words::SocketText},
      {"socketField", &Words::SocketField},
      {"socketDocker", &Words::SocketDocker},
      {"yamlTitle", &Words::YAMLTitle},
      {"notConnected", &Words::NotConnected},
      {"groupMine", &Words::GroupMine},
      {"groupShared", &Words::GroupShared},
      {"collapseAll", &Words::CollapseAll},
      {"expandAll", &Words::ExpandAll},
      {"pathField", &Words::PathField},
      {"readFailed", &Words::ReadFailed},
      {"chooseRow", &Words::ChooseRow},
  };
  return fields;
}

// words, rows and used are nested values encoded through their own types. taken is the only key of
// the page that can be missing.
const base::FieldSet<Page>& Page::JSONFields() {
  static const base::FieldSet<Page> fields{
      {"machine", &Page::Machine},
      {"here", &Page::Here},
      {"words", &Page::Words},
      {"host", &Page::Host},
      {"overline", &Page::Overline},
      {"idleGroup", &Page::IdleGroup},
      {"mapLede", &Page::MapLede},
      {"rows", &Page::Rows},
      {"needsLook", &Page::NeedsLook},
      {"filter", &Page::Filter},
      {"subtitle", &Page::Subtitle},
      {"allLine", &Page::AllLine},
      {"emptyTitle", &Page::EmptyTitle},
      {"emptyText", &Page::EmptyText},
      {"showAll", &Page::ShowAll},
      {"showOn", &Page::ShowOn},
      {"showNeedsLook", &Page::ShowNeedsLook},
      {"taken", &Page::Taken, kOmitEmpty},
      {"used", &Page::Used},
  };
  return fields;
}

// Only the here word is filled in now. The braces are joined in as plain text and never go through
// fmt, so {ws} or {mp} reach the page unchanged. With "this PC", ChooseTitle becomes "Choose a
// port on this PC", while ChooseUse stays "Use localhost:{mp}". The designated initializers must
// keep the order in which Words declares its members, or the code does not compile.
Words wordsFor(std::string_view here) {
  // An owned string is needed because the + chains below join literals with std::string, and a
  // string_view has no such operator in C++20.
  const std::string h(here);
  return Words{
      .DraftInvalid = "Enter a port from 1 to 65535 on each side.",
      .DraftTaken = "localhost:{mp} is already used by {holder} on " + h +
                    ". Pick another port on the right.",
      .DraftOut =
          "localhost:{mp} on " + h + " will reach {ws}:{wp}. Flip the arrow to go the other way.",
      .DraftIn =
          "Inside {ws}, 127.0.0.1:{wp} will reach whatever listens on localhost:{mp} on " + h + ".",
      .DraftNew = "new",
      .DraftNewInside = "new \u00b7 inside",
      .DraftService = "a service here",
      .DraftInUse = "in use by {holder}",
      .ChooseTitle = "Choose a port on " + h,
      .ChooseField = "Port on " + h,
      .ChooseInvalid = "Enter a port from 1 to 65535.",
      .ChooseUsed = "localhost:{mp} is already used by {holder}.",
      .ChooseUse = "Use localhost:{mp}",
      .ChooseUseEmpty = "Use port",
      .ChooseSentence = "Port {wp} on {ws} opens at localhost:{mp} on " + h + " instead.",
      .ChooseTaken = "For {ws}{wp}, which can\u2019t use {mp} here.",
      .ChooseFor = "For {ws}{wp}.",
      .FlipIn = "Flip: make " + h + " reachable from {ws}",
      .FlipOut = "Flip: forward {ws}\u2019s port to " + h,
      .AutoText = "What " + h + " does when {ws} does something new. Changes apply right away.",
      .AutoPorts = "When {ws} starts a server, open its port on " + h + " too",
      .AutoUrls = "When {ws} tries to open a web page, pass it to " + h,
      // No full stop: the page ends it with a link to the URL-opening
      // settings.
      .AutoUrlsNote = "For example a sign-in from gh auth login. Whether " + h +
                      " asks you first or opens it right away is set in",
      .SocketTitle = "Add a socket from {ws}",
      .SocketText = "A Unix socket on {ws} appears as a file on " + h + ".",
      .SocketField = "Socket on {ws}",
      .SocketDocker = "Point DOCKER_HOST at this file to use {ws}\u2019s Docker from " + h + ".",
      .YAMLTitle = "{ws} binding",
      .NotConnected = "{ws} isn\u2019t connected",
      .GroupMine = "Your workstations",
      .GroupShared = "Shared with you",
      .CollapseAll = "Collapse all",
      .ExpandAll = "Expand all",
      .PathField = "Path on " + h,
      .ReadFailed = "Couldn't read the bindings",
      .ChooseRow = "Choose a workstation from the list.",
  };
}

// machine is the capitalised form, such as "This PC". It is kept as given in Machine, and the form
// used inside sentences is derived from it.
Page startPage(std::string_view machine, std::string_view host) {
  Page page;
  page.Machine = std::string(machine);
  // Set before the texts below, since the words, the overline and the idle, map and empty texts
  // are all made from it: "This Mac" gives "this Mac".
  page.Here = here(machine);
  page.Words = wordsFor(page.Here);
  page.Host = std::string(host);
  page.Overline = "On " + page.Here;
  // The separator comes only with a host: "On this Mac · studio" with one, plain "On this Mac"
  // without.
  if (!host.empty()) page.Overline += " \u00b7 " + page.Host;
  page.IdleGroup = "Not connected to " + page.Here;
  page.MapLede = "Every bridge to " + page.Here + " at once. Pick a name to work on one.";
  // Copied once the overline is complete, so the host is included; a later change to Overline
  // would not reach Subtitle.
  page.Subtitle = page.Overline;
  page.EmptyTitle = "No workstations yet";
  page.EmptyText = "A workstation shows here once you have one, with the ports " + page.Here +
                   " forwards to it.";
  // Gives a page without rows valid count texts, such as "All 0" and "0 connected · 0 on", in
  // place of empty strings.
  countRows(page);
  return page;
}

// Counts from zero and assigns its results, so it can run again after more rows are added. Nothing
// updates these fields when Rows changes, so it must follow the last change to the rows or to
// their Binding, Class or NeedsLook.
void countRows(Page& page) {
  std::int64_t connected = 0;
  std::int64_t on = 0;
  std::int64_t look = 0;
  for (const Row& row : page.Rows) {
    // Tested before the binding check, so a row that is not connected still counts as needing a
    // look.
    if (row.NeedsLook) ++look;
    if (row.Binding.empty()) continue;
    ++connected;
    // Any class other than "stopped" counts as on, including "warn", "info" and a class left
    // empty. A connected row must therefore have its Class set before the count.
    if (row.Class != "stopped") ++on;
  }
  page.NeedsLook = look;
  // Strictly more: ten rows leave the filter off, eleven turn it on.
  page.Filter = page.Rows.size() > FilterAfter;
  page.AllLine = std::to_string(connected) + " connected \u00b7 " + std::to_string(on) + " on";
  // This part is dropped at zero, while ShowNeedsLook below still says "Needs a look 0". Three
  // connected rows with two on and two needing a look give "3 connected · 2 on · 2 needs a look".
  if (look > 0) page.AllLine += " \u00b7 " + std::to_string(look) + " needs a look";
  page.ShowAll = "All " + std::to_string(page.Rows.size());
  page.ShowOn = "On " + std::to_string(on);
  page.ShowNeedsLook = "Needs a look " + std::to_string(look);
}

// Group, Binding, the status word and class, the lines and the edit flags keep their defaults.
// Until the caller sets Binding, countRows treats the row as not connected and counts it only in
// the total.
Row newRow(const Workstation& w, std::string_view machine) {
  const std::string h = here(machine);
  Row row;
  row.Key = w.Key();
  row.Namespace = w.Namespace;
  row.Name = w.Name;
  row.Where = whereWords(w, machine);
  // The state of the workstation itself, separate from whether its binding is on, which Enabled
  // and OnWord carry.
  row.WsState = w.Stopped ? "Stopped" : "Running";
  row.Shared = w.Shared;
  row.Here = w.Local;
  // Each text formatted in one go, as a chain of + would grow it several
  // times, for every row of every fold.
  row.ConnectTitle = fmt::format("Nothing crosses between {} and {} yet.", w.Name, h);
  row.ConnectText = fmt::format(
      "Ports {} starts will open here as localhost, and you can add more by hand.", w.Name);
  row.ConnectButton = "Connect to " + h;
  row.ConnectPopover = fmt::format(
      "Nothing crosses between {} and {} yet. Connect it and each port it starts opens here as "
      "localhost; you can add more by hand.",
      w.Name, h);
  // A shared workstation belongs to someone else: nothing of this computer
  // is offered into it.
  row.CanReverse = !w.Shared;
  // For the user's own workstation the note stays empty, so its key is left out of the JSON. The
  // note and a false CanReverse go together.
  if (w.Shared) row.ReverseNote = "A shared workstation can't reach " + h + ".";
  return row;
}

}  // namespace qm::bindings
