/*
 * Feeds hand-made documents to sessionRouteRead and compares what comes back, so neither a daemon
 * nor a socket is needed.
 */
#include "desktop/internal/qm/session_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(SessionRouteReadTest, DocumentsBecomeReadsOrErrors) {
  struct Case {
    const char* name;
    base::Expected<apiread::Doc> doc;
    base::Expected<SessionRouteRead> want;
  };
  // The two refusals differ only in their line feeds and show that exactly one is removed, whereas
  // the failure text loses white space at both ends.
  const std::vector<Case> cases = {
      {"body", apiread::Doc{.Stdout = R"({"a":1})"}, SessionRouteRead{.Body = R"({"a":1})"}},
      {"refusal loses one line end", apiread::Doc{.Stderr = "not allowed\n", .ExitCode = 2},
       SessionRouteRead{.Refused = true, .Message = "not allowed"}},
      {"only one line end", apiread::Doc{.Stderr = "two\n\n", .ExitCode = 2},
       SessionRouteRead{.Refused = true, .Message = "two\n"}},
      {"failure", apiread::Doc{.Stderr = "  agentsession notes: down\n", .ExitCode = 1},
       base::Fail("agentsession notes: down")},
      {"transport", std::unexpected(base::Error("dial unix: no such file")),
       base::Fail("the daemon's local API did not answer: dial unix: no such file")},
  };
  for (const Case& c : cases) {
    base::Expected<SessionRouteRead> got = sessionRouteRead(c.doc);
    // This assertion ends the test on a mismatch, because the branches below read the value or the
    // error of both sides.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      // Errors are compared by their full text, cause included.
      EXPECT_EQ(got.error().Text(), c.want.error().Text()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm
