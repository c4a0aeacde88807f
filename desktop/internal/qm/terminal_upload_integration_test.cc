/*
 * Checks uploads at three depths: the argv builder alone, whole runs against a fake tool, and the
 * parser on a hand-made failed Result. The run tests place the fake in an app's bin directory and
 * launch through that app. Its recorded invocations then show which arguments arrived, or that
 * none did.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/terminal_upload.h"
#include "testing/fake_tool/fake_tool.h"

namespace qm {
namespace {

using qmtest::FakeTool;
using qmtest::Match;

// The file named "-rf" is accepted because its path still begins with a slash, while a bare "-o"
// is refused. Refused values are expected in quoted form, so a line break or 0x7f shows as an
// escape in the message.
TEST(TerminalUploadTest, ArgvKeepsNamesAndPathsInTheirPlaces) {
  struct {
    std::string ns, session;
    std::vector<std::string> paths;
    std::string err;  // empty: accepted
  } cases[] = {
      {"team", "build", {"/tmp/qm-drop-x/1/a.txt", "/tmp/qm-drop-x/2/-rf"}, ""},
      {"team", "-build", {"/tmp/a"}, "\"-build\" is not a terminal session name"},
      {"team", "", {"/tmp/a"}, "\"\" is not a terminal session name"},
      {"--all", "build", {"/tmp/a"}, "\"--all\" is not a terminal session namespace"},
      {"Team", "Build.v2_x", {"/tmp/a"}, ""},
      {"team", "build\n-x", {"/tmp/a"}, "\"build\\n-x\" is not a terminal session name"},
      {"te\177am", "build", {"/tmp/a"}, "\"te\\x7fam\" is not a terminal session namespace"},
      {"team", "build", {}, "no file to upload"},
      {"team", "build", {"-o"}, "\"-o\" is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns + "/" + c.session);
    auto args = terminalUploadArgs(c.ns, c.session, c.paths);
    if (!c.err.empty()) {
      // Must be fatal, since error() may be asked only when there is no value.
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(args) << args.error().Text();
    std::vector<std::string> want = {"terminal", "upload", c.session, "-n",
                                     c.ns,       "-o",     "json",    "--"};
    // The wanted argv ends with the row's own paths, so they must follow "--" complete, unchanged
    // and in order.
    want.insert(want.end(), c.paths.begin(), c.paths.end());
    EXPECT_EQ(*args, want);
  }
}

// The first reply has blanks around the JSON and an unknown key, and both are tolerated. The
// trailing space inside "paste" must survive, because only the output around the JSON is trimmed.
TEST(TerminalUploadTest, RepliesOfTheTool) {
  struct {
    const char* name;
    qmtest::Reply reply;
    bool ok;
    std::string paste;
    std::string reason;  // when not ok: how the reason begins
  } cases[] = {
      {"a reply",
       {.out = R"( {"paths":["/home/u/a.txt"],"paste":"/home/u/a.txt ","extra":1} )"
               "\n"},
       true,
       "/home/u/a.txt ",
       ""},
      {"no paste",
       {.out = R"({"paths":["/home/u/a.txt"]})"},
       false,
       "",
       "decode terminal upload reply: the reply names no uploaded path"},
      {"empty paths",
       {.out = R"({"paths":[],"paste":"x"})"},
       false,
       "",
       "decode terminal upload reply: the reply names no uploaded path"},
      {"not JSON", {.out = "uploaded\n"}, false, "", "decode terminal upload reply: decode JSON: "},
      {"the tool fails",
       {.err = "session build is not running\n", .exit_code = 1},
       false,
       "",
       "session build is not running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app and tool for each row, so the first recorded invocation below belongs to this row.
    testapp::FakeApp app;
    FakeTool tool(app.MakeDir("app/bin"));
    const Launcher l = app.Launch({"PATH=/usr/bin:/bin"});
    tool.On(Match::Prefix({"terminal", "upload"}), c.reply);
    auto [reply, r] = TerminalUpload(base::Context(), "team", "build", {"/tmp/d/1/a.txt"}, l);
    EXPECT_EQ(r.OK(), c.ok) << r.Reason();
    EXPECT_EQ(reply.Paste, c.paste);
    if (!c.ok) {
      // A prefix is enough, because the "not JSON" reason goes on with the decoder's text.
      EXPECT_TRUE(r.Reason().starts_with(c.reason)) << r.Reason();
    }
    // Checked for failing rows as well: the reply has no influence on what was sent.
    EXPECT_EQ(tool.InvocationArgs().front(),
              (std::vector<std::string>{"terminal", "upload", "build", "-n", "team", "-o", "json",
                                        "--", "/tmp/d/1/a.txt"}));
  }
}

TEST(TerminalUploadTest, ARefusedNameRunsNothing) {
  testapp::FakeApp app;
  FakeTool tool(app.MakeDir("app/bin"));
  auto [reply, r] =
      TerminalUpload(base::Context(), "team", "--help", {"/tmp/a"}, app.Launch({"PATH=/bin"}));
  EXPECT_FALSE(r.OK());
  EXPECT_EQ(r.Reason(), "\"--help\" is not a terminal session name");
  // The fake tool was in place, so an empty record shows that the refusal came before any launch.
  EXPECT_TRUE(tool.Invocations().empty());
}

TEST(TerminalUploadTest, ParseLeavesAFailedRunToItsResult) {
  Result failed;
  failed.ExitCode = 2;
  // This text would not decode. A reply without an error therefore shows that the parser looked at
  // the run's status first.
  failed.Output = "garbage";
  auto reply = ParseTerminalUpload(failed);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->Paths.empty());
}

}  // namespace
}  // namespace qm
