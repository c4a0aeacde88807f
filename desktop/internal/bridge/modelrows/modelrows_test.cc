// Which endpoints become rows, and each row's label, class and message.
#include "desktop/internal/bridge/modelrows/modelrows.h"

#include <gtest/gtest.h>

#include "base/json/record.h"

namespace qm::modelrows {
namespace {

// Serves is set so that Fold keeps the endpoint, and the message is filled so that a row which
// drops or replaces it can be told from one that passes it on.
qm::ModelEndpoint endpoint(std::string phase, std::string reason = "", bool unread = false) {
  return {.Origin = "hub", .UID = "u1", .Namespace = "ns", .Name = "llm", .Phase = std::move(phase),
          .Reason = std::move(reason), .Serves = true, .Model = "m7", .Message = "why it waits",
          .StatusUnread = unread};
}

// Runs each case through Fold rather than calling labelOf and classOf directly, so the choice of
// message is checked along with them. The last two cases pair an unread status with a known phase,
// to show that the phase then has no effect.
TEST(ModelRows, LabelsClassesAndMessages) {
  struct Case {
    qm::ModelEndpoint e;
    std::string label, cls, message;
  };
  // Spelled out again because the constant in modelrows.cc is local to that file; a change of
  // wording there must be repeated here.
  const std::string unread = "This version of Quarrymint cannot read its status. Update Quarrymint to see it.";
  const Case cases[] = {
      {endpoint("Serving"), "Serving", "running", ""},
      {endpoint("Pending"), "Waiting to start", "transitive", "why it waits"},
      {endpoint("Downloading"), "Downloading", "transitive", "why it waits"},
      {endpoint("Loading"), "Loading", "transitive", "why it waits"},
      {endpoint("Checking"), "Checking", "transitive", "why it waits"},
      {endpoint("Blocked", "LicenseNotAccepted"), "Needs a license in its manifest", "error", "why it waits"},
      {endpoint("Blocked", "NoGPU"), "Blocked", "error", "why it waits"},
      {endpoint("Blocked", "Paused"), "Blocked", "stopped", "why it waits"},
      {endpoint("Observed"), "Not reported yet", "stopped", "why it waits"},
      {endpoint(""), "Not reported yet", "stopped", "why it waits"},
      {endpoint("Hibernating"), "Hibernating", "stopped", "why it waits"},
      {endpoint("Serving", "", true), "Status cannot be read", "warn", unread},
      {endpoint("Blocked", "NoGPU", true), "Status cannot be read", "warn", unread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.Phase + "/" + c.e.Reason);
    const std::vector<Row> rows = Fold({c.e});
    // Stops the test on a wrong count, since the checks below index rows[0].
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Label, c.label);
    EXPECT_EQ(rows[0].Class, c.cls);
    EXPECT_EQ(rows[0].Message, c.message);
    EXPECT_EQ(rows[0].Key, "hub/u1");
    EXPECT_FALSE(rows[0].Busy);
  }
}

// The dropped endpoint sits between two kept ones, so the second row can only be right if the gap
// closes and the order holds.
TEST(ModelRows, OnlyServingEndpointsBecomeRowsInOrder) {
  qm::ModelEndpoint a = endpoint("Serving");
  qm::ModelEndpoint b = endpoint("Blocked", "NoGPU");
  b.Serves = false;
  qm::ModelEndpoint c = endpoint("Pending");
  // A UID of its own tells this row from the first, which is "hub/u1".
  c.UID = "u3";
  const std::vector<Row> rows = Fold({a, b, c});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Key, "hub/u3");
}

// Compares whole strings, so key order counts too. Origin is set to "hub" yet must not appear, and
// the empty message and false busy must be left out.
TEST(ModelRows, JSONKeysAndOmissions) {
  Row r{.Key = "hub/u1", .Name = "llm", .Namespace = "ns", .Model = "m", .Label = "Serving",
        .Class = "running", .Origin = "hub"};
  EXPECT_EQ(base::EncodeJSON(r),
            R"({"key":"hub/u1","name":"llm","namespace":"ns","model":"m","label":"Serving","class":"running"})");
  // Once set, both optional fields appear in their listed places, with busy last.
  r.Busy = true;
  r.AcceptLicense = "eula";
  EXPECT_EQ(base::EncodeJSON(r),
            R"({"key":"hub/u1","name":"llm","namespace":"ns","model":"m","label":"Serving","class":"running",)"
            R"("acceptLicense":"eula","busy":true})");
}

}  // namespace
}  // namespace qm::modelrows
