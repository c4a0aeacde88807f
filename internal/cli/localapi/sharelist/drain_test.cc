/*
 * Checks how Drain collects a paged grant list: it asks for page after page and joins the items,
 * up to four requests. GrantPages plays the server and records each call, so the tests can compare
 * both the result and the requests made. An error from the page function must stay distinguishable
 * from ErrLimit.
 */
#include "internal/cli/localapi/sharelist/drain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::sharelist {
namespace {

// A grant list of `pages` pages of one grant each; records the tokens asked
// for.
class GrantPages {
 public:
  explicit GrantPages(int pages) : pages_(pages) {}

  api::PageFunc Func() {
    // The lambda captures this, so the GrantPages object must outlive the returned function.
    return [this](int limit, const std::string& cont) -> base::Expected<api::ObjectList> {
      limits_.push_back(limit);
      tokens_.push_back(cont);
      // The page number comes from the count of calls, not from cont; the tests compare the
      // recorded tokens separately.
      const int index = static_cast<int>(tokens_.size()) - 1;
      api::ObjectList page;
      api::Object grant;
      grant.Metadata.Name = "g" + std::to_string(index);
      page.Items.push_back(grant);
      if (index + 1 < pages_) page.Metadata.Continue = "t" + std::to_string(index + 1);
      return page;
    };
  }
  const std::vector<std::string>& tokens() const { return tokens_; }
  const std::vector<int>& limits() const { return limits_; }

 private:
  int pages_;
  std::vector<std::string> tokens_;
  std::vector<int> limits_;
};

TEST(DrainTest, FourPagesAreRead) {
  GrantPages grants(4);
  auto list = Drain(grants.Func());
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  EXPECT_EQ(list->Items.size(), 4u);
  EXPECT_EQ(list->Items.back().Metadata.Name, "g3");
  EXPECT_THAT(grants.tokens(), ::testing::ElementsAre("", "t1", "t2", "t3"));
  EXPECT_THAT(grants.limits(), ::testing::Each(500));
}

TEST(DrainTest, AFifthPageIsNeverRequested) {
  // The fourth page has index 3 and, as 4 < 5, still carries the token t4.
  GrantPages grants(5);
  auto list = Drain(grants.Func());
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(base::Is(list.error(), ErrLimit));
  EXPECT_EQ(list.error().Text(), "the namespace has too many grants to check session shares");
  EXPECT_EQ(grants.tokens().size(), 4u);
}

TEST(DrainTest, APageErrorPassesThrough) {
  const base::Error refused{"refused"};
  auto list = Drain([&](int, const std::string&) -> base::Expected<api::ObjectList> {
    return base::Fail(refused);
  });
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(base::Is(list.error(), refused));
  EXPECT_FALSE(base::Is(list.error(), ErrLimit));
}

}  // namespace
}  // namespace qm::sharelist
