/*
 * Checks how a status and a body become a message, a reason and a missing-route verdict, where the
 * OK range ends, and how Header looks names up. The refusal table runs each row through both
 * answer and Answer, so the two types cannot drift apart unnoticed; the missing-route verdict is
 * compared on answer alone.
 */
#include "desktop/internal/qm/apiread/answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::apiread {
namespace {

constexpr char kConflictDoc[] =
    R"({"kind":"Status","status":"Failure","reason":"Conflict","message":"the object has been modified","code":409})";

// One refusal and what must be read from it. The strings are compared exactly, trailing spaces
// included.
struct ReadCase {
  const char* name;
  int status;
  std::string body;
  std::string message;
  std::string reason;
  bool missing_route;
};

TEST(AnswerTest, ReadsRefusals) {
  // The expected messages keep what trimming leaves: in the 502 row the outer newlines and the
  // indent go, but the two spaces before the inner newline stay. The 432 row ends in a space
  // because the separator is added even when there are no status words. In the 500 row with a
  // numeric message the whole decode fails, so the reason X is lost too.
  const std::vector<ReadCase> cases = {
      {"status document", 409, kConflictDoc, "the object has been modified", "Conflict", false},
      {"status document without a message falls back to the body's first line", 404,
       R"({"kind":"Status","reason":"NotFound"})", R"({"kind":"Status","reason":"NotFound"})",
       "NotFound", false},
      {"a document of another kind gives no reason", 409,
       R"({"kind":"Other","reason":"Conflict","message":"m"})", "m", "", false},
      {"unknown keys are ignored", 403,
       R"({"kind":"Status","reason":"Forbidden","message":"no","details":{"x":1}})", "no",
       "Forbidden", false},
      {"a key of the wrong type makes it no status document", 500,
       "{\"kind\":\"Status\",\"message\":7,\"reason\":\"X\"}\n",
       "{\"kind\":\"Status\",\"message\":7,\"reason\":\"X\"}", "", false},
      {"empty body: the status words", 503, "", "503 Service Unavailable", "", false},
      {"blank body: the status words", 500, " \n\t\n", "500 Internal Server Error", "", false},
      {"plain text: its first non-blank line", 502, "\n\n  upstream down  \nmore detail\n",
       "upstream down  ", "", false},
      {"a code without words", 432, "", "432 ", "", false},
      {"404 in plain text is a missing route", 404, "404 page not found\n", "404 page not found",
       "", true},
      {"405 in plain text is a missing route", 405, "method not allowed", "method not allowed", "",
       true},
      {"404 with JSON of another kind is a missing route", 404, R"({"kind":"Other"})",
       R"({"kind":"Other"})", "", true},
      {"404 with a status document is an object that does not exist", 404,
       R"({"kind":"Status","reason":"NotFound","message":"workstation \"a\" not found"})",
       "workstation \"a\" not found", "NotFound", false},
      {"405 with a status document", 405, R"({"kind":"Status","reason":"MethodNotAllowed"})",
       R"({"kind":"Status","reason":"MethodNotAllowed"})", "MethodNotAllowed", false},
      {"other statuses are never a missing route", 410, "gone", "gone", "", false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const answer a{.status = c.status, .body = c.body, .header = {}};
    EXPECT_EQ(a.message(), c.message);
    EXPECT_EQ(a.reason(), c.reason);
    EXPECT_EQ(a.missingRoute(), c.missing_route);
    // NotSent and DispatchFailed keep their defaults; neither takes part in these results.
    const Answer exported{.Status = c.status, .Body = c.body, .Header = {}};
    EXPECT_EQ(exported.Message(), c.message);
    EXPECT_EQ(exported.Reason(), c.reason);
  }
}

TEST(AnswerTest, OKIsThe2xxRange) {
  // Pairs on both sides of each edge, 199 with 200 and 299 with 300, catch an off-by-one in either
  // bound.
  for (const auto& [status, ok] : std::vector<std::pair<int, bool>>{{199, false},
                                                                    {200, true},
                                                                    {201, true},
                                                                    {204, true},
                                                                    {299, true},
                                                                    {300, false},
                                                                    {404, false}}) {
    SCOPED_TRACE(status);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((answer{.status = status, .body = {}, .header = {}}.ok()), ok);
    EXPECT_EQ((Answer{.Status = status, .Body = {}, .Header = {}}.OK()), ok);
  }
}

TEST(HeaderTest, NamesIgnoreCaseAndKeepOrder) {
  Header h;
  h.Add("X-Quarrymint-List-Scopes", "owner-self");
  h.Add("x-quarrymint-list-scopes", "full-access");
  h.Add("Content-Type", "application/json");
  // Get returns the first value added under a name, Values returns them all in the order added,
  // whatever case each Add used.
  EXPECT_EQ(h.Get("x-QUARRYMINT-list-scopes"), "owner-self");
  EXPECT_EQ(h.Values("X-Quarrymint-List-Scopes"),
            (std::vector<std::string>{"owner-self", "full-access"}));
  EXPECT_TRUE(h.Has("content-type"));
  // Get reports an absent name as an empty string, not as a failure; Has is asked for the absence
  // itself.
  EXPECT_EQ(h.Get("Missing"), "");
  EXPECT_FALSE(h.Has("Missing"));
}

}  // namespace
}  // namespace qm::apiread
