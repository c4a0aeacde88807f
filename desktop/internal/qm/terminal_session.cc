// Terminal-session rows from the daemon's objects: the checks, the phase
// words, the panes with their open rules and recording marks.
#include "desktop/internal/qm/terminal_session.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "internal/localterminalsession/localterminalsession.h"
#include "internal/termtree/label_domain.h"
#include "internal/termtree/treeaction/treeaction.h"
#include "pkg/api/domain.h"

namespace base {

// Keeps an empty pane list in the JSON: IsEmpty is false even for no panes, and both writers use
// the vector codec's EvenIfEmpty forms. Decoding is the plain vector's. The specialization has to
// stand before the field sets below, since the language requires it to be declared before its
// first use.
template <>
struct JSONCodec<qm::TerminalPanes> {
  using Base = JSONCodec<std::vector<qm::TerminalPane>>;
  static Expected<> Decode(const nlohmann::json& v, qm::TerminalPanes& out, DecodeContext& ctx) {
    return Base::Decode(v, out, ctx);
  }
  static nlohmann::json Encode(const qm::TerminalPanes& v) { return Base::EncodeEvenIfEmpty(v); }
  static void Write(const qm::TerminalPanes& v, std::string& out) { Base::WriteEvenIfEmpty(v, out); }
  static bool IsEmpty(const qm::TerminalPanes&) { return false; }
};

}  // namespace base

namespace qm {

// A mark that is not live and has no reason carries only its label and tone.
const base::FieldSet<TerminalPaneMark>& TerminalPaneMark::JSONFields() {
  static const base::FieldSet<TerminalPaneMark> fields{
      {"label", &TerminalPaneMark::Label},
      {"tone", &TerminalPaneMark::Tone},
      {"live", &TerminalPaneMark::Live, base::kOmitEmpty},
      {"why", &TerminalPaneMark::Why, base::kOmitEmpty},
  };
  return fields;
}

// canOpen is written even when false, while openWhy appears only with a reason. OpenLater is not
// listed, so it is known to C++ callers but does not reach the JSON.
const base::FieldSet<TerminalPane>& TerminalPane::JSONFields() {
  static const base::FieldSet<TerminalPane> fields{
      {"name", &TerminalPane::Name},
      {"title", &TerminalPane::Title, base::kOmitEmpty},
      {"serverId", &TerminalPane::ServerID, base::kOmitEmpty},
      {"exited", &TerminalPane::Exited, base::kOmitEmpty},
      {"detail", &TerminalPane::Detail},
      {"canOpen", &TerminalPane::CanOpen},
      {"openWhy", &TerminalPane::OpenWhy, base::kOmitEmpty},
      {"mark", &TerminalPane::Mark, base::kOmitEmpty},
  };
  return fields;
}

// Origin, Server and tree are filled by projectSession but not listed here, so they stay out of
// the JSON. A reader of that JSON cannot rebuild a full row from it.
const base::FieldSet<TerminalSession>& TerminalSession::JSONFields() {
  static const base::FieldSet<TerminalSession> fields{
      {"namespace", &TerminalSession::Namespace},
      {"name", &TerminalSession::Name},
      {"local", &TerminalSession::Local, base::kOmitEmpty},
      {"uid", &TerminalSession::UID},
      {"workstation", &TerminalSession::Workstation},
      {"phaseLabel", &TerminalSession::PhaseLabel},
      {"phaseClass", &TerminalSession::PhaseClass},
      {"message", &TerminalSession::Message, base::kOmitEmpty},
      {"panes", &TerminalSession::Panes},
  };
  return fields;
}

namespace {

// The documents of a workstation session's generic maps.
struct workstationRef {
  std::string name{};
  static const base::FieldSet<workstationRef>& JSONFields() {
    static const base::FieldSet<workstationRef> f{{"name", &workstationRef::name}};
    return f;
  }
};
struct specPane {
  std::string name{};
  std::string title{};
  static const base::FieldSet<specPane>& JSONFields() {
    static const base::FieldSet<specPane> f{{"name", &specPane::name}, {"title", &specPane::title}};
    return f;
  }
};
// What the session asks for. Its panes decide which rows are shown and in which order; the status
// only adds to them.
struct sessionSpec {
  workstationRef ref{};
  std::vector<specPane> panes{};
  std::string recording{};
  static const base::FieldSet<sessionSpec>& JSONFields() {
    static const base::FieldSet<sessionSpec> f{{"workstationRef", &sessionSpec::ref},
                                               {"panes", &sessionSpec::panes},
                                               {"recording", &sessionSpec::recording}};
    return f;
  }
};
struct paneRecording {
  std::string state{};
  std::string reason{};
  static const base::FieldSet<paneRecording>& JSONFields() {
    static const base::FieldSet<paneRecording> f{{"state", &paneRecording::state},
                                                 {"reason", &paneRecording::reason}};
    return f;
  }
};
struct statusPane {
  std::string name{};
  // Optional, so that a reported id of 0 stays different from a pane that has no id yet.
  std::optional<std::int64_t> id{};
  bool exited = false;
  // Absent when nothing was reported about recording; terminalPaneMark then treats it as an empty
  // state and reason.
  std::optional<paneRecording> recording{};
  static const base::FieldSet<statusPane>& JSONFields() {
    static const base::FieldSet<statusPane> f{{"name", &statusPane::name},
                                              {"id", &statusPane::id},
                                              {"exited", &statusPane::exited},
                                              {"recording", &statusPane::recording}};
    return f;
  }
};
struct statusServer {
  std::int64_t pid = 0;
  std::string startedAt{};
  static const base::FieldSet<statusServer>& JSONFields() {
    static const base::FieldSet<statusServer> f{{"pid", &statusServer::pid},
                                                {"startedAt", &statusServer::startedAt}};
    return f;
  }
};
// The common form of both kinds of session: workstation sessions decode into it, and local ones
// are copied into it field by field, so projectSession has one input to read.
struct sessionStatus {
  std::string phase{};
  std::string message{};
  std::string reason{};
  std::string workstation{};
  std::optional<statusServer> server{};
  std::vector<statusPane> panes{};
  static const base::FieldSet<sessionStatus>& JSONFields() {
    static const base::FieldSet<sessionStatus> f{
        {"phase", &sessionStatus::phase},         {"message", &sessionStatus::message},
        {"reason", &sessionStatus::reason},       {"workstation", &sessionStatus::workstation},
        {"server", &sessionStatus::server},       {"panes", &sessionStatus::panes}};
    return f;
  }
};

// A generic map into a typed document. Leniency is wanted here: a map
// that does not fit leaves the fields it concerns empty.
template <class T>
void decodeInto(const nlohmann::json& map, T& target) {
  if (map.is_null()) return;
  // Decoding goes to a temporary that replaces target only on success, so a failure part of the
  // way through cannot leave a half-filled document. The failure is not reported; the caller sees
  // target as it was.
  T decoded{};
  if (base::DecodeValue(map, decoded)) target = std::move(decoded);
}

const std::map<std::string, std::string, std::less<>>& markWhy() {
  static const std::map<std::string, std::string, std::less<>> why{
      {"cap", "Its record is full, so new output is not recorded."},
      {"write-failed", "A write to its record failed, so new output is not recorded."},
      {"crashed", "Its session's server stopped, so its record ends there."},
      {"older-build",
       "This session's build cannot record. Upgrade the session to record, which starts its "
       "panes again."},
      {"older-agent", "This workstation's agent cannot record. It records once the agent is updated."},
  };
  return why;
}

// An unknown reason gives an empty sentence, which the JSON leaves out, so a new reason from the
// server still shows its mark but without an explanation.
std::string whyOf(std::string_view reason) {
  auto it = markWhy().find(reason);
  return it == markWhy().end() ? std::string() : it->second;
}

treeaction::Phase terminalPhaseDisplay(std::string_view phase, std::string_view reason,
                                       bool local) {
  // An empty phase counts as Pending for a local session, so one whose status is still missing
  // shows as starting. A workstation session in the same state goes to PhaseWords instead.
  if (local && (phase.empty() || phase == "Pending")) {
    return {"Starting on this computer", "transitive"};
  }
  return treeaction::PhaseWords(phase, reason);
}

// An empty result means that the session is not closed, and projectSession tests for just that. A
// phase added here without a sentence would therefore leave its panes open for attaching. The
// reason is read only for a stopped workstation session.
std::string terminalSessionClosedWhy(std::string_view phase, std::string_view reason, bool local) {
  if (local) {
    if (phase == "Failed") return "This session failed, so this computer is running none of its panes.";
    if (phase == "Stopped") {
      return "This session is stopped, so this computer is running none of its panes.";
    }
    return {};
  }
  if (phase == "Failed") return "This session failed, so its workstation is running none of its panes.";
  if (phase != "Stopped") return {};
  if (reason == "LeaseEnded") {
    return "This session stopped because its owner no longer holds the pool member it ran on. "
           "Start a new session to keep working.";
  }
  if (reason == "WorkstationRemoved") {
    return "This session's workstation was deleted, so its panes are gone.";
  }
  return "This session is stopped because its workstation is not running.";
}

// Separates the stops that cannot be undone from those where the panes may open again, such as a
// workstation that is merely not running. The two reasons are the ones with their own sentences in
// terminalSessionClosedWhy.
bool terminalRestedForGood(std::string_view reason) {
  return reason == "WorkstationRemoved" || reason == "LeaseEnded";
}

// st may be null, for a pane the status does not mention. Only a stop for a reason other than
// "turned-off" and the state "unavailable" give a warning; everything else, an empty state
// included, gets the "Recording" mark, whose live flag the caller works out.
std::optional<TerminalPaneMark> terminalPaneMark(const statusPane* st, bool live) {
  const paneRecording rec = st && st->recording ? *st->recording : paneRecording{};
  if (rec.state == "stopped" && rec.reason != "turned-off") {
    return TerminalPaneMark{.Label = "Recording stopped", .Tone = "warning", .Why = whyOf(rec.reason)};
  }
  if (rec.state == "unavailable") {
    return TerminalPaneMark{.Label = "Not recording", .Tone = "warning", .Why = whyOf(rec.reason)};
  }
  return TerminalPaneMark{.Label = "Recording", .Tone = "info", .Live = live};
}

// Builds one row from the object's metadata, what was declared and what was reported. It walks the
// declared panes and looks up each one's status by name, so a reported pane that is not declared
// gets no row, and a declared one without a report still does.
TerminalSession projectSession(const api::Object& o, const sessionSpec& spec,
                               const sessionStatus& status, bool local) {
  TerminalSession s;
  s.Namespace = o.Metadata.Namespace;
  s.Name = o.Metadata.Name;
  s.UID = o.Metadata.UID;
  s.Origin = o.Metadata.Origin;
  s.Local = local;
  // The reported workstation wins over the requested one. A local session keeps the field empty,
  // which OnAnotherDevice also relies on.
  if (!local) s.Workstation = !status.workstation.empty() ? status.workstation : spec.ref.name;
  s.Message = status.message;
  const treeaction::Phase words = terminalPhaseDisplay(status.phase, status.reason, local);
  s.PhaseLabel = words.Label;
  s.PhaseClass = words.Class;
  // The pid and start time together name one run of the server, since a pid can be used again: pid
  // 412 started at "T1" gives "412@T1". A server with neither value is treated as not reported, so
  // Server is not set to "0@".
  if (status.server && (status.server->pid != 0 || !status.server->startedAt.empty())) {
    s.Server = fmt::format("{}@{}", status.server->pid, status.server->startedAt);
  }
  s.tree = treeaction::SessionIn(o, false, false);

  const std::string closedWhy = terminalSessionClosedWhy(status.phase, status.reason, local);
  for (const specPane& declared : spec.panes) {
    const statusPane* st = nullptr;
    for (const statusPane& p : status.panes) {
      // The first status with the name is used, so a duplicate further on has no effect.
      if (p.name == declared.name) {
        st = &p;
        break;
      }
    }
    TerminalPane pane{.Name = declared.name, .Title = declared.title};
    if (st) {
      pane.ServerID = st->id;
      pane.Exited = st->exited;
    }
    // The order matters: an exited pane says so even in a closed session, and a pane in a closed
    // session is not called running just because its old server id is still reported.
    if (pane.Exited) {
      pane.Detail = "Process exited";
    } else if (!closedWhy.empty()) {
      pane.Detail = "No process running";
    } else if (pane.ServerID) {
      pane.Detail = "Running";
    } else {
      pane.Detail = "Not reported yet";
    }
    // Here the session comes before the pane, the reverse of the detail above. An exited pane in a
    // stopped session has the detail "Process exited", but its OpenWhy is the session's sentence,
    // because that is what must change first.
    if (!closedWhy.empty()) {
      pane.OpenWhy = closedWhy;
      // A failed session is not expected to open later. A stopped local one is, because its reason
      // is left empty.
      pane.OpenLater = status.phase == "Stopped" && !terminalRestedForGood(status.reason);
    } else if (pane.Exited) {
      pane.OpenWhy = "This pane's process exited.";
    } else {
      // This includes a pane with no server id yet: its detail is "Not reported yet", but opening
      // it is allowed.
      pane.CanOpen = true;
    }
    // Panes carry a mark only when the spec asks for recording with "box". The mark is live only
    // while the pane has a server id, has not exited and its session is not closed.
    if (spec.recording == "box") {
      pane.Mark = terminalPaneMark(st, pane.ServerID && !pane.Exited && closedWhy.empty());
    }
    s.Panes.push_back(std::move(pane));
  }
  return s;
}

}  // namespace

// Falls back to the session annotation when there is no display name; with neither, the title is
// empty and the caller has to choose what to show.
std::string TerminalSession::Title() const {
  if (!tree.DisplayName.empty()) return tree.DisplayName;
  return Annotation(termtree::MultiplexerKey("session")).first;
}

// The bool tells a missing annotation from one that is present with an empty value.
std::pair<std::string, bool> TerminalSession::Annotation(std::string_view key) const {
  auto it = tree.Annotations.find(std::string(key));
  if (it == tree.Annotations.end()) return {"", false};
  return {it->second, true};
}

// Answers true only when the fleet leaves no doubt about which workstation is meant. A local
// session, or one without a workstation, is never on another device.
bool TerminalSession::OnAnotherDevice(std::span<const qm::Workstation> fleet) const {
  if (Local || Workstation.empty()) return false;
  const qm::Workstation* found = nullptr;
  int matches = 0;
  for (const qm::Workstation& w : fleet) {
    if (w.Namespace != Namespace || w.Name != Workstation) continue;
    // An empty origin on either side fits any origin; only two known, different origins rule a row
    // out.
    if (!Origin.empty() && !w.Origin.empty() && w.Origin != Origin) continue;
    found = &w;
    ++matches;
  }
  // Two fits mean the name is ambiguous: a session without an origin, with a workstation of its
  // name on two control planes, counts 2 and gives false. Testing the count first also keeps found
  // from being read while null.
  return matches == 1 && found->Where() == "Another device";
}

// A spec or status that does not decode leaves its document empty, so the row is still built, with
// fewer details.
TerminalSession projectTerminalSession(const api::Object& o) {
  sessionSpec spec;
  sessionStatus status;
  decodeInto(o.Spec, spec);
  decodeInto(o.Status, status);
  return projectSession(o, spec, status, false);
}

// Copies the local documents into the workstation forms and then shares projectSession. The reason
// and the recording fields stay empty, so a local row has no recording marks and a stopped one can
// open later.
TerminalSession projectLocalTerminalSession(const api::Object& o) {
  localterminalsession::Status local;
  decodeInto(o.Status, local);
  sessionStatus status{.phase = local.Phase, .message = local.Message};
  if (local.Server) status.server = statusServer{local.Server->Pid, local.Server->StartedAt};
  for (const localterminalsession::PaneStatus& p : local.Panes) {
    status.panes.push_back({.name = p.Name, .id = p.ID, .exited = p.Exited});
  }
  sessionSpec spec;
  for (const localterminalsession::PaneSpec& p : localterminalsession::ParseSpec(o.Spec).Panes) {
    spec.panes.push_back({p.Name, p.Title});
  }
  return projectSession(o, spec, status, true);
}

// Rejects an object of another API version or kind before project reads it, and makes sure each
// row has the namespace, name and UID that identify it. The projections themselves check none of
// this.
base::Expected<TerminalSession> projectChecked(const api::Object& o, std::string_view kind,
                                               const terminalProjection& project) {
  if (o.APIVersion != api::WorkstationsGroupVersion() || o.Kind != kind) {
    return base::Fail(fmt::format("not a {} object", kind));
  }
  if (o.Metadata.Namespace.empty() || o.Metadata.Name.empty() || o.Metadata.UID.empty()) {
    return base::Fail("missing namespace, name, or uid");
  }
  return project(o);
}

// One bad object fails the whole list, so callers do not get a list with rows silently missing. A
// result that is not OK is no error here: it gives an empty list, and a caller that must tell it
// from "no sessions" has to look at r itself.
base::Expected<std::vector<TerminalSession>> parseSessionList(const Result& r,
                                                              std::string_view kind,
                                                              const terminalProjection& project) {
  if (!r.OK()) return std::vector<TerminalSession>{};
  // Declared out here because objects may point to it until the rows are built.
  std::vector<api::Object> decodedObjects;
  // Objects that come with the result are used as they are; the output text is parsed only when
  // there are none.
  const std::vector<api::Object>* objects = r.Objects.get();
  if (!objects) {
    const std::string_view text = base::TrimSpace(r.Output);
    // A bare null is refused by name so that it cannot pass for an empty list; "[]" is the way to
    // say that there are no sessions.
    if (text == "null") return base::Fail("missing terminal-session list");
    auto decoded = base::DecodeJSON<std::vector<api::Object>>(text);
    if (!decoded) return base::Fail("decode JSON", decoded.error());
    decodedObjects = std::move(*decoded);
    objects = &decodedObjects;
  }
  std::vector<TerminalSession> rows;
  rows.reserve(objects->size());
  for (std::size_t i = 0; i < objects->size(); ++i) {
    auto row = projectChecked((*objects)[i], kind, project);
    // The index counts from 0, so a second object without a UID is reported as item 1.
    if (!row) return base::Fail(fmt::format("item {}", i), row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

base::Expected<std::vector<TerminalSession>> ParseTerminalSessions(const Result& r) {
  return parseSessionList(r, "TerminalSession", projectTerminalSession);
}

// The kind has to match the projection: the local one reads the spec and status in their local
// form.
base::Expected<std::vector<TerminalSession>> ParseLocalTerminalSessions(const Result& r) {
  return parseSessionList(r, "LocalTerminalSession", projectLocalTerminalSession);
}

}  // namespace qm
