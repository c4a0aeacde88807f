// The agent-session call family as one table: every row the app registers,
// whether the host's sessions switch refuses it, and what it answers when its
// arguments are missing (each reads as empty or 0). None of these answers
// needs a daemon or a tool: each refuses, or finds nothing held, first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/routeflags/routes.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

struct callRow {
  std::string_view name;
  // Refused like an unknown name while the host's sessions switch is off.
  bool gated;
  std::string_view args;
  // The answer as SendCall gives it: "true,<value>" or "false,<error>".
  std::string_view answer;
};

constexpr std::string_view kNoIdentity = R"(false,"missing session identity")";
constexpr std::string_view kClosed = R"(false,"the session was closed")";

constexpr callRow kRows[] = {
    {"openSession", true, R"(["team","s1"])", kNoIdentity},
    {"openSession", true, R"(["team","s1",7])", kNoIdentity},
    {"closeSession", true, "[]", "true,true"},
    {"closeSession", true, R"(["team","s1","u1"])", "true,true"},
    {"sessionStreamState", true, R"(["team","s1","u1"])",
     R"(true,{"attached":false,"ended":false,"delivery":0,"retainedFrom":0,"deliveries":null})"},
    {"loadOlderSessionHistory", true, R"(["team","s1","u1"])", kClosed},
    {"loadOlderSessionHistory", true, R"(["team","s1","u1","x",3])", kClosed},
    {"reloadSessionHistory", true, R"(["team","s1"])", kClosed},
    {"markSessionDone", true, R"(["team","s1"])", kNoIdentity},
    {"stopSession", true, R"(["team","s1"])", kNoIdentity},
    {"resumeSession", true, R"(["team","s1"])", kNoIdentity},
    {"restartSession", false, R"(["team","s1"])", kNoIdentity},
    {"deleteSession", true, "[]", kNoIdentity},
    {"setSessionDisplayName", true, R"(["team","s1"])", kNoIdentity},
    {"shareSession", true, R"(["team","s1"])", kNoIdentity},
    {"loadMoreSessions", true, "[]", "true,true"},
    {"setSessionSearch", true, "[]", "true,true"},
    {"sessionNotes", true, "[]", R"(false,"sessionNotes takes 3 arguments, got 0")"},
    {"sessionPeople", true, R"(["team","s1"])", R"(false,"sessionPeople takes 3 arguments, got 2")"},
    {"sessionOutline", true, "[]", R"(false,"sessionOutline takes 5 arguments, got 0")"},
    {"sessionPresence", true, "[]", R"(false,"sessionPresence takes 2 arguments, got 0")"},
    {"setSessionScope", true, R"(["everyone"])",
     R"(false,"unknown session list scope \"everyone\"")"},
    // A record download, and a share's notice, need no session machinery:
    // they are served with the sessions switch off too.
    {"prepareSessionRecord", false, "[]", "true,1"},
    {"cancelSessionRecord", false, "[7]", "true,null"},
    {"downloadSessionRecord", false, R"([7,"team","s1","u1"])", R"(true,"cancelled")"},
    {"postShareNotice", false, "[]",
     R"(false,"a share's notice offers Open, or Join for a terminal session, and nothing else")"},
    {"noticeChosen", false, R"(["{}"])",
     R"(false,"the chosen notice names no share this app posts")"},
    {"chooseSessionAttachments", true, "[]", R"(false,"this app cannot open a file picker")"},
    {"sessionAttachmentDropBegin", true, "[]",
     R"(false,"prepare the attached files: The window sent a path the app will not write, so nothing was uploaded.")"},
    {"sessionAttachmentDropChunk", true, "[]", R"(false,"no such attachment drop")"},
    {"sessionAttachmentDropEnd", true, "[]", R"(false,"the app did not receive every attached file")"},
    {"discardSessionAttachment", true, "[]", "true,true"},
};

std::string refusal(std::string_view fn) {
  return "false,\"unknown bridge function \\\"" + std::string(fn) + "\\\"\"";
}

class SessionCallsTest : public ::testing::Test {
 protected:
  std::unique_ptr<App> Make(bool sessions) {
    Host h = rec_.MakeHost();
    h.SessionsEnabled = sessions;
    return New(std::move(h));
  }

  qmtest::TempHome home_;
  HostRecorder rec_;
};

TEST_F(SessionCallsTest, EveryRowIsServedWithItsGateAndZeroDefaults) {
  std::unique_ptr<App> on = Make(true);
  std::unique_ptr<App> off = Make(false);
  const std::vector<std::string> names = on->CallNames();
  for (const callRow& row : kRows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::string(row.args));
    EXPECT_THAT(names, ::testing::Contains(std::string(row.name)));
    EXPECT_EQ(routeflags::Allows(row.name, false, routeflags::Routes{}), !row.gated);
    EXPECT_EQ(SendCall(*on, rec_, row.name, row.args), row.answer);
    const std::string closed = SendCall(*off, rec_, row.name, row.args);
    if (row.gated) {
      EXPECT_EQ(closed, refusal(row.name));
    } else {
      EXPECT_NE(closed, refusal(row.name));
    }
  }
  on->Close();
  off->Close();
}

}  // namespace
}  // namespace qm::bridge
