/*
 * Checks the JSON form of API documents in both directions: the exact text a value is written as,
 * and the value that text reads back as. Doc packs one value and its expected text into a DocCase,
 * whose closures hide the type, so one table and one loop cover many document types. Two smaller
 * tests decode hand-written text, for lenient key matching and for watch frames. The expected
 * strings fix key order, omitted keys and number spelling, so a change to a document's field table
 * shows up here.
 */
#include "pkg/api/route_docs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "base/json/record.h"
#include "pkg/api/status.h"
#include "pkg/api/transcript.h"
#include "pkg/api/watch_event.h"

namespace qm::api {
namespace {

// One document: its value, the exact text it is written as, and whether
// that text reads back as the same value.
struct DocCase {
  std::string name;
  std::string want;
  // Both closures have plain string signatures, which lets one vector hold cases for unlike
  // document types.
  std::function<std::string()> encode;
  std::function<bool(const std::string&)> reads_back;
};

// Builds a case for a type that EncodeJSON and DecodeJSON accept and that has ==. T is deduced
// from value, so the decode uses the same type as the encode without naming it twice.
template <class T>
DocCase Doc(std::string name, T value, std::string want) {
  // Each closure keeps its own copy of value, so the case stays valid after Doc returns. The
  // decode result is tested before it is dereferenced: text that fails to parse gives false.
  return {std::move(name), std::move(want), [value] { return base::EncodeJSON(value); },
          [value](const std::string& text) {
            auto decoded = base::DecodeJSON<T>(text);
            return decoded.has_value() && *decoded == value;
          }};
}

// Unwraps the parse result with no error path, so pass only valid RFC 3339 text.
base::NanoTime Time(std::string_view text) { return base::ParseRFC3339(text).value(); }

TEST(RouteDocsTest, EncodeWithOmitRulesAndReadBack) {
  // Empty values show which keys survive omission: SessionInputResult{} keeps input, replaced and
  // kind, but drops joined. In SecretReferences presence counts, not zero: hidden set to 0 is
  // written, while the empty document has no such key. A list without entries comes out as null in
  // appliedConfigs, but as [] in environmentLocks, which is set. Numbers must keep their digits:
  // generation 9007199254740993 is 2^53 + 1, which a double would round, and the long number in
  // effective exceeds 64 bits, so its text must come through unchanged, down to the last zero of
  // 1.50.
  const std::vector<DocCase> cases = {
      Doc("provider, empty", ConnectableMCPProvider{}, R"({"kind":"","name":""})"),
      Doc("provider", ConnectableMCPProvider{"https://m", "k", "n", "hub"},
          R"({"url":"https://m","kind":"k","name":"n","origin":"hub"})"),
      Doc("credential, empty", CodingAgentCredential{}, R"({"state":""})"),
      Doc("credential", CodingAgentCredential{"ready", true, "gh"},
          R"({"state":"ready","managed":true,"integration":"gh"})"),
      Doc("resolved configuration, empty", ResolvedConfiguration{},
          R"({"effectiveConfigHash":"","appliedConfigs":null,"effective":null})"),
      Doc("resolved configuration",
          ResolvedConfiguration{
              .Workstation = "w",
              .Object = "o",
              .EffectiveConfigHash = "h",
              .AppliedConfigs = {{.Name = "base", .Source = "org", .Priority = 0},
                                 {.Name = "mine",
                                  .Source = "user",
                                  .Priority = 2,
                                  .Refused = true,
                                  .Reason = "r",
                                  .Ref = "ref",
                                  .RefOwner = "ro",
                                  .UID = "u",
                                  .Generation = 9007199254740993,
                                  .Field = "f",
                                  .Policy = "p"}},
              .Effective = {R"({"a":[1.50,98765432109876543210]})"},
              .ConfigCurrency = "c",
              .ConfigCurrencyAt = "ca",
              .EgressCurrency = "e",
              .EgressCurrencyAt = "ea",
              .CloudIdentity = "ci",
              .Capabilities = ResolvedConfigurationCapabilities{false, true},
              .IdleCap = IdleCap{"2h", "org", "3h", true},
              .BlockedEnvironmentOverrides = {{.Name = "X", .LockedBy = {"org"}}},
              .EnvironmentLocks = std::vector<BlockedEnvironmentOverride>{},
          },
          R"({"workstation":"w","object":"o","effectiveConfigHash":"h","appliedConfigs":[)"
          R"({"name":"base","source":"org","priority":0},)"
          R"({"name":"mine","source":"user","priority":2,"refused":true,"reason":"r","ref":"ref",)"
          R"("refOwner":"ro","uid":"u","generation":9007199254740993,"field":"f","policy":"p"}],)"
          R"("effective":{"a":[1.50,98765432109876543210]},"configCurrency":"c",)"
          R"("configCurrencyAt":"ca","egressCurrency":"e","egressCurrencyAt":"ea",)"
          R"("cloudIdentity":"ci","capabilities":{"interruptsTurn":false,"takesAttachments":true},)"
          R"("idleCap":{"max":"2h","source":"org","declared":"3h","defaulted":true},)"
          R"("blockedEnvironmentOverrides":[{"name":"X","lockedBy":["org"]}],"environmentLocks":[]})"),
      Doc("secret references, empty", SecretReferences{}, R"({"secret":"","references":null})"),
      Doc("secret references",
          SecretReferences{.Secret = "s",
                           .References = {{.Kind = "Workstation", .Name = "w", .Variable = "V"},
                                          {"Pool", "p", "env", "W", "ana", 0}},
                           .Hidden = 0,
                           .Truncated = true,
                           .IndexIncomplete = true},
          R"({"secret":"s","references":[{"kind":"Workstation","name":"w","variable":"V"},)"
          R"({"kind":"Pool","name":"p","site":"env","variable":"W","owner":"ana","reaches":0}],)"
          R"("hidden":0,"truncated":true,"indexIncomplete":true})"),
      Doc("access review request", SecretAccessReviewRequest{{"user:ana", "group:ops"}},
          R"({"subjects":["user:ana","group:ops"]})"),
      Doc("access review, empty", SecretAccessReview{}, R"({"allowed":null,"denied":null})"),
      Doc("subject access, empty", SubjectAccess{},
          R"({"subject":"","global":null,"namespaces":null,"orgBindings":null,"groups":null})"),
      Doc("subject access",
          SubjectAccess{
              .Subject = "user:ana",
              .Global = {{"b", "admin", {{{"*"}, {"secrets"}, {"get"}, true}}}},
              .Namespaces = {{"team", {.Rules = {{{""}, {"grants"}, {"list"}, false}}}}},
              .OrgBindings = {{"org",
                               {{.Kind = "User", .Name = "ana", .Role = "r", .Group = "g"}}}},
              .Groups = {{"ops", {"ana"}}},
          },
          R"({"subject":"user:ana","global":[{"binding":"b","role":"admin","rules":[)"
          R"({"apiGroups":["*"],"resources":["secrets"],"verbs":["get"],"ownerScope":true}]}],)"
          R"("namespaces":{"team":{"rules":[{"apiGroups":[""],"resources":["grants"],)"
          R"("verbs":["list"]}]}},"orgBindings":{"org":[{"kind":"User","name":"ana","role":"r",)"
          R"("group":"g"}]},"groups":{"ops":["ana"]}})"),
      Doc("user preferences", UserPreferencesProfile{"user:ana", {{"theme", "dark"}}},
          R"({"subject":"user:ana","preferences":{"theme":"dark"}})"),
      Doc("devtools", Devtools{{{"go", "Go toolchain", "languages"}}},
          R"({"devtools":[{"name":"go","description":"Go toolchain","group":"languages"}]})"),
      Doc("pane search", TerminalPaneSearch{"%1", "make"}, R"({"pane":"%1","text":"make"})"),
      Doc("pane search result, nothing found", TerminalPaneSearchResult{},
          R"({"found":false,"screenAt":"0001-01-01T00:00:00Z"})"),
      Doc("pane search result",
          TerminalPaneSearchResult{true, "$ make", Time("2024-03-01T10:00:00.5Z")},
          R"({"found":true,"line":"$ make","screenAt":"2024-03-01T10:00:00.5Z"})"),
      Doc("session input result, empty", SessionInputResult{},
          R"({"input":0,"replaced":0,"kind":""})"),
      Doc("session input result", SessionInputResult{7, 6, 5, "queued", 4, 3},
          R"({"input":7,"replaced":6,"joined":5,"kind":"queued","answersRun":4,"answers":3})"),
      Doc("status, empty", Status{}, R"({"kind":"","status":""})"),
      Doc("status",
          Status{"Status", "Failure", "Conflict", "changed meanwhile", 409, true, "detail"},
          R"({"kind":"Status","status":"Failure","reason":"Conflict",)"
          R"("message":"changed meanwhile","code":409,"userFacing":true,"logMessage":"detail"})"),
      Doc("transcript input record", AgentSessionTranscriptInputRecord{{{7}}, {{1, 2}}},
          R"({"inputs":[{"id":7}],"turns":[{"run":1,"seq":2}]})"),
  };
  // The cases share one test, and EXPECT rather than ASSERT lets the rest run after a failure.
  for (const DocCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(), c.want);
    // Reads the expected text, not the output of encode, so a wrong encoder can neither hide nor
    // cause a decoding failure.
    EXPECT_TRUE(c.reads_back(c.want));
  }
}

TEST(RouteDocsTest, UnknownKeysAreIgnoredAndKeysMatchInAnyCase) {
  // KIND and Reason differ in case from the written keys kind and reason, and both must reach
  // their members. details has no member in Status and must be skipped along with its nested
  // object.
  auto status = base::DecodeJSON<Status>(
      R"({"KIND":"Status","Reason":"Conflict","code":409,"details":{"x":1}})");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Kind, "Status");
  EXPECT_EQ(status->Reason, "Conflict");
  EXPECT_EQ(status->Code, 409);
}

TEST(WatchEventTest, FramesCarryTheirObjectAndNeverTheBarrier) {
  // The revision is 2^53 + 1 and spec.n is too large for 64 bits, so both would change if they
  // passed through a double. The line breaks in the raw string lie between JSON tokens and count
  // as whitespace.
  auto frame = base::DecodeJSON<WatchEvent>(
      R"({"type":"MODIFIED","revision":9007199254740993,
          "object":{"kind":"Workstation","metadata":{"name":"w"},"spec":{"n":98765432109876543210}},
          "ownedWorkstationCount":0})");
  ASSERT_TRUE(frame.has_value()) << frame.error().Text();
  EXPECT_EQ(frame->Type, kEventModified);
  EXPECT_EQ(frame->Revision, 9007199254740993);
  ASSERT_TRUE(frame->Object.has_value());
  EXPECT_EQ(frame->Object->Metadata.Name, "w");
  // A count of 0 that was sent is kept apart from no count: it is written again below, while the
  // error frame has no such key.
  EXPECT_EQ(frame->OwnedWorkstationCount, 0);

  // A real channel is set here to show that it stays inside the process: the text below must have
  // no key for it.
  frame->HandoverBarrier = std::make_shared<base::Channel<std::monostate>>();
  EXPECT_EQ(base::EncodeJSON(*frame),
            R"({"type":"MODIFIED","revision":9007199254740993,"object":{"kind":"Workstation",)"
            R"("metadata":{"name":"w"},"spec":{"n":98765432109876543210}},)"
            R"("ownedWorkstationCount":0})");

  // Starts from a default event, so the unset object and count must be left out, while revision is
  // written even at 0. The error and its reason come before revision.
  WatchEvent error;
  error.Type = std::string(kEventError);
  error.Error = "too old";
  error.ErrorReason = std::string(kWatchErrorOwnerSelfUnsupported);
  EXPECT_EQ(base::EncodeJSON(error),
            R"({"type":"ERROR","error":"too old","errorReason":"owner-self-unsupported",)"
            R"("revision":0})");
}

}  // namespace
}  // namespace qm::api
