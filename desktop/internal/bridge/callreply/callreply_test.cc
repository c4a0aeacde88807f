/*
 * Checks the exact JSON a failed call is answered with, for failures built by hand, for a wrapped
 * one and for one converted from a plain error. The table's results are also parsed again, to show
 * that each is complete JSON.
 */
#include "desktop/internal/bridge/callreply/callreply.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/parse.h"

namespace qm::callreply {
namespace {

TEST(RejectionTest, ObjectOnlyWithAStatusReason) {
  const base::Error refused("couldn't attach", base::Error("the daemon refused it"));
  struct Case {
    std::string name;
    CallError failure;
    std::string want;
  };
  // An empty reason must read the same as no reason. Wrapping puts its sentence in front of the
  // message and leaves the reason NotFound as it was.
  const std::vector<Case> cases = {
      {"plain error", CallError(refused), R"("couldn't attach: the daemon refused it")"},
      {"empty reason", CallError(refused, ""), R"("couldn't attach: the daemon refused it")"},
      {"status reason", CallError(refused, "SessionAttachRefused"),
       R"({"message":"couldn't attach: the daemon refused it","reason":"SessionAttachRefused"})"},
      {"wrapped keeps the reason", WrapCallError("bridge call", CallError(refused, "NotFound")),
       R"({"message":"bridge call: couldn't attach: the daemon refused it","reason":"NotFound"})"},
      {"quotes and control bytes", CallError(base::Error("a \"b\"\n")), R"("a \"b\"\n")"},
      {"invalid UTF-8 becomes U+FFFD", CallError(base::Error("bad \xff byte")),
       "\"bad \xef\xbf\xbd byte\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = Rejection(c.failure);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(base::ParseJSON(got).has_value());
  }
}

TEST(RejectionTest, PlainFailConvertsWithoutReason) {
  // The declared return type makes the plain error convert through CallError's implicit
  // constructor, which leaves the reason empty.
  auto fail = []() -> std::expected<int, CallError> { return base::Fail("nope"); };
  auto got = fail();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().StatusReason(), "");
  EXPECT_EQ(Rejection(got.error()), R"("nope")");
}

}  // namespace
}  // namespace qm::callreply
