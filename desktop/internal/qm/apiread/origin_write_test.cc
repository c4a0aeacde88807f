// Routing of writes to an origin: the request each origin and connection
// turns into, and the local 412 refusal when a write cannot be pinned.
#include "desktop/internal/qm/apiread/origin_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "internal/cli/localapi/targeted.h"

namespace qm::apiread {
namespace {

// Drives Send with a recording exchange, so each case shows both what was sent and what came back.
TEST(OriginWriteTest, SendRoutesOrRefuses) {
  const std::string gv = "workstations.example/v1";
  struct Case {
    std::string name;
    OriginWrite write;
    // Makes the exchange fail with ErrNotSent after recording the target, which tells a request
    // that was tried from one that was never made.
    bool sendFailsNotSent;
    std::vector<std::string> wantTargets;
    int wantStatus;
    bool wantDispatchFailed;
  };
  // The first case carries c7 to show that "self" ignores a connection. The two 412 cases differ
  // in their targets: none without a connection, one when the pinned request was tried, and
  // DispatchFailed follows that difference.
  const std::vector<Case> cases = {
      {"self is sent unchanged even with a connection",
       {"self", "c7"},
       false,
       {"/apis/workstations.example/v1/to/self/namespaces/team/workstations/w1"},
       200,
       false},
      {"a control plane is pinned to its connection",
       {"hub", "c7"},
       false,
       {"/apis/workstations.example/v1/to-connection/hub/c7/namespaces/team/workstations/w1"},
       200,
       false},
      {"no connection: refused without sending", {"hub", ""}, false, {}, 412, false},
      {"pinned request never sent: refused, dispatch failed",
       {"hub", "c7"},
       true,
       {"/apis/workstations.example/v1/to-connection/hub/c7/namespaces/team/workstations/w1"},
       412,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> targets;
    // Records the target before it fails, so a failed dispatch still leaves its trace in targets.
    Exchange send = [&](const base::Context&, const localapi::Request& req,
                        std::string_view) -> base::Expected<Answer> {
      targets.push_back(req.Target);
      if (c.sendFailsNotSent) return base::Fail(joinedTo(ErrNotSent, base::Error("refused")));
      return Answer{.Status = 200};
    };
    const std::string origin = c.write.origin;
    // The request is built in its unpinned form; turning /to/hub/ into /to-connection/hub/c7/ is
    // the work of Send.
    base::Expected<Answer> got = c.write.Send(
        base::Context(), send, localapi::UpdateAt(origin, gv, "workstations", "team", "w1"), "{}");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(targets, c.wantTargets);
    EXPECT_EQ(got->Status, c.wantStatus);
    EXPECT_EQ(got->DispatchFailed, c.wantDispatchFailed);
    if (c.wantStatus == 412) {
      EXPECT_EQ(got->Body, controlPlaneSentence);
      EXPECT_TRUE(got->NotSent);
      // Pins the wording by length: its three sentences take 52, 23 and 40 characters with their
      // leading spaces, 115 in all. A change to the text must change this number too.
      EXPECT_EQ(controlPlaneSentence.size(), 115u);
    }
  }
}

// A pinned write whose answer was lost may have been made, so a 412 with NotSent set would be
// untrue. The error must come through with its mark.
TEST(OriginWriteTest, LostAnswerOfPinnedWriteIsNotRefusedLocally) {
  Exchange send = [](const base::Context&, const localapi::Request&,
                     std::string_view) -> base::Expected<Answer> {
    return base::Fail(joinedTo(ErrAnswerLost, base::Error("reset")));
  };
  base::Expected<Answer> got = OriginWrite{"hub", "c7"}.Send(
      base::Context(), send, localapi::DeleteAt("hub", "g/v1", "workstations", "team", "w1"), "");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrAnswerLost));
}

// "hub" is listed twice, with c7 before c9, and c7 must win. An origin that is not listed keeps
// its name with an empty connection, which Send then refuses.
TEST(OriginWriteTest, OriginWriteForTakesFirstMatchingOrigin) {
  devicestatus::Status status;
  status.Origins = {{.Name = "other", .WriteConnection = "c1"},
                    {.Name = "hub", .WriteConnection = "c7"},
                    {.Name = "hub", .WriteConnection = "c9"}};
  EXPECT_EQ(OriginWriteFor(status, "hub"), (OriginWrite{"hub", "c7"}));
  EXPECT_EQ(OriginWriteFor(status, "gone"), (OriginWrite{"gone", ""}));
}

// Status and reason must both match. Each of the last three rows breaks one condition: another
// reason, a body that is not JSON, and a 400 that carries the right reason.
TEST(OriginWriteTest, ConflictNeedsTheConflictReason) {
  const struct {
    int status;
    std::string body;
    bool want;
  } cases[] = {
      {409, R"({"kind":"Status","reason":"Conflict","message":"m"})", true},
      {409, R"({"kind":"Status","reason":"AlreadyExists","message":"m"})", false},
      {409, "conflict", false},
      {400, R"({"kind":"Status","reason":"Conflict"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conflict(answer{.status = c.status, .body = c.body}), c.want) << c.body;
  }
}

// A blank body and an object without a timestamp both mean the delete is finished; the timestamp
// alone makes it pending.
TEST(OriginWriteTest, DeletePending) {
  const struct {
    std::string body;
    bool want;
  } cases[] = {
      {" \n", false},
      {R"({"metadata":{"name":"w"}})", false},
      {R"({"metadata":{"deletionTimestamp":"2024-01-01T00:00:00Z"}})", true},
  };
  for (const auto& c : cases) {
    base::Expected<bool> got = deletePending(answer{.status = 200, .body = c.body});
    ASSERT_TRUE(got.has_value()) << c.body;
    EXPECT_EQ(*got, c.want) << c.body;
  }
  // Broken JSON is an error rather than false, so a caller cannot take an unreadable answer for a
  // finished delete.
  EXPECT_FALSE(deletePending(answer{.status = 200, .body = "{"}).has_value());
}

}  // namespace
}  // namespace qm::apiread
