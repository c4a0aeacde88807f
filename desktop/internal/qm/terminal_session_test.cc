/*
 * Checks how session objects become rows and how the end of an attach run is classed, without a
 * daemon or a tool. The row tests build JSON with Session, and Project sends it as a one-item list
 * through the public parsers, so the checks on version, kind and identity run before the
 * projection under test. The remaining tests fill Result, AuthStatus or Workstation values by
 * hand. They share only constants, so they can run in any order.
 */
#include "desktop/internal/qm/terminal_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/gotext/utf8.h"
#include "base/json/record.h"
#include "pkg/api/domain.h"

namespace qm {
namespace {

// The defaults pass the identity check; a test breaks one part at a time through the kind or the
// uid. The origin "hub" in the metadata is what a row's Origin is read from. Passing {} for spec
// or status gives a JSON null, not an empty object.
nlohmann::json Session(std::string_view kind, nlohmann::json spec, nlohmann::json status,
                       std::string_view uid = "u1") {
  return {{"apiVersion", api::WorkstationsGroupVersion()},
          {"kind", kind},
          {"metadata", {{"namespace", "team"}, {"name", "s1"}, {"uid", uid}, {"origin", "hub"}}},
          {"spec", std::move(spec)},
          {"status", std::move(status)}};
}

// Goes through the list parser because that is the path real reads take. Any kind other than
// "TerminalSession" is sent to the local parser. When parsing fails, the failure is recorded and
// an empty row comes back, so callers that index Panes must assert its size first.
TerminalSession Project(std::string_view kind, nlohmann::json spec, nlohmann::json status) {
  Result r;
  r.Output = nlohmann::json::array({Session(kind, std::move(spec), std::move(status))}).dump();
  auto rows = kind == "TerminalSession" ? ParseTerminalSessions(r) : ParseLocalTerminalSessions(r);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // value.
  EXPECT_TRUE(rows.has_value()) << rows.error().Text();
  if (!rows || rows->size() != 1) return {};
  return rows->front();
}

// The name ws-spec differs from the one a status gives, so a test can tell which of the two a row
// took. Pane b has no title.
const nlohmann::json kTwoPanes = nlohmann::json::parse(
    R"({"workstationRef": {"name": "ws-spec"}, "panes": [{"name": "a", "title": "Build"}, {"name": "b"}]})");

// Two questions are kept apart: whether a pane can be opened now, and whether a refusal may pass
// later. An ended lease, a deleted workstation and a failure are final, so later is false; any
// other stop gives true. A pending session can be opened although nothing runs yet. An unknown
// phase word such as Hibernating is shown as it is and classed as stopped, yet its panes are not
// refused.
TEST(TerminalSessionTest, PhasesAndOpenRules) {
  const std::string lease =
      "This session stopped because its owner no longer holds the pool member it ran on. Start a "
      "new session to keep working.";
  const std::string notRunning = "This session is stopped because its workstation is not running.";
  struct Case {
    const char* name;
    const char* kind;
    nlohmann::json status;
    std::string label, cls, detail, why;
    bool canOpen, later;
  };
  const std::vector<Case> cases = {
      {"pending", "TerminalSession", {{"phase", "Pending"}}, "Waiting for its workstation",
       "transitive", "Not reported yet", "", true, false},
      {"local without phase", "LocalTerminalSession", nlohmann::json::object(),
       "Starting on this computer", "transitive", "Not reported yet", "", true, false},
      {"lease ended", "TerminalSession", {{"phase", "Stopped"}, {"reason", "LeaseEnded"}},
       "Lease ended", "stopped", "No process running", lease, false, false},
      {"workstation removed", "TerminalSession",
       {{"phase", "Stopped"}, {"reason", "WorkstationRemoved"}}, "Workstation deleted", "stopped",
       "No process running", "This session's workstation was deleted, so its panes are gone.",
       false, false},
      {"stopped otherwise", "TerminalSession", {{"phase", "Stopped"}, {"reason", "Idle"}},
       "Stopped", "stopped", "No process running", notRunning, false, true},
      {"failed", "TerminalSession", {{"phase", "Failed"}}, "Failed", "error", "No process running",
       "This session failed, so its workstation is running none of its panes.", false, false},
      {"local stopped", "LocalTerminalSession", {{"phase", "Stopped"}}, "Stopped", "stopped",
       "No process running",
       "This session is stopped, so this computer is running none of its panes.", false, true},
      {"other word", "TerminalSession", {{"phase", "Hibernating"}}, "Hibernating", "stopped",
       "Not reported yet", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalSession s = Project(c.kind, kTwoPanes, c.status);
    EXPECT_EQ(s.PhaseLabel, c.label);
    EXPECT_EQ(s.PhaseClass, c.cls);
    // None of these statuses lists a pane, so both panes come from the spec and their details
    // follow from the phase alone. The assertion also guards the indexing below.
    ASSERT_EQ(s.Panes.size(), 2u);
    EXPECT_EQ(s.Panes[0].Detail, c.detail);
    EXPECT_EQ(s.Panes[0].OpenWhy, c.why);
    EXPECT_EQ(s.Panes[0].CanOpen, c.canOpen);
    EXPECT_EQ(s.Panes[0].OpenLater, c.later);
  }
}

// The spec decides which panes exist and in what order; the status only adds to them by name. Here
// the status lists b, a, z, and the row shows a, b: z is dropped because the spec does not have
// it.
TEST(TerminalSessionTest, PanesFollowTheSpecAndTheirStatus) {
  const TerminalSession s = Project("TerminalSession", kTwoPanes, nlohmann::json::parse(R"({
      "phase": "Running", "workstation": "ws-status",
      "server": {"pid": 0, "startedAt": ""},
      "panes": [{"name": "b", "id": 3}, {"name": "a", "exited": true}, {"name": "z"}]})"));
  // The status wins over the spec's ws-spec.
  EXPECT_EQ(s.Workstation, "ws-status");
  // A pid of 0 with no start time means no known server, so the result is empty and not "0@".
  EXPECT_EQ(s.Server, "");
  EXPECT_EQ(s.Origin, "hub");
  ASSERT_EQ(s.Panes.size(), 2u);
  EXPECT_EQ(s.Panes[0].Detail, "Process exited");
  EXPECT_EQ(s.Panes[0].OpenWhy, "This pane's process exited.");
  // An exited pane cannot be opened even though its session is running.
  EXPECT_FALSE(s.Panes[0].CanOpen);
  EXPECT_EQ(s.Panes[1].Detail, "Running");
  EXPECT_TRUE(s.Panes[1].CanOpen);
  // Id 3 stands first in the status but belongs to b, the second pane, which shows that panes are
  // matched by name and not by position.
  EXPECT_EQ(s.Panes[1].ServerID, 3);

  const TerminalSession local = Project(
      "LocalTerminalSession",
      nlohmann::json::parse(R"({"panes": [{"name": "sh", "command": ["bash"]}]})"),
      nlohmann::json::parse(R"({"phase": "Running", "server": {"pid": 42, "startedAt": "t0"},
                                "panes": [{"name": "sh", "id": 1}]})"));
  EXPECT_TRUE(local.Local);
  EXPECT_EQ(local.Workstation, "");
  // Pid and start time are joined, so a new server that happens to get the same pid still gives
  // another value.
  EXPECT_EQ(local.Server, "42@t0");
  ASSERT_EQ(local.Panes.size(), 1u);
  EXPECT_EQ(local.Panes[0].Detail, "Running");
}

// Marks appear only when the spec asks for recording. A running pane with no recording status is
// taken as recording, and so is one whose state is stopped for the reason "turned-off". An unknown
// reason such as "mystery" still warns, but leaves Why empty instead of showing the raw word.
TEST(TerminalSessionTest, RecordingMarks) {
  struct Case {
    nlohmann::json recording;
    TerminalPaneMark want;
  };
  const std::vector<Case> cases = {
      {{{"state", "unavailable"}, {"reason", "older-agent"}},
       {"Not recording", "warning", false,
        "This workstation's agent cannot record. It records once the agent is updated."}},
      {{{"state", "stopped"}, {"reason", "cap"}},
       {"Recording stopped", "warning", false, "Its record is full, so new output is not recorded."}},
      {{{"state", "stopped"}, {"reason", "turned-off"}}, {"Recording", "info", true, ""}},
      {{{"state", "stopped"}, {"reason", "mystery"}}, {"Recording stopped", "warning", false, ""}},
      {nullptr, {"Recording", "info", true, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording.dump());
    nlohmann::json pane = {{"name", "a"}, {"id", 1}};
    // A null case leaves the key out of the pane altogether; it does not send a null.
    if (!c.recording.is_null()) pane["recording"] = c.recording;
    nlohmann::json status = {{"phase", "Running"}, {"panes", nlohmann::json::array({pane})}};
    const TerminalSession s = Project(
        "TerminalSession",
        nlohmann::json::parse(R"({"panes": [{"name": "a"}], "recording": "box"})"), status);
    ASSERT_EQ(s.Panes.size(), 1u);
    // Mark is optional, and an empty optional never equals a value, so a missing mark fails here
    // too.
    EXPECT_EQ(s.Panes[0].Mark, c.want);
  }
  // The same kind of running session, but its spec does not ask for recording, so the pane gets no
  // mark at all.
  const TerminalSession plain = Project(
      "TerminalSession", nlohmann::json::parse(R"({"panes": [{"name": "a"}]})"),
      {{"phase", "Running"}});
  EXPECT_FALSE(plain.Panes[0].Mark.has_value());
}

// A list is read whole or not at all: one bad second item loses the good first one as well. An
// empty array is a valid list with no rows, while null is an error. A run that had already failed
// gives no rows and no error, even with garbage as output, so its own failure is the one reported.
TEST(TerminalSessionTest, ListParsing) {
  // Used twice in the "two rows" case, which shows that items with the same uid are not merged.
  const nlohmann::json good = Session("TerminalSession", kTwoPanes, {{"phase", "Running"}});
  struct Case {
    const char* name;
    std::string output;
    int exitCode;
    std::size_t rows;
    std::string err;  // empty: success
  };
  const std::vector<Case> cases = {
      {"empty array", "[]\n", 0, 0, ""},
      {"null", "null\n", 0, 0, "missing terminal-session list"},
      {"not JSON", "nope", 0, 0, "decode JSON"},
      {"two rows", nlohmann::json::array({good, good}).dump(), 0, 2, ""},
      {"second item of another kind",
       nlohmann::json::array({good, Session("Workstation", {}, {})}).dump(), 0, 0,
       "item 1: not a TerminalSession object"},
      {"empty uid", nlohmann::json::array({Session("TerminalSession", {}, {}, "")}).dump(), 0, 0,
       "item 0: missing namespace, name, or uid"},
      {"failed run: nothing to parse", "garbage", 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    r.Output = c.output;
    r.ExitCode = c.exitCode;
    auto rows = ParseTerminalSessions(r);
    if (c.err.empty()) {
      ASSERT_TRUE(rows.has_value()) << rows.error().Text();
      EXPECT_EQ(rows->size(), c.rows);
    } else {
      ASSERT_FALSE(rows.has_value());
      // Only the start is compared, because the JSON decoder adds its own detail after "decode
      // JSON".
      EXPECT_THAT(rows.error().Text(), ::testing::StartsWith(c.err));
    }
  }
  // The kind check works in the other direction too: a good TerminalSession is no local session.
  Result wrongKind;
  wrongKind.Output = nlohmann::json::array({good}).dump();
  EXPECT_FALSE(ParseLocalTerminalSessions(wrongKind).has_value());
}

// Pins the key order and what is left out. The row's origin is "hub" and local is false, yet
// neither is written, while an empty workstation and an empty pane list are.
TEST(TerminalSessionTest, RowJSONKeys) {
  TerminalSession s = Project("TerminalSession", {{"panes", nlohmann::json::array()}},
                              {{"phase", "Running"}, {"message", "hi"}});
  EXPECT_EQ(base::EncodeJSON(s),
            R"({"namespace":"team","name":"s1","uid":"u1","workstation":"","phaseLabel":"Running",)"
            R"("phaseClass":"running","message":"hi","panes":[]})");
  s.Local = true;
  // ServerID is set to 0, and a set optional is written even when it is zero. The empty title,
  // exited = false and the mark's empty why are left out.
  s.Panes.push_back({.Name = "a", .ServerID = 0, .Detail = "d", .CanOpen = true,
                     .Mark = TerminalPaneMark{"Recording", "info", true, ""}});
  EXPECT_THAT(base::EncodeJSON(s),
              ::testing::HasSubstr(R"("local":true)"));
  EXPECT_THAT(base::EncodeJSON(s),
              ::testing::HasSubstr(R"("panes":[{"name":"a","serverId":0,"detail":"d","canOpen":true,)"
                                   R"("mark":{"label":"Recording","tone":"info","live":true}}])"));
}

// The answer is true only when exactly one fleet row fits the session and that row sits on another
// node.
TEST(TerminalSessionTest, OnAnotherDevice) {
  auto ws = [](std::string origin, std::string node) {
    Workstation w;
    w.Namespace = "team";
    w.Name = "box";
    w.Origin = std::move(origin);
    w.Node = std::move(node);
    // This computer is "me" in each row, so the node argument alone decides between here and
    // another device.
    w.ownNode = "me";
    return w;
  };
  TerminalSession s;
  s.Namespace = "team";
  s.Workstation = "box";
  s.Origin = "hub";
  const std::vector<Workstation> elsewhere = {ws("hub", "other")};
  // Makes sure the helper's row really counts as being on another device, so that the false
  // results below come from matching and not from a badly built row.
  ASSERT_EQ(elsewhere[0].Where(), "Another device");
  EXPECT_TRUE(s.OnAnotherDevice(elsewhere));
  EXPECT_FALSE(s.OnAnotherDevice(std::vector<Workstation>{ws("hub", "me")}));
  // Same namespace and name but another origin, so it is not the session's workstation.
  EXPECT_FALSE(s.OnAnotherDevice(std::vector<Workstation>{ws("lab", "other")}));
  s.Origin = "";
  // Both rows fit and both are elsewhere, but with two candidates the workstation is not certain,
  // so the answer is false.
  EXPECT_FALSE(s.OnAnotherDevice(std::vector<Workstation>{ws("", "other"), ws("", "other")}));
  s.Local = true;
  EXPECT_FALSE(s.OnAnotherDevice(elsewhere));
}

// Starts from a listing and a status that pass, then spoils one thing at a time, so each false
// result has a single cause.
TEST(TerminalSessionTest, ListingComplete) {
  Origin in;
  in.Name = "hub";
  in.LoggedIn = true;
  AuthStatus st;
  st.Read = true;
  st.Origins = {in};
  Result ok;
  EXPECT_TRUE(ListingComplete(ok, st));

  // The exit code stays 0 here; the warning about origin "lab" on standard error is what makes the
  // listing partial.
  Result warned;
  warned.Stderr = "warning: origin \"lab\": unreachable\n";
  Result failed;
  failed.ExitCode = 1;
  // A default status has Read false: nothing is known about the logins, so nothing may be taken as
  // gone.
  AuthStatus unread;
  AuthStatus reauth = st;
  reauth.Origins[0].NeedsReauth = true;
  AuthStatus out = st;
  out.Origins[0].LoggedIn = false;
  AuthStatus unavailable = st;
  unavailable.OriginsUnavailable = "no";
  EXPECT_FALSE(ListingComplete(warned, st));
  EXPECT_FALSE(ListingComplete(failed, st));
  for (const AuthStatus& doubtful : {unread, reauth, out, unavailable}) {
    EXPECT_FALSE(ListingComplete(ok, doubtful));
  }
}

// The class depends on the exit code as well as on the text. The same Pending sentence is
// "waiting" with exit code 1 but "lost" with 0. A Pending session may still come up, whereas
// Stopped in the same sentence is "refused".
TEST(TerminalAttachEndTest, Classes) {
  const std::string pending =
      "terminal attach s1: this session is Pending, and attaching needs it Running";
  struct Case {
    std::string stderrText;
    int exitCode;
    std::string cls;
    std::string sentence;  // "=" : the same as the text
  };
  // In the first case the noise before the sentence, the blank lines after it and the "terminal
  // attach s1: " prefix are all dropped.
  const std::vector<Case> cases = {
      {"noise\n" + pending + "\n\n", 1, "waiting",
       "this session is Pending, and attaching needs it Running"},
      {"terminal attach s1: this session is Stopped, and attaching needs it Running", 1,
       "refused", "this session is Stopped, and attaching needs it Running"},
      {pending, 0, "lost", "this session is Pending, and attaching needs it Running"},
      {"this session has no pane named x", 1, "refused", "="},
      // "terminal attach:" is no attach line, so the whole line is the sentence.
      {"terminal attach: this session has no pane named x", 1, "unknown", "="},
      {"this session's terminal server speaks protocol version 3 and this qm speaks version 4",
       1, "mismatch", "="},
      {"pane q, which is not one of this session's panes", 1, "stale", "="},
      {"attaching needs a grant", 1, "refused", "="},
      {"the host refused this device's key", 1, "refused", "="},
      {"it ends, so this session has no panes to attach to", 1, "refused", "="},
      {"localterminalsession \"x\" is gone", 1, "refused", "="},
      {"this computer's daemon has not reported pane 2", 1, "waiting", "="},
      {"workstation box has no address yet (is it Running?)", 1, "waiting", "="},
      {"connect refused", 1, "lost", "="},
      {"copying the terminal server's output: broken pipe", 1, "lost", "="},
      {"something new", 1, "unknown", "="},
      {"", 1, "unknown", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderrText);
    Result r;
    r.Stderr = c.stderrText;
    r.ExitCode = c.exitCode;
    const TerminalAttachEnd end = ClassifyTerminalAttachEnd(r);
    EXPECT_EQ(end.Class, c.cls);
    EXPECT_EQ(end.Sentence, c.sentence == "=" ? c.stderrText : c.sentence);
  }
  // The second version does not fit in an int. It becomes 0, while the first is still read as 3.
  Result mismatch;
  mismatch.ExitCode = 1;
  mismatch.Stderr =
      "this session's terminal server speaks protocol version 3 and this qm speaks version "
      "99999999999999";
  const TerminalAttachEnd end = ClassifyTerminalAttachEnd(mismatch);
  EXPECT_EQ(end.ServerVersion, 3);
  EXPECT_EQ(end.QMVersion, 0);
  // Empty text with exit code 1 alone is "unknown", as the last table case shows, so it is the set
  // Err that makes this one "lost".
  Result withErr;
  withErr.ExitCode = 1;
  withErr.Err = base::Error("wait failed");
  EXPECT_EQ(ClassifyTerminalAttachEnd(withErr).Class, "lost");
}

// With two-byte characters, the 0 to 2 bytes in front shift where the limit falls. With 0 or 2,
// byte 600 ends a character and the body is 600 bytes. With 1, it would split one (1 + 2 * 299 =
// 599), so the body stops at 599.
TEST(TerminalAttachEndTest, LongSentencesAreCutAtACharacter) {
  for (std::size_t lead : {0u, 1u, 2u}) {
    SCOPED_TRACE(lead);
    std::string text(lead, 'x');
    while (text.size() < 700) text += "é";  // two bytes each
    const std::string s = terminalAttachSentence(text);
    ASSERT_TRUE(s.ends_with("…"));
    // The ellipsis takes several bytes in UTF-8, so its length is measured and not assumed to be
    // 1. It comes on top of the limit.
    const std::string body = s.substr(0, s.size() - std::string("…").size());
    EXPECT_LE(body.size(), terminalEndSentenceBytes);
    EXPECT_GE(body.size(), terminalEndSentenceBytes - 1);
    EXPECT_TRUE(base::ValidUTF8(body));
  }
  // Text of exactly 600 bytes is kept whole, with no ellipsis added.
  EXPECT_EQ(terminalAttachSentence(std::string(600, 'a')), std::string(600, 'a'));
}

}  // namespace
}  // namespace qm
