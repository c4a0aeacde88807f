// The Ports page document: what the page draws for every workstation the
// user can reach, with each forward between it and this computer as one
// line. The page computes nothing; it renders this document as written.
//
//   Page page = startPage(MachineWord(in.GOOS), in.Host);
//   Row row = newRow(w, page.Machine);
//   ...                                   // lines, status and counts
//   page.Rows.push_back(std::move(row));
//   countRows(page);
//   std::string json = base::EncodeJSON(page);
//
// Every key is written in the order of the field lists in page.cc. Lists
// are always arrays and `used` always an object; a text or record marked
// below as "left out" is omitted when empty or absent. Texts called
// templates carry placeholders the page fills: {ws} the workstation's name,
// {wp} a workstation port, {mp} a port on this computer, {holder} whatever
// holds a port.
//
// Encoding a record needs base/json/record.h and base/json/non_null_codec.h
// in the .cc file that does it.
//
// Thread-safety: value types and pure functions.
#ifndef DESKTOP_INTERNAL_QM_BINDINGS_PAGE_H_
#define DESKTOP_INTERNAL_QM_BINDINGS_PAGE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/fwd.h"
#include "base/json/non_null.h"
#include "desktop/internal/qm/bindings/decode.h"
#include "desktop/internal/qm/bindings/workstation.h"

namespace qm::bindings {

// With more rows than this, the page offers its filter.
inline constexpr std::size_t FilterAfter = 10;

// What the document is made from; gathered by the bridge before the fold.
struct Input {
  // The platform word: "darwin" names this computer a Mac, anything else a PC.
  std::string GOOS{};
  // This computer's short name for the overline; may be empty.
  std::string Host{};
  // The last read of local bindings and host accesses.
  std::vector<Binding> Bindings{};
  std::vector<Workstation> Workstations{};
  // Busy marks by busy key; empty when the bridge overlays them later.
  std::map<std::string, bool> Busy{};
  // Which local ports are known to be free; unset: every port is.
  std::function<bool(std::int64_t)> Free{};
  // The user's home folder; may be empty.
  std::string Home{};
  // By workstation key: the ids of lines added here, oldest first.
  std::map<std::string, std::vector<std::string>> Added{};
};

// A callout above a row's lines. Tone: "info", "warn" or "neutral".
struct Note {
  std::string Tone{};
  std::string Title{};
  std::string Text{};

  bool operator==(const Note&) const = default;
  static const base::FieldSet<Note>& JSONFields();
};

// What the user can do about a taken line.
struct Fix {
  // The line's local end and " is taken".
  std::string Title{};
  // What holds it and why the line waits.
  std::string Sentence{};
  // The free port proposed; 0 when the line cannot move.
  std::int64_t Use = 0;
  // "Use localhost:<use> instead" when it can move.
  std::string UseLabel{};
  bool CanMove = false;
  std::string StopLabel{};
  // "used by " or "reserved for " and the holder's name.
  std::string Holder{};

  bool operator==(const Fix&) const = default;
  static const base::FieldSet<Fix>& JSONFields();
};

// An offer to take a port from the binding holding it. Only Port and Note
// are written: the page needs no more, and the holder's fields are what
// the write that carries the offer out acts on.
struct Override {
  std::int64_t Port = 0;
  std::string Note{};
  // The key of the holding binding.
  std::string Holder{};
  // The workstation port of the holding forward.
  std::int64_t HolderRemote = 0;
  // "static" or "auto".
  std::string HolderOrigin{};

  bool operator==(const Override&) const = default;
  static const base::FieldSet<Override>& JSONFields();
};

// One taken port of a panel.
struct TakenRow {
  // The row's workstation key.
  std::string Key{};
  // The taken line's id.
  std::string Line{};
  std::string Local{};
  std::string What{};
  std::int64_t Use = 0;
  std::string UseLabel{};
  bool CanMove = false;

  bool operator==(const TakenRow&) const = default;
  static const base::FieldSet<TakenRow>& JSONFields();
};

// A list of taken ports.
struct Panel {
  std::string Title{};
  std::string Text{};
  // The label of the button that moves every movable port; left out when
  // empty.
  std::string FixAll{};
  base::NonNullList<TakenRow> Items{};

  bool operator==(const Panel&) const = default;
  static const base::FieldSet<Panel>& JSONFields();
};

// One forward between a workstation and this computer.
struct Line {
  std::string ID{};
  // The name of the binding the line belongs to.
  std::string Binding{};
  // "out": the workstation's end reaches this computer; "in": the reverse.
  std::string Direction{};
  // ":" and the port, or the socket path's last element.
  std::string Remote{};
  // "port" or "socket".
  std::string Kind{};
  // "localhost:<port>", "localhost:any" or the shortened socket path.
  std::string Local{};
  // "socket", "service" or empty (left out).
  std::string LocalKind{};
  // The port on this computer; 0 for sockets and when none is known.
  std::int64_t Port = 0;
  // "enabled", "disabled" or "taken", and its pill "Enabled", "Disabled",
  // "Taken".
  std::string State{};
  std::string Pill{};
  std::string PillLabel{};
  std::string PillTitle{};
  bool Working = false;
  bool CanOpen = false;
  bool ReadOnly = false;
  std::string DetailTitle{};
  std::string DetailText{};
  std::optional<bindings::Fix> Fix{};
  std::optional<bindings::Override> Override{};
  // A write naming this line runs; only the bridge's overlay sets it.
  bool Pending = false;

  bool operator==(const Line&) const = default;
  static const base::FieldSet<Line>& JSONFields();
};

// One workstation.
struct Row {
  std::string Key{};
  std::string Namespace{};
  std::string Name{};
  // "mine", "shared" or "idle".
  std::string Group{};
  std::string Where{};
  // "Running" or "Stopped".
  std::string WsState{};
  // The row's own binding's name; empty without one.
  std::string Binding{};
  bool CanEdit = false;
  bool Enabled = false;
  bool CanSwitch = false;
  // "On", "Off", or empty without a binding.
  std::string OnWord{};
  // The status word and its tone: "running", "stopped", "warn", "info".
  std::string Word{};
  std::string Class{};
  std::string Line{};
  std::string MacLine{};
  std::optional<Note> Callout{};
  bool NeedsLook = false;
  bool StartsOpen = false;
  bool Shared = false;
  // The workstation runs on this computer.
  bool Here = false;
  bool CanConnect = false;
  std::string ConnectTitle{};
  std::string EmptyTitle{};
  std::string EmptyText{};
  std::string ConnectText{};
  std::string ConnectButton{};
  std::string ConnectPopover{};
  bool CanReverse = false;
  // Left out when empty.
  std::string ReverseNote{};
  bool ForwardAll = false;
  bool URLForward = false;
  base::NonNullList<bindings::Line> Lines{};
  std::optional<Panel> Taken{};
  std::string Collapsed{};
  std::string SumTag{};
  std::string SumClass{};
  base::NonNullList<std::string> Chips{};
  // These four are left out when empty.
  std::string ReadOnlyNote{};
  std::string DeleteTitle{};
  std::string DeleteSentence{};
  std::string SocketPath{};
  bool Busy = false;

  bool operator==(const Row&) const = default;
  static const base::FieldSet<Row>& JSONFields();
};

// The page's fixed texts and templates, worded for this computer.
struct Words {
  std::string DraftInvalid{};
  std::string DraftTaken{};
  std::string DraftOut{};
  std::string DraftIn{};
  std::string DraftNew{};
  std::string DraftNewInside{};
  std::string DraftService{};
  std::string DraftInUse{};
  std::string ChooseTitle{};
  std::string ChooseField{};
  std::string ChooseInvalid{};
  std::string ChooseUsed{};
  std::string ChooseUse{};
  std::string ChooseUseEmpty{};
  std::string ChooseSentence{};
  std::string ChooseTaken{};
  std::string ChooseFor{};
  std::string FlipIn{};
  std::string FlipOut{};
  std::string AutoText{};
  std::string AutoPorts{};
  std::string AutoUrls{};
  std::string AutoUrlsNote{};
  std::string SocketTitle{};
  std::string SocketText{};
  std::string SocketField{};
  std::string SocketDocker{};
  std::string YAMLTitle{};
  std::string NotConnected{};
  std::string GroupMine{};
  std::string GroupShared{};
  std::string CollapseAll{};
  std::string ExpandAll{};
  std::string PathField{};
  std::string ReadFailed{};
  std::string ChooseRow{};

  bool operator==(const Words&) const = default;
  static const base::FieldSet<Words>& JSONFields();
};

// The document.
struct Page {
  std::string Machine{};
  std::string Here{};
  bindings::Words Words{};
  std::string Host{};
  std::string Overline{};
  std::string IdleGroup{};
  std::string MapLede{};
  base::NonNullList<Row> Rows{};
  std::int64_t NeedsLook = 0;
  bool Filter = false;
  std::string Subtitle{};
  std::string AllLine{};
  std::string EmptyTitle{};
  std::string EmptyText{};
  std::string ShowAll{};
  std::string ShowOn{};
  std::string ShowNeedsLook{};
  std::optional<Panel> Taken{};
  // Local port in decimal to the short name of the workstation using it.
  base::NonNullMap<std::string> Used{};

  bool operator==(const Page&) const = default;
  static const base::FieldSet<Page>& JSONFields();
};

// The Words for the here word ("this PC").
Words wordsFor(std::string_view here);

// A page without rows: its words, host and fixed texts, with the counts of
// no rows.
Page startPage(std::string_view machine, std::string_view host);
// Sets the counts and the texts made from them (needsLook, filter, allLine,
// showAll, showOn, showNeedsLook) from the page's rows.
void countRows(Page& page);

// A row for w with what follows from w alone: its key, names, place and
// state, whether ports may reach into it, and the Connect texts. The rest
// is the fold's.
Row newRow(const Workstation& w, std::string_view machine);

}  // namespace qm::bindings

#endif  // DESKTOP_INTERNAL_QM_BINDINGS_PAGE_H_
