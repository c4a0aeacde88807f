/*
 * Pins down what the package's errors match and what they print. The tests go from the sentinels
 * and the log words to the sorting of walk errors into Docs, and end with finding a
 * FleetWatchError again inside a wrapped error. They need no daemon: each builds its errors and
 * answers by hand, and they share no state.
 */
#include "desktop/internal/qm/apiread/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/net/errors.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/doc_test_util.h"
#include "desktop/internal/qm/apiread/fleet_watch.h"

namespace qm::apiread {
namespace {

TEST(ErrorsTest, JoinedErrorsPrintBothAndMatchBoth) {
  // The cause carries an errno, so the test also shows that Errno() reaches through the join.
  const base::Error cause = base::Error::FromErrno("dial unix /x/api.sock", ECONNREFUSED);
  const base::Error err = joinedTo(ErrNotSent, cause);
  EXPECT_EQ(err.Text(), "the request never reached the daemon: " + cause.Text());
  EXPECT_TRUE(base::Is(err, ErrNotSent));
  EXPECT_TRUE(base::Is(err, cause));
  EXPECT_FALSE(base::Is(err, ErrAnswerLost));
  EXPECT_EQ(err.Errno(), ECONNREFUSED);
}

TEST(ErrorsTest, NoRouteIsNotSent) {
  EXPECT_EQ(ErrNoRoute.Text(),
            "the request never reached the daemon: the daemon does not serve this route");
  EXPECT_TRUE(base::Is(ErrNoRoute, ErrNotSent));
  // Matching runs one way: a missing route counts as unsent, but an unsent request says nothing
  // about routes.
  EXPECT_FALSE(base::Is(ErrNotSent, ErrNoRoute));
}

TEST(ErrorsTest, AnswerLostKeepsTheContextsReason) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Taken while ctx is still live. The cause is the same in both calls, so a match with
  // ErrCanceled can come only from ctx having ended.
  const base::Error before = answerLost(ctx, base::ErrTimeout);
  EXPECT_FALSE(base::Is(before, base::ErrCanceled));
  cancel();
  const base::Error after = answerLost(ctx, base::ErrTimeout);
  EXPECT_TRUE(base::Is(after, ErrAnswerLost));
  EXPECT_TRUE(base::Is(after, base::ErrCanceled));
  EXPECT_EQ(after.Text(), before.Text());
}

TEST(ErrorsTest, ExchangeFailureWords) {
  struct Case {
    const char* name;
    base::Error err;
    const char* word;
  };
  // The two "wins" rows match more than one question in ExchangeFailure and so fix the order in
  // which it asks them. Deadlines come in two kinds, the context's and the socket's, which share
  // one word.
  const std::vector<Case> cases = {
      {"not sent", joinedTo(ErrNotSent, base::Error("dial")), "nothing was sent"},
      {"no route", ErrNoRoute, "nothing was sent"},
      {"not sent wins over the cause's cancellation", joinedTo(ErrNotSent, base::ErrCanceled),
       "nothing was sent"},
      {"lost", joinedTo(ErrAnswerLost, base::ErrEOF), "the answer was lost"},
      {"lost wins over the cause's deadline", joinedTo(ErrAnswerLost, base::ErrTimeout),
       "the answer was lost"},
      {"context deadline", base::Error("list", base::ErrDeadlineExceeded), "timed out"},
      {"socket deadline", base::ErrTimeout, "timed out"},
      {"cancelled", base::Error("list", base::ErrCanceled), "cancelled"},
      {"anything else", base::Error("list pagination did not terminate"), "transport error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExchangeFailure(c.err), c.word);
  }
}

TEST(DocTest, SortWalkErrorTurnsAnswersIntoFailedDocs) {
  const answer refused{.status = 403,
                       .body = R"({"kind":"Status","reason":"Forbidden","message":"not yours"})",
                       .header = {}};
  base::Expected<Doc> doc = sortWalkError("get", walkError(answerError{refused}));
  ASSERT_TRUE(doc.has_value());
  // The whole Doc is compared, so fields that a refusal does not set must keep their defaults. The
  // exit code is 1, not the HTTP status.
  EXPECT_EQ(*doc, (Doc{.Stdout = "",
                       .Stderr = "get: not yours\n",
                       .ExitCode = 1,
                       .Reason = "Forbidden",
                       .SessionAbsent = false,
                       .Cursor = {}}));

  doc = sortWalkError("get", walkError(decodeError{base::Error("invalid json: unexpected end")}));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Stderr, "get: the daemon's answer did not decode: invalid json: unexpected end\n");
  EXPECT_EQ(doc->ExitCode, 1);
  // An answer that did not decode yields no reason word, so Reason stays empty.
  EXPECT_EQ(doc->Reason, "");

  const base::Error transport = joinedTo(ErrAnswerLost, base::ErrEOF);
  doc = sortWalkError("get", walkError(transport));
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(base::Is(doc.error(), transport));
}

TEST(DocTest, AnswerErrorPrintsTheMessage) {
  // With an empty body there is no message to quote, and the text falls back to the status line.
  const walkError err(answerError{answer{.status = 503, .body = "", .header = {}}});
  EXPECT_EQ(err.Err().Text(), "503 Service Unavailable");
  ASSERT_NE(err.AsAnswerError(), nullptr);
  EXPECT_EQ(err.AsAnswerError()->a.status, 503);
  EXPECT_EQ(err.AsDecodeError(), nullptr);
}

TEST(FleetWatchErrorTest, StatusComesBackThroughWrapping) {
  const base::Error gone = FleetWatchError{.Status = 410}.Err();
  EXPECT_EQ(gone.Text(), "fleet watch answered HTTP 410");
  EXPECT_EQ(FleetWatchError{.Status = 410}.Error(), "fleet watch answered HTTP 410");
  ASSERT_TRUE(FleetWatchError::As(gone).has_value());
  EXPECT_EQ(FleetWatchError::As(gone)->Status, 410);

  // Two layers of wrapping: As must search the chain of causes, not just look at the outermost
  // error.
  const base::Error wrapped("watch workstations", base::Error("open", gone));
  ASSERT_TRUE(FleetWatchError::As(wrapped).has_value());
  EXPECT_EQ(FleetWatchError::As(wrapped)->Status, 410);

  // The same words written by someone else are not a refused watch.
  EXPECT_FALSE(FleetWatchError::As(base::Error("fleet watch answered HTTP 410")).has_value());
  EXPECT_FALSE(FleetWatchError::As(ErrFleetWatchScope).has_value());
}

}  // namespace
}  // namespace qm::apiread
