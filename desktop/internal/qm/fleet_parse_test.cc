/*
 * Checks that ParseFleet turns JSON answers into the right Workstation rows, whichever way the
 * answer came. The same four workstations are held twice, as one bare array and as two list pages:
 * toolResult puts the array in Result.Output, while daemonResult walks the pages and makes a
 * Result from the joined document. The two fixtures must be changed together, since one test
 * compares their rows whole. The other tests use the array or small lists of their own to check
 * ownership by origin, bad input, time parsing and the JSON form.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/list.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/fleet.h"
#include "pkg/api/list.h"

namespace qm {
namespace {

using std::chrono::seconds;

// Four workstations as the tool prints them for `workstation get -A --mine
// -o json`: a running cloud row at a remote origin, the local runtime, a row
// bound to another device at an origin the user is not signed in to, and one
// being deleted.
constexpr std::string_view kToolOutput = R"([
  {
    "apiVersion": "workstations.quarrymint.dev/v1",
    "kind": "Workstation",
    "metadata": {
      "name": "alpha",
      "namespace": "team",
      "uid": "u-alpha",
      "origin": "acme",
      "labels": {"tier": "gpu"},
      "annotations": {
        "quarrymint.dev/subject": "user:ada",
        "quarrymint.dev/local-runtime-shares": "{\"drives\":true}"
      }
    },
    "spec": {"ttl": "8h"},
    "status": {
      "phase": "Running",
      "provider": "gcp",
      "address": "10.0.0.7",
      "message": "all good",
      "machineType": "e2-standard-4",
      "expiresAt": "2030-01-01T03:00:00Z",
      "idleSince": "2030-01-01T00:00:00.5Z",
      "config": {"effectiveHash": "h1"},
      "conditions": [
        7,
        {"type": "Available", "status": "True", "reason": "Ready"},
        {"type": "DevicePlacement", "message": "placed in us-east1"},
        {"type": "DevicePlacement", "message": "ignored: only the first counts"}
      ]
    }
  },
  {
    "metadata": {"name": "local-runtime", "namespace": "local", "origin": ""},
    "spec": {"running": false},
    "status": {"phase": "Stopped", "provider": "docker", "localAgentKey": true}
  },
  {
    "metadata": {
      "name": "beta",
      "namespace": "team",
      "origin": "globex",
      "annotations": {"quarrymint.dev/subject": "user:bob"}
    },
    "spec": {"node": "node-2"},
    "status": {
      "phase": "Stopped",
      "provider": "qemu",
      "localAgentKey": "yes",
      "config": "not an object",
      "conditions": {"type": "DevicePlacement", "message": "not a list"}
    }
  },
  {
    "metadata": {
      "name": "gamma",
      "namespace": "team",
      "origin": "acme",
      "deletionTimestamp": "2030-01-01T00:00:00Z"
    },
    "status": {"phase": "Running", "provider": "aws"}
  }
]
)";

// The same objects as the daemon serves them: two list pages, compact.
constexpr std::string_view kDaemonPage1 =
    R"({"kind":"WorkstationList","metadata":{"continue":"p2","currentRevision":41},"items":[
{"apiVersion":"workstations.quarrymint.dev/v1","kind":"Workstation","metadata":{"name":"alpha","namespace":"team","uid":"u-alpha","origin":"acme","labels":{"tier":"gpu"},"annotations":{"quarrymint.dev/subject":"user:ada","quarrymint.dev/local-runtime-shares":"{\"drives\":true}"}},"spec":{"ttl":"8h"},"status":{"phase":"Running","provider":"gcp","address":"10.0.0.7","message":"all good","machineType":"e2-standard-4","expiresAt":"2030-01-01T03:00:00Z","idleSince":"2030-01-01T00:00:00.5Z","config":{"effectiveHash":"h1"},"conditions":[7,{"type":"Available","status":"True","reason":"Ready"},{"type":"DevicePlacement","message":"placed in us-east1"},{"type":"DevicePlacement","message":"ignored: only the first counts"}]}},
{"metadata":{"name":"local-runtime","namespace":"local","origin":""},"spec":{"running":false},"status":{"phase":"Stopped","provider":"docker","localAgentKey":true}}]})";
// With no "continue" in its metadata, this page ends the walk. It holds beta and gamma, so rows 2
// and 3 show that the pages are joined in order.
constexpr std::string_view kDaemonPage2 = R"({"kind":"WorkstationList","metadata":{},"items":[
{"metadata":{"name":"beta","namespace":"team","origin":"globex","annotations":{"quarrymint.dev/subject":"user:bob"}},"spec":{"node":"node-2"},"status":{"phase":"Stopped","provider":"qemu","localAgentKey":"yes","config":"not an object","conditions":{"type":"DevicePlacement","message":"not a list"}}},
{"metadata":{"name":"gamma","namespace":"team","origin":"acme","deletionTimestamp":"2030-01-01T00:00:00Z"},"status":{"phase":"Running","provider":"aws"}}]})";

// Only Output is set, so ParseFleet has to decode the text itself; the default exit code and error
// count as success.
Result toolResult(std::string output) {
  Result r;
  r.Output = std::move(output);
  return r;
}

// The daemon road: the pages walked into a Doc, the Doc made a Result.
Result daemonResult() {
  auto doc = apiread::listPages(
      base::Context::Background(), seconds(5), /*missingIsEmpty=*/false,
      [](const base::Context&, int,
         const std::string& cont) -> apiread::walkResult<api::ObjectList> {
        // The first call has an empty continue token and gets page 1; page 1 names "p2", and that
        // or any other token gets page 2.
        auto page = base::DecodeJSON<api::ObjectList>(cont.empty() ? kDaemonPage1 : kDaemonPage2);
        // A fixture that doesn't decode ends the walk as an error, so the check on doc reports it.
        if (!page) return std::unexpected(apiread::walkError(page.error()));
        return *page;
      });
  // The ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an
  // empty Result goes back instead of reading a doc that isn't there.
  EXPECT_TRUE(doc.has_value());
  return doc ? resultOf(*doc) : Result{};
}

// The user is signed in at acme alone, as ada. Globex has no entry on purpose: its rows show what
// happens at an origin where the user has no subject.
termtree::Subjects subjects() {
  return termtree::Subjects(termtree::Subjects::Map{{"acme", "ada"}});
}

TEST(ParseFleetTest, BothRoadsGiveTheSameRows) {
  const Result viaAPI = daemonResult();
  // Without this check the comparison could pass with both sides read from plain text, which would
  // say nothing about the daemon's answer.
  ASSERT_TRUE(viaAPI.ViaAPI);
  const std::vector<Workstation> fromDaemon = ParseFleet(viaAPI, "node-1", subjects());
  const std::vector<Workstation> fromTool =
      ParseFleet(toolResult(std::string(kToolOutput)), "node-1", subjects());
  // The size is checked first because two empty vectors would also compare equal. Two rows from
  // each page make four.
  ASSERT_EQ(fromDaemon.size(), 4u);
  EXPECT_EQ(fromDaemon, fromTool);
}

TEST(ParseFleetTest, FillsRowsFromTheObjects) {
  const auto rows = ParseFleet(toolResult(std::string(kToolOutput)), "node-1", subjects());
  // Fatal, because the lines below index up to rows[3].
  ASSERT_EQ(rows.size(), 4u);

  const Workstation& alpha = rows[0];
  EXPECT_EQ(alpha.Namespace, "team");
  EXPECT_EQ(alpha.Name, "alpha");
  EXPECT_EQ(alpha.Phase, "Running");
  EXPECT_EQ(alpha.Provider, "gcp");
  EXPECT_EQ(alpha.Address, "10.0.0.7");
  EXPECT_EQ(alpha.Message, "all good");
  // The conditions list starts with a bare 7, which must be skipped, and has two DevicePlacement
  // entries, of which the first gives the message.
  EXPECT_EQ(alpha.Placement, "placed in us-east1");
  EXPECT_EQ(alpha.ownNode, "node-1");
  EXPECT_EQ(alpha.Origin, "acme");
  EXPECT_EQ(alpha.uid, "u-alpha");
  EXPECT_EQ(alpha.Owner(), "user:ada");
  // The annotation is kept as text: the escaped quotes of the outer JSON are undone, but the
  // object inside is not parsed.
  EXPECT_EQ(alpha.shareRecord, R"({"drives":true})");
  EXPECT_TRUE(alpha.Available);
  EXPECT_EQ(alpha.ConfigHash, "h1");
  // The size comes from status.machineType, as alpha has no other size field.
  EXPECT_EQ(alpha.Size, "e2-standard-4");
  EXPECT_EQ(alpha.deadlineVerb, "Deletes");
  EXPECT_EQ(alpha.expiresAt, *base::ParseRFC3339("2030-01-01T03:00:00Z"));
  EXPECT_EQ(alpha.idleSince, *base::ParseRFC3339("2030-01-01T00:00:00.5Z"));
  EXPECT_EQ(alpha.Labels(), (std::map<std::string, std::string>{{"tier", "gpu"}}));
  EXPECT_EQ(alpha.StatusClass(), "running");
  EXPECT_EQ(alpha.publishedPhase, "Running");
  // Alpha's spec names no node, so Where() goes by the provider, and gcp counts as a cloud.
  EXPECT_EQ(alpha.Where(), "Cloud");
  // Ada owns it at acme: the owner's stop is offered; a Running row is not
  // startable.
  EXPECT_TRUE(alpha.CanStop());
  EXPECT_FALSE(alpha.CanStart());

  const Workstation& beta = rows[2];
  // Beta has wrong types in several status fields. Each one must read as unset while the row's
  // good fields still come through.
  EXPECT_EQ(beta.Node, "node-2");
  EXPECT_EQ(beta.Placement, "") << "status.conditions that is not a list";
  EXPECT_EQ(beta.ConfigHash, "") << "status.config that is not an object";
  EXPECT_FALSE(beta.localAgentKey.has_value()) << "a string is not a flag";
  // The row is bound to node-2 and is viewed from node-1. Where() answers before the provider,
  // qemu, is looked at.
  EXPECT_EQ(beta.Where(), "Another device");
  EXPECT_EQ(beta.expiresAt, api::kZeroTime);

  // Gamma's status still says "Running"; its deletionTimestamp alone turns Phase into "Deleting".
  EXPECT_EQ(rows[3].Phase, "Deleting") << "rows being deleted stay, shown as such";
}

TEST(ParseFleetTest, JudgesEachRowWithTheSubjectOfItsOrigin) {
  // Stopped rows bound to a device, owned by the subject the viewer would
  // have at each origin: start on a bound row is offered only to its owner.
  auto stopped = [](std::string origin, std::string owner) {
    // The arguments are pasted into the JSON without escaping, so they must hold no quotes or
    // backslashes.
    return R"({"metadata":{"name":"w","origin":")" + origin +
           R"(","annotations":{"quarrymint.dev/subject":")" + owner +
           R"("}},"spec":{"node":"n"},"status":{"phase":"Stopped"}})";
  };
  // The order matters, as the checks below go by index: self, the empty origin, then ada at acme,
  // ada at globex and the local user at acme.
  const std::string out = "[" + stopped("self", "user:local") + "," + stopped("", "user:local") +
                          "," + stopped("acme", "user:ada") + "," + stopped("globex", "user:ada") +
                          "," + stopped("acme", "user:local") + "]";
  // The viewer's node is empty, so no row is bound to the viewer's own device and the five rows
  // differ only in origin and owner.
  const auto rows = ParseFleet(toolResult(out), "", subjects());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].CanStart()) << "self is this computer: user:local";
  EXPECT_TRUE(rows[1].CanStart()) << "the empty origin is this computer: user:local";
  EXPECT_TRUE(rows[2].CanStart()) << "ada at acme";
  EXPECT_FALSE(rows[3].CanStart()) << "no subject at an origin the user is not signed in to";
  EXPECT_FALSE(rows[4].CanStart()) << "user:local is not ada's subject at acme";

  // Without subjects only this computer's rows are the user's.
  const auto anonymous = ParseWorkstations(toolResult(out), "");
  ASSERT_EQ(anonymous.size(), 5u);
  EXPECT_TRUE(anonymous[0].CanStart());
  // The same row was startable above as ada's. Without a subject for acme nothing matches
  // "user:ada".
  EXPECT_FALSE(anonymous[2].CanStart());
}

TEST(ParseFleetTest, FailedOrUnreadableAnswersGiveNoRows) {
  const std::string good = std::string(kToolOutput);
  // Both failed results carry good output, so they come back empty only if the exit code and the
  // error are looked at before the text.
  Result failedExit = toolResult(good);
  failedExit.ExitCode = 1;
  Result failedErr = toolResult(good);
  failedErr.Err = base::Error("timed out");
  // The rest exit cleanly with text that is no list of objects. One bad element or field spoils
  // the whole answer: "[] and more" fails although it starts with a valid list, and a numeric name
  // gives no row at all, not a row without a name.
  const std::vector<std::pair<std::string, Result>> cases = {
      {"exit code 1", failedExit},
      {"run error", failedErr},
      {"empty", toolResult("")},
      {"white space", toolResult(" \n\t ")},
      {"an object", toolResult(R"({"items":[]})")},
      {"not objects", toolResult("[1, 2]")},
      {"malformed", toolResult("[{")},
      {"trailing text", toolResult("[] and more")},
      {"wrong field type", toolResult(R"([{"metadata":{"name":7}}])")},
  };
  for (const auto& [name, r] : cases) {
    EXPECT_TRUE(ParseFleet(r, "n", subjects()).empty()) << name;
  }
}

TEST(StatusTimeTest, ReadsRFC3339OrGivesZero) {
  api::Object o;
  o.Status = nlohmann::json{{"a", "2024-03-01T10:00:00Z"},
                            {"b", "2024-03-01T10:00:00.25+01:00"},
                            {"c", 12},
                            {"d", "yesterday"},
                            {"e", "0001-01-01T00:00:00Z"}};
  EXPECT_EQ(statusTime("a", o), *base::ParseRFC3339("2024-03-01T10:00:00Z"));
  // The offset is applied and the fraction kept: 10:00:00.25 at +01:00 is 09:00:00.25 in UTC.
  EXPECT_EQ(statusTime("b", o), *base::ParseRFC3339("2024-03-01T09:00:00.25Z"));
  // Four ways to zero: a number, text that is no time, the zero time written out, and a key that
  // isn't there. None of them is an error to the caller.
  for (const char* key : {"c", "d", "e", "missing"}) {
    EXPECT_EQ(statusTime(key, o), api::kZeroTime) << key;
  }
}

TEST(WorkstationJSONTest, WritesOnlyTheSevenShownKeys) {
  const auto rows = ParseFleet(toolResult(std::string(kToolOutput)), "node-1", subjects());
  ASSERT_FALSE(rows.empty());
  // Alpha also has a uid, an owner, labels and times, and none of them may show up here. Comparing
  // the whole string fixes the order of the keys too, so a field added to JSONFields fails this
  // test.
  EXPECT_EQ(base::EncodeJSON(rows[0]),
            R"({"namespace":"team","name":"alpha","phase":"Running","provider":"gcp",)"
            R"("address":"10.0.0.7","message":"all good","placement":"placed in us-east1"})");
}

}  // namespace
}  // namespace qm
