// The outcomes of the one write path over an in-memory exchange.
#include "desktop/internal/qm/credentials/write_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "desktop/internal/qm/write_gate.h"
#include "internal/cli/localapi/targeted.h"

namespace qm::credentials {
namespace {

// A running daemon whose version equals the CLI's; openGate builds from it a gate that SendOnce
// accepts.
struct fakeStatus {
  struct {
    bool Running = true;
    std::string Version = "1.0";
  } Daemon;
  std::string CLIVersion = "1.0";
};

WriteGate openGate() { return WriteGateOf(fakeStatus{}); }

const Who hubWho{"hub", "team", "user:ana", "https://hub.example", "c1"};

TEST(SendOnceTest, EveryOutcome) {
  using reply = std::function<base::Expected<apiread::Answer>()>;
  struct Case {
    std::string name;
    Who who;
    bool open;
    reply answer;
    // Several cases expect the same notTaken outcome, so the send count is what separates a
    // request stopped beforehand (0) from one the exchange reported as not sent (1).
    int wantSends;
    Outcome want;
    std::string wantBody;
  };
  const Outcome notTakenOutcome{.Refusal = std::string(notTakenSentence)};
  // The cases follow SendOnce from its early checks to its final classification. A missing write
  // connection stops a hub request with zero sends, while this device has no connection either and
  // is still sent once.
  const std::vector<Case> cases = {
      {"written",
       hubWho,
       true,
       [] { return apiread::Answer{.Status = 201, .Body = "{}"}; },
       1,
       {.OK = true},
       "{}"},
      {"refused with a status document",
       hubWho,
       true,
       [] {
         // The message of the status document becomes the Refusal and its reason the Reason, while
         // 409 is taken from the answer itself.
         return apiread::Answer{
             .Status = 409,
             .Body = R"({"kind":"Status","reason":"Conflict","message":"changed meanwhile"})"};
       },
       1,
       {.Refusal = "changed meanwhile", .Refused = true, .Status = 409, .Reason = "Conflict"},
       ""},
      {"never sent", thisDevice(), true,
       [] { return base::Fail(apiread::joinedTo(apiread::ErrNotSent, base::Error("dial"))); }, 1,
       notTakenOutcome, ""},
      {"answer lost",
       hubWho,
       true,
       [] { return base::Fail(apiread::joinedTo(apiread::ErrAnswerLost, base::Error("eof"))); },
       1,
       {.Refusal = std::string(lostSentence), .Lost = true},
       ""},
      {"pinned request not sent", hubWho, true,
       [] { return base::Fail(apiread::joinedTo(apiread::ErrNotSent, base::Error("dial"))); }, 1,
       notTakenOutcome, ""},
      {"no write connection: the control plane sentence, not refused",
       Who{"hub", "team", "user:ana", "u", ""},
       true,
       [] { return apiread::Answer{.Status = 200}; },
       0,
       {.Refusal = std::string(apiread::controlPlaneSentence)},
       ""},
      {"gate closed", hubWho, false, [] { return apiread::Answer{.Status = 200}; }, 0,
       notTakenOutcome, ""},
      {"no store", Who{}, true, [] { return apiread::Answer{.Status = 200}; }, 0, notTakenOutcome,
       ""},
      {"this device is sent unpinned",
       thisDevice(),
       true,
       [] { return apiread::Answer{.Status = 200, .Body = "ok"}; },
       1,
       {.OK = true},
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sends = 0;
    apiread::Exchange send = [&](const base::Context& ctx, const localapi::Request&,
                                 std::string_view) -> base::Expected<apiread::Answer> {
      ++sends;
      // The test passes a plain base::Context, so a deadline seen here was added by SendOnce.
      EXPECT_TRUE(ctx.Deadline().has_value());
      return c.answer();
    };
    // A default-constructed WriteGate stands for the closed gate. The request is built even for
    // the empty Who, since SendOnce is what must reject it.
    auto [body, got] =
        SendOnce(base::Context(), send, c.open ? openGate() : WriteGate(), c.who,
                 localapi::CreateAt(c.who.Origin, "core.x/v1", "secrets", "team"), "{}");
    EXPECT_EQ(sends, c.wantSends);
    // Compared in encoded form, which covers each field of Outcome because JSONFields lists them
    // all.
    EXPECT_EQ(base::EncodeJSON(got), base::EncodeJSON(c.want));
    // The body is handed back only on success; the 409 case has one in its answer and must still
    // return an empty string.
    EXPECT_EQ(body, c.wantBody);
  }
}

TEST(WriteTest, AnswersTheObjectWithoutItsValuesWhenAsked) {
  apiread::Exchange send = [](const base::Context&, const localapi::Request&,
                              std::string_view) -> base::Expected<apiread::Answer> {
    // The answer holds a value under spec.data, as a daemon echoing a Secret might, so there is
    // something for Redacted to remove.
    return apiread::Answer{
        .Status = 201,
        .Body = R"({"metadata":{"name":"k","resourceVersion":"7"},"spec":{"data":{"v":"x"}}})"};
  };
  auto req = localapi::CreateAt("self", "core.x/v1", "secrets", "local");
  Outcome with = write(base::Context(), send, openGate(), thisDevice(), req, "{}", true);
  ASSERT_TRUE(with.Object.has_value());
  // Redaction must keep the resource version, because rollback needs it to name the exact Secret
  // it may delete.
  EXPECT_EQ(with.Object->Metadata.ResourceVersion, "7");
  EXPECT_FALSE(with.Object->Spec.contains("data"));
  // The same decodable answer without wantObject must leave Object empty.
  EXPECT_FALSE(
      write(base::Context(), send, openGate(), thisDevice(), req, "{}", false).Object.has_value());
}

}  // namespace
}  // namespace qm::credentials
