// The transcript read against the fake daemon: the window's pages, the
// notes on the first page and the note walk after it, and how refusals,
// bad pages, a replaced session and transport failures end the read.
#include "desktop/internal/qm/apiread/transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/internal/qm/apiread/daemon_test_util.h"
#include "desktop/internal/qm/apiread/doc_test_util.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/cli/localapi/objects.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::Failure;
using qmtest::RecordedRequest;
using qmtest::Response;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Each test installs one handler that plays the daemon's transcript route, reads through Read,
// then checks the Doc and the requests the daemon recorded.
class TranscriptTest : public DaemonTest {
 protected:
  // Answers the transcript route through page(request).
  void ServePages(std::function<Response(const RecordedRequest&)> page) {
    // The numbers in this request only serve to name the route; reads with other limits and
    // positions reach the same handler.
    daemon_->Handle(RouteOf(localapi::AgentSessionTranscript("team", "s1", 0, 0, 1)),
                    std::move(page));
  }
  // The default uid equals the one Page writes, so a test that names neither passes the check for
  // a replaced session.
  base::Expected<Doc> Read(int last, bool notes, std::string_view uid = "u1") {
    return Transcript(base::Context(), Socket(), 5s, "team", "s1", last, {}, uid, notes);
  }
  // Gives one entry per request in the order recorded, "-" where the parameter was absent. A list
  // such as "0", "-" therefore checks the number of requests as well as their content.
  std::vector<std::string> NotesAfter() const {
    std::vector<std::string> out;
    for (const auto& r : daemon_->Requests()) out.push_back(r.QueryValue("notes-after").value_or("-"));
    return out;
  }
};

// Both arguments are pasted in as raw JSON: frames as the inside of the array, rest behind the
// direction field. A non-empty rest must therefore start with a comma, as in ,"notesNext":7.
std::string Page(const std::string& frames, const std::string& rest = "",
                 const std::string& uid = "u1") {
  return R"({"session":{"uid":")" + uid + R"("},"frames":[)" + frames +
         R"(],"direction":"backward")" + rest + "}";
}

TEST_F(TranscriptTest, WithoutNotesOnlyTheWindowIsPrinted) {
  ServePages([](const RecordedRequest&) {
    // The frame is spread over lines on purpose: the output must be one compact line, while the
    // space inside "a b" stays.
    return Response::Json(200, Page("{\n  \"event\": { \"run\": 1, \"seq\": 2 },\n  \"text\": \"a b\"\n}"));
  });
  base::Expected<Doc> got = Read(5, false);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // Comparing whole Docs also holds the fields not named here, such as Stderr, to their defaults.
  EXPECT_EQ(*got, (Doc{.Stdout = "{\"event\":{\"run\":1,\"seq\":2},\"text\":\"a b\"}\n"
                                 "{\"page\":{\"direction\":\"backward\"}}\n"}));
  EXPECT_THAT(NotesAfter(), ElementsAre("-"));
  EXPECT_EQ(daemon_->Requests()[0].QueryValue("limit"), "5");
  EXPECT_EQ(daemon_->Requests()[0].QueryValue("direction"), "backward");
}

// The cursors go 0, 7, 12 and then end, since the third answer has no notesNext.
TEST_F(TranscriptTest, NotesComeFirstAndAreWalkedToTheEnd) {
  ServePages([](const RecordedRequest& r) {
    const std::string after = r.QueryValue("notes-after").value_or("");
    if (after == "0") {
      return Response::Json(
          200, Page(R"({"event":{"run":1,"seq":1}})", R"(,"notes":[{"id":1,"text":"one"}],"notesNext":7)"));
    }
    if (after == "7") return Response::Json(200, Page("", R"(,"notes":[{"id":7}],"notesNext":12)"));
    if (after == "12") return Response::Json(200, Page("", R"(,"notes":[{"id":12}])"));
    // A wrong cursor gets a 400, which turns up below as a failing exit code with its message.
    return Response::Status(400, "BadRequest", "unexpected notes-after " + after);
  });
  base::Expected<Doc> got = Read(1, true);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // Having a value is not enough: a refused read also comes back as a Doc, with exit code 1.
  ASSERT_EQ(got->ExitCode, 0) << got->Stderr;
  EXPECT_EQ(got->Stdout,
            "{\"note\":{\"id\":1,\"text\":\"one\"}}\n{\"note\":{\"id\":7}}\n{\"note\":{\"id\":12}}\n"
            "{\"event\":{\"run\":1,\"seq\":1}}\n{\"page\":{\"direction\":\"backward\"}}\n");
  EXPECT_THAT(NotesAfter(), ElementsAre("0", "7", "12"));
  auto requests = daemon_->Requests();
  // Starts at 1 because request 0 is the window's own page. The note pages after it ask for one
  // frame and give no position to read back from.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].QueryValue("limit"), "1");
    EXPECT_FALSE(requests[i].QueryValue("before-run"));
  }
}

// Two frames are wanted but the first page holds one and names a previous position, which forces a
// second page.
TEST_F(TranscriptTest, OnlyTheFirstPageAsksForNotes) {
  ServePages([](const RecordedRequest& r) {
    // Only the first request lacks a position, since the read starts from the end.
    if (!r.QueryValue("before-seq")) {
      return Response::Json(200, Page(R"({"event":{"run":1,"seq":5}})", R"(,"previous":{"run":1,"seq":5},"notes":[{"id":3}])"));
    }
    return Response::Json(200, Page(R"({"event":{"run":1,"seq":4}})"));
  });
  base::Expected<Doc> got = Read(2, true);
  ASSERT_TRUE(got.has_value());
  // Seq 4 is fetched second yet printed before seq 5: the pages go backward, the output runs
  // forward.
  EXPECT_THAT(got->Stdout, StartsWith("{\"note\":{\"id\":3}}\n{\"event\":{\"run\":1,\"seq\":4}}\n"));
  EXPECT_THAT(NotesAfter(), ElementsAre("0", "-"));
}

// first_next is the cursor sent with the window's page, later_next the one sent with every note
// page.
TEST_F(TranscriptTest, ANoteWalkThatDoesNotAdvance) {
  struct Case {
    std::string first_next;
    std::string later_next;
    std::string want;
  };
  // In the first case the walk asks after 7 and is given 7 again. In the second the cursor 0 is
  // refused before any note page is asked for, so later_next is not used.
  const std::vector<Case> cases = {
      {"7", "7", "agentsession transcript: the note record did not advance after note 7\n"},
      {"0", "", "agentsession transcript: the note record did not advance after note 0\n"},
  };
  for (const Case& c : cases) {
    // The handler refers to the loop's c, so the old one is dropped before the next case installs
    // its own.
    daemon_->ClearRoutes();
    ServePages([&](const RecordedRequest& r) {
      if (r.QueryValue("notes-after") == std::optional<std::string>("0")) {
        return Response::Json(200, Page("", ",\"notesNext\":" + c.first_next));
      }
      return Response::Json(200, Page("", ",\"notesNext\":" + c.later_next));
    });
    base::Expected<Doc> got = Read(1, true);
    ASSERT_TRUE(got.has_value());
    // The window itself was read without error, yet Stdout must be empty.
    EXPECT_EQ(*got, (Doc{.Stderr = c.want, .ExitCode = 1})) << c.first_next;
  }
}

TEST_F(TranscriptTest, HowAReadFails) {
  // Pages of one frame each, going back from seq 9; the third one is refused.
  ServePages([](const RecordedRequest& r) {
    // No position counts as 10 and gives seq 9; before 9 gives seq 8; before 8 is refused. Five
    // frames are wanted, so the read does reach that third request.
    const std::string seq = r.QueryValue("before-seq").value_or("10");
    if (seq == "8") return Response::Status(403, "Forbidden", "no more");
    const int s = std::stoi(seq) - 1;
    return Response::Json(200, Page(R"({"event":{"run":1,"seq":)" + std::to_string(s) + "}}",
                                    R"(,"previous":{"run":1,"seq":)" + std::to_string(s) + "}"));
  });
  base::Expected<Doc> refused = Read(5, false);
  ASSERT_TRUE(refused.has_value());
  // The two frames already read are not printed, and Reason carries the daemon's own word for the
  // refusal.
  EXPECT_EQ(*refused, (Doc{.Stderr = "agentsession transcript: no more\n", .ExitCode = 1,
                           .Reason = "Forbidden"}));
  EXPECT_EQ(daemon_->RequestCount(), 3u);

  // The pages still say u1 while u0 is expected, so a well-formed answer ends the read.
  base::Expected<Doc> replaced = Read(1, false, "u0");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(*replaced, (Doc{.Stderr = "agentsession transcript: this session was replaced before "
                                      "its transcript was read; reopen it from the session list\n",
                            .ExitCode = 1}));

  daemon_->ClearRoutes();
  // Status 200 with broken JSON, so it is the decoding that fails. This is still a Doc, as the
  // daemon did answer.
  ServePages([](const RecordedRequest&) { return Response::Json(200, R"({"frames":[{"a":]})"); });
  base::Expected<Doc> bad = Read(1, false);
  ASSERT_TRUE(bad.has_value());
  EXPECT_THAT(bad->Stderr, StartsWith("agentsession transcript: the daemon's answer did not decode: "));
  EXPECT_EQ(bad->Stdout, "");

  daemon_->ClearRoutes();
  // Here the connection closes without an answer, the one case in this test that ends as an error
  // instead of a Doc.
  ServePages([](const RecordedRequest&) { return Response::Failing(Failure::kCloseAfterRequest); });
  base::Expected<Doc> lost = Read(1, false);
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error(), ErrAnswerLost));
}

// With zero frames wanted no page is fetched, and since the note cursor comes from the first page,
// asking for notes sends nothing either. The closing page record is still printed.
TEST_F(TranscriptTest, NoFramesWantedReadsNothing) {
  base::Expected<Doc> got = Read(0, true);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (Doc{.Stdout = "{\"page\":{\"direction\":\"backward\"}}\n"}));
  EXPECT_EQ(daemon_->RequestCount(), 0u);
  // A namespace of ".." is refused before sending, so the request count stays at 0.
  base::Expected<Doc> step = Transcript(base::Context(), Socket(), 5s, "..", "s1", 5, {}, "", false);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->ExitCode, 1);
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

}  // namespace
}  // namespace qm::apiread
