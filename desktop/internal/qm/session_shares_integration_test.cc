// Reading one namespace's session shares: the daemon's grants, the tool's
// listing when the daemon cannot be asked, and the reads that fail whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/daemon_test_util.h"
#include "desktop/internal/qm/daemon_and_tool_test_util.h"
#include "desktop/internal/qm/session_shares.h"
#include "internal/cli/localapi/lists.h"

namespace qm {
namespace {

using qmtest::Match;
using qmtest::Reply;

// A grant without origin or owner reference, so the entry read from it has an empty origin and uid
// and compares equal to one that sets just role and subjects.
constexpr const char* kGrant =
    R"({"kind":"Grant","metadata":{"name":"g1"},"spec":{"target":{"kind":"AgentSession","matchName":"s1"},"rights":["attach"],"subjects":["user:ada"]}})";

// The base fixture supplies daemon_, tool_ and launcher_; a test scripts their answers before it
// reads.
class ReadSessionSharesTest : public qmtest::DaemonAndToolTest {};

TEST_F(ReadSessionSharesTest, DaemonFirstThenTheTool) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  const std::vector<qmtest::HeaderField> full = {
      {std::string(qmtest::kListScopesHeader), "full-access"}};
  // Both daemon phases script this one route, so the second ServeList changes the answer to the
  // same request.
  const auto route = apiread::RouteOf(localapi::GrantsIn("team", 500, ""));
  daemon_->ServeList(route, qmtest::ListScript{.items = {kGrant}, .headers = full});
  base::Expected<SessionShares> got = ReadSessionShares(base::Context(), "team", launcher_);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ((*got)["s1"], (std::vector<sessionShare>{{.role = "Write", .subjects = {"user:ada"}}}));
  EXPECT_TRUE(tool_.Invocations().empty());

  // An origin that could not be read makes the whole listing unusable.
  daemon_->ServeList(route, qmtest::ListScript{
                                .metadata = R"({"originErrors":[{"origin":"hub","message":"down"}]})",
                                .headers = full});
  got = ReadSessionShares(base::Context(), "team", launcher_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "could not read all session shares");
  // The fallback is for a daemon that cannot be asked. One that answers but names an unread origin
  // settles the read as a failure, and the tool is not run.
  EXPECT_TRUE(tool_.Invocations().empty());

  // From here the tool is the one source left. The phases above left no invocation, so the count
  // of 1 below belongs to this read alone.
  daemon_->Stop();
  tool_.On(Match::Prefix({"grant", "get"}), Reply{.out = std::string("[") + kGrant + "]\n"});
  got = ReadSessionShares(base::Context(), "team", launcher_);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ((*got)["s1"].size(), 1u);
  ASSERT_EQ(tool_.Invocations().size(), 1u);
  EXPECT_EQ(tool_.Invocations()[0].args,
            (std::vector<std::string>{"grant", "get", "--session-share-list", "-n", "team", "-o",
                                      "json"}));
}

// No daemon is started here, so each read takes its outcome from the tool's default reply.
TEST_F(ReadSessionSharesTest, ToolOutcomes) {
  struct Case {
    const char* name;
    Reply reply;
    const char* err;  // nullptr: a listing
  };
  // The last case prints a valid empty array and sets no exit code, yet the warning on stderr
  // fails the read: a partial listing would otherwise pass for a complete one.
  const std::vector<Case> cases = {
      {"empty list", Reply{.out = "[]"}, nullptr},
      {"null", Reply{.out = "null\n"}, "grant list did not contain an array"},
      {"failed run", Reply{.err = "boom\n", .exit_code = 1}, "could not read all session shares"},
      {"unread origin", Reply{.out = "[]", .err = "warning: origin \"hub\": down\n"},
       "could not read all session shares"},
  };
  for (const Case& c : cases) {
    tool_.Default(c.reply);
    base::Expected<SessionShares> got = ReadSessionShares(base::Context(), "team", launcher_);
    if (c.err == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.err) << c.name;
    }
  }
  // An object in place of the array fails as well; the wording of that error is left open.
  tool_.Default(Reply{.out = "{\"not\":\"a list\"}"});
  EXPECT_FALSE(ReadSessionShares(base::Context(), "team", launcher_).has_value());
}

}  // namespace
}  // namespace qm
